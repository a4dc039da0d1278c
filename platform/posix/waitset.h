// The set of descriptors the POSIX event loop (loop.cpp) waits on, kept from
// one wait to the next. Two backends share these calls: an epoll set on Linux
// (waitset_epoll.cpp) and a table handed to poll() elsewhere
// (waitset_poll.cpp; also on Linux when built with QUORVIN_WAITSET_POLL).
// Events are poll()'s bits. Each descriptor carries a tag of the loop's that
// comes back with it when it is ready. Nothing outside platform/posix
// includes this.
#pragma once

#include <cstdint>
#include <vector>

namespace plat {
namespace posix {

// A descriptor the wait found ready: its tag and what it reported.
struct Ready {
    std::uint64_t tag;
    short rev;
};

// Makes the set; true when it exists (again a no-op after the first time).
bool OpenWaitSet();
// Puts `fd` in the set with `events` (`was` 0), changes them (`was` what the
// set held), or takes it out (`events` 0). Any thread. Returns 0, or the
// errno of the failure.
int SetWatch(int fd, std::uint64_t tag, short was, short events);
// Waits at most `timeout` ms (-1: no limit) and appends what is ready. The
// loop's thread only. The return value as poll()'s.
int WaitSet(int timeout, std::vector<Ready>* out);

}  // namespace posix
}  // namespace plat
