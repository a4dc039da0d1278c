// The wait set as an epoll set (Linux): a change of interest is one
// epoll_ctl, a wait returns only what is ready.
#if defined(__linux__) && !defined(QUORVIN_WAITSET_POLL)

#include <sys/epoll.h>
#include <poll.h>

#include <cerrno>

#include "platform/posix/waitset.h"

namespace plat {
namespace posix {

// Event bits are passed between poll() and epoll unchanged in both directions, so the two sets of
// values must match.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR &&
                  EPOLLHUP == POLLHUP && EPOLLRDHUP == POLLRDHUP,
              "epoll and poll event bits differ");

namespace {
// -1 until OpenWaitSet succeeds; SetWatch and WaitSet pass it as it stands.
int g_ep = -1;
}  // namespace

bool OpenWaitSet() {
    if (g_ep >= 0) return true;
    g_ep = epoll_create1(EPOLL_CLOEXEC);
    return g_ep >= 0;
}

int SetWatch(int fd, std::uint64_t tag, short was, short events) {
    epoll_event ev{};
    // Going through unsigned short stops a negative short from sign-extending into the upper bits.
    // For example, 0x8000 becomes 0x00008000, not 0xFFFF8000, so EPOLLET and other high flags can
    // never be set here and the set stays level-triggered.
    ev.events = static_cast<std::uint32_t>(static_cast<unsigned short>(events));
    ev.data.u64 = tag;
    int r;
    if (events == 0) {
        r = epoll_ctl(g_ep, EPOLL_CTL_DEL, fd, &ev);
        // A descriptor not in the set (ENOENT) or no longer open (EBADF) counts as removed.
        return r == 0 || errno == ENOENT || errno == EBADF ? 0 : errno;
    }
    r = epoll_ctl(g_ep, was ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    // `was` can disagree with the set. An ADD of a present descriptor is retried as MOD, and a MOD
    // of an absent one is retried as ADD.
    if (r != 0 && was == 0 && errno == EEXIST) r = epoll_ctl(g_ep, EPOLL_CTL_MOD, fd, &ev);
    else if (r != 0 && was != 0 && errno == ENOENT) r = epoll_ctl(g_ep, EPOLL_CTL_ADD, fd, &ev);
    return r == 0 ? 0 : errno;
}

int WaitSet(int timeout, std::vector<Ready>* out) {
    epoll_event evs[256];
    // At most 256 per wait; level-triggered descriptors that are still ready come back on the next
    // wait.
    int n = epoll_wait(g_ep, evs, 256, timeout);
    for (int i = 0; i < n; ++i)
        out->push_back(Ready{evs[i].data.u64, static_cast<short>(evs[i].events & 0xffff)});
    return n;
}

}  // namespace posix
}  // namespace plat

#endif
