// The wait set as a table handed to poll() (where there is no epoll): kept
// by descriptor, copied for each wait.
#if !defined(__linux__) || defined(QUORVIN_WAITSET_POLL)

#include <poll.h>

#include <map>
#include <mutex>

#include "platform/posix/waitset.h"

namespace plat {
namespace posix {

namespace {

struct Watch {
    std::uint64_t tag;
    short events;
};

std::mutex g_watchMu;  // guards g_watch: SetWatch runs on any thread
std::map<int, Watch> g_watch;

}  // namespace

bool OpenWaitSet() { return true; }

int SetWatch(int fd, std::uint64_t tag, short, short events) {
    std::lock_guard<std::mutex> lk(g_watchMu);
    if (events == 0) g_watch.erase(fd);
    else g_watch[fd] = Watch{tag, events};
    return 0;
}

int WaitSet(int timeout, std::vector<Ready>* out) {
    std::vector<pollfd> pfds;
    std::vector<std::uint64_t> tags;
    {
        std::lock_guard<std::mutex> lk(g_watchMu);
        for (auto& kv : g_watch) {
            pfds.push_back(pollfd{kv.first, kv.second.events, 0});
            tags.push_back(kv.second.tag);
        }
    }
    int n = poll(pfds.data(), pfds.size(), timeout);
    for (size_t i = 0; n > 0 && i < pfds.size(); ++i)
        if (pfds[i].revents) out->push_back(Ready{tags[i], pfds[i].revents});
    return n;
}

}  // namespace posix
}  // namespace plat

#endif
