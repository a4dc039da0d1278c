// The event loop of the POSIX side: one poll() over the registered sockets,
// the watched input descriptors and a self-pipe that wakes it, with the
// timers and the calls from other threads kept by platform/mainthread.h. It
// knows sockets only through their registrations; the socket calls
// themselves are in sockets.cpp.
//
// The loop delivers the events a Winsock WSAAsyncSelect registration would,
// on the thread that runs RunLoop, with the same re-enabling rules:
//  - EV_ACCEPT when a connection waits on a listener; re-armed by Accept.
//  - EV_CONNECT once when a non-blocking connect finishes, with its error as a
//    Winsock number (0 on success). A failed connect reports nothing more.
//  - EV_READ while data waits; after each delivery it is re-armed by the next
//    Recv/RecvFrom (or a new SelectEvents), so a handler that does not read is
//    not called in a busy loop.
//  - EV_CLOSE once, when the peer has closed and every byte was read (or at
//    once on a reset), with the error; the socket is not watched afterwards.
//    A stream registered without EV_CLOSE gets one last EV_READ instead, so
//    its reader sees the end through its receive.
//  - EV_WRITE after a connect completes, when registered on a connected
//    socket, and after a Send that failed with ERR_WOULDBLOCK once space is
//    free again.
// Handlers may close or register sockets, start or stop timers and so on
// while they are called: every delivery re-checks the registration it came
// from (a generation number guards against a reused descriptor).
//
// One round of the loop runs the calls posted from other threads, then the
// timers that are due, then the sockets and descriptors that are ready.
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/mainthread.h"
#include "platform/posix/posix.h"

namespace plat {

using namespace posix;

namespace {

struct Entry {
    int kind = K_FRESH;
    int channel = 0;
    int mask = 0;
    bool armed = true;      // EV_READ / EV_ACCEPT may be delivered
    bool parked = false;    // peer closed while unread data waits and read is disarmed
    bool wantWrite = false; // EV_WRITE owed once writable
    bool done = false;      // closed or failed: not watched any more
    int companion = -1;     // hidden multicast receiver (UDP only)
    int pendingError = 0;   // a connect that failed at once, reported by the loop
    std::uint64_t gen = 0;
};

std::mutex g_mu;  // guards everything below
std::map<int, Entry> g_socks;
std::map<int, std::function<void()>> g_inputs;
std::uint64_t g_gen = 0;
SocketEventFn g_sockFn = nullptr;
bool g_quit = false;
int g_exitCode = 0;
int g_wake[2] = {-1, -1};

void EnsureWakePipe() {  // with g_mu held
    if (g_wake[0] >= 0) return;
    if (pipe(g_wake) != 0) { g_wake[0] = g_wake[1] = -1; return; }
    for (int fd : g_wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void Wake() {  // any thread, with or without g_mu
    int fd = g_wake[1];
    if (fd >= 0) {
        char c = 1;
        ssize_t r = write(fd, &c, 1);
        (void)r;
    }
}

Entry& EntryFor(int fd) {  // with g_mu held; creates an entry for an unknown socket
    auto it = g_socks.find(fd);
    if (it != g_socks.end()) return it->second;
    Entry e;
    e.gen = ++g_gen;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM) {
        e.kind = K_UDP;
    } else {
        int acc = 0;
        len = sizeof acc;
        sockaddr_storage ss;
        socklen_t sl = sizeof ss;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &acc, &len) == 0 && acc)
            e.kind = K_LISTEN;
        else if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &sl) == 0)
            e.kind = K_CONNECTED;
        else
            e.kind = K_FRESH;
    }
    return g_socks.emplace(fd, e).first->second;
}

}  // namespace

// ---------------------------------------------------------------------------
// What the socket calls tell the loop
// ---------------------------------------------------------------------------

namespace posix {

bool StartLoop() {
    std::lock_guard<std::mutex> lk(g_mu);
    EnsureWakePipe();
    return g_wake[0] >= 0;
}

void NewSocket(int fd, Kind kind) {
    std::lock_guard<std::mutex> lk(g_mu);
    Entry e;
    e.kind = kind;
    e.gen = ++g_gen;
    g_socks[fd] = e;
}

void Listening(int fd) {
    std::lock_guard<std::mutex> lk(g_mu);
    Entry& e = EntryFor(fd);
    e.kind = K_LISTEN;
    e.armed = true;
    Wake();
}

void Connecting(int fd, int failedErr) {
    std::lock_guard<std::mutex> lk(g_mu);
    Entry& e = EntryFor(fd);
    e.kind = K_CONNECTING;
    e.done = false;
    e.pendingError = failedErr;
    Wake();
}

void Rearm(int fd) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(fd);
    if (it == g_socks.end()) return;
    if (!it->second.armed || it->second.parked) {
        it->second.armed = true;
        it->second.parked = false;
        Wake();
    }
}

void WaitWritable(int fd) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(fd);
    if (it != g_socks.end()) {
        it->second.wantWrite = true;
        Wake();
    }
}

void SetCompanion(int fd, int companion) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(fd);
    if (it != g_socks.end()) it->second.companion = companion;
}

int CompanionOf(int fd) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(fd);
    return it != g_socks.end() ? it->second.companion : -1;
}

int DropSocket(int fd) {
    int companion = -1;
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(fd);
    if (it != g_socks.end()) {
        companion = it->second.companion;
        g_socks.erase(it);
        Wake();
    }
    return companion;
}

}  // namespace posix

// ---------------------------------------------------------------------------
// Event loop
// ---------------------------------------------------------------------------

void SetSocketEventHandler(SocketEventFn fn) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_sockFn = fn;
}

void SetTimerHandler(TimerFn fn) { mainthread::SetTickHandler(fn); }

bool SelectEvents(Socket s, int channel, int mask) {
    int fd = static_cast<int>(s);
    if (fd <= 0) {
        SetSockError(10038);  // WSAENOTSOCK
        return false;
    }
    int type = 0;
    socklen_t tl = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) != 0) {
        SetErrno(errno);
        return false;
    }
    // Winsock makes the socket non-blocking when it is registered.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0 && mask) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    std::lock_guard<std::mutex> lk(g_mu);
    EnsureWakePipe();
    Entry& e = EntryFor(fd);
    e.channel = channel;
    e.mask = mask;
    e.armed = true;
    e.parked = false;
    // A connected socket registered for writing is told at once that it may.
    e.wantWrite = (mask & EV_WRITE) && e.kind == K_CONNECTED;
    Wake();
    return true;
}

void ForgetSocket(Socket s) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(static_cast<int>(s));
    if (it != g_socks.end()) {
        it->second.mask = 0;
        Wake();
    }
}

bool StartTimer(int id, unsigned periodMs) {
    {
        std::lock_guard<std::mutex> lk(g_mu);
        EnsureWakePipe();
    }
    mainthread::StartTimer(id, periodMs, NowMs());
    Wake();
    return true;
}

void StopTimer(int id) { mainthread::StopTimer(id); }

void PostToMain(std::function<void()> fn) {
    if (!fn) return;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        EnsureWakePipe();
    }
    mainthread::Queue(std::move(fn));
    Wake();
}

void SendAndWait(std::function<void()> fn) { mainthread::PostAndWait(std::move(fn), PostToMain); }

void Quit(int exitCode) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_quit = true;
    g_exitCode = exitCode;
    Wake();
}

void WatchInput(int fd, std::function<void()> onReadable) {
    std::lock_guard<std::mutex> lk(g_mu);
    EnsureWakePipe();
    if (onReadable) g_inputs[fd] = std::move(onReadable);
    else g_inputs.erase(fd);
    Wake();
}

namespace {

enum Src { SRC_WAKE, SRC_SOCK, SRC_COMPANION, SRC_INPUT };

struct Slot {
    int src;
    int fd;  // the socket (for SRC_COMPANION: the returned socket it belongs to)
    std::uint64_t gen;
};

#ifdef POLLRDHUP
constexpr short kPeerClosed = POLLRDHUP;
#else
constexpr short kPeerClosed = POLLIN;
#endif

short InterestOf(const Entry& e) {
    if (e.done || e.mask == 0) return 0;
    switch (e.kind) {
    case K_UDP:
        return (e.armed && (e.mask & EV_READ)) ? POLLIN : 0;
    case K_LISTEN:
        return (e.armed && (e.mask & EV_ACCEPT)) ? POLLIN : 0;
    case K_CONNECTING:
        return POLLOUT;
    case K_CONNECTED: {
        short ev = 0;
        if (e.mask & EV_READ) ev |= e.armed ? POLLIN : (e.parked ? 0 : kPeerClosed);
        else if (e.mask & EV_CLOSE) ev |= e.parked ? 0 : kPeerClosed;
        if (e.wantWrite && (e.mask & EV_WRITE)) ev |= POLLOUT;
        return ev;
    }
    default:
        return 0;
    }
}

// Finds the live entry a slot came from, or null. With g_mu held.
Entry* Live(const Slot& sl) {
    auto it = g_socks.find(sl.fd);
    if (it == g_socks.end() || it->second.gen != sl.gen) return nullptr;
    return &it->second;
}

void Deliver(int channel, int fd, int event, int error) {
    SocketEventFn fn;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        fn = g_sockFn;
    }
    if (fn) fn(channel, static_cast<Socket>(fd), event, error);
}

// Works out and delivers what one ready socket has to say.
void HandleSocket(const Slot& sl, short rev) {
    int channel = 0, event = 0, error = 0;
    int fd = sl.fd;
    bool writeAfter = false;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        Entry* e = Live(sl);
        if (!e || e->done || e->mask == 0) return;
        channel = e->channel;
        switch (e->kind) {
        case K_UDP:
            if (sl.src == SRC_COMPANION || (rev & (POLLIN | POLLERR))) {
                if (e->armed && (e->mask & EV_READ)) {
                    e->armed = false;
                    event = EV_READ;
                }
            }
            break;
        case K_LISTEN:
            if ((rev & POLLIN) && e->armed && (e->mask & EV_ACCEPT)) {
                e->armed = false;
                event = EV_ACCEPT;
            }
            break;
        case K_CONNECTING:
            if (rev & (POLLOUT | POLLERR | POLLHUP)) {
                int soerr = e->pendingError;
                socklen_t len = sizeof soerr;
                if (!soerr && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
                if (soerr == 0 && !(rev & POLLOUT)) soerr = ECONNREFUSED;
                e->pendingError = 0;
                if (soerr) {
                    e->kind = K_FRESH;
                    e->done = true;
                    error = Translate(soerr);
                } else {
                    e->kind = K_CONNECTED;
                    e->wantWrite = (e->mask & EV_WRITE) != 0;
                }
                if (e->mask & EV_CONNECT) event = EV_CONNECT;
            }
            break;
        case K_CONNECTED: {
            if (rev & (POLLIN | kPeerClosed | POLLHUP | POLLERR)) {
                char c;
                ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
                int err = errno;
                if (n > 0) {
                    if ((e->mask & EV_READ) && e->armed) {
                        e->armed = false;
                        event = EV_READ;
                    } else if (!(e->mask & EV_READ) && (e->mask & EV_CLOSE) &&
                               (rev & (kPeerClosed | POLLHUP))) {
                        e->done = true;
                        event = EV_CLOSE;
                    } else if (rev & (kPeerClosed | POLLHUP)) {
                        e->parked = true;  // until the reader catches up
                    }
                } else if (n == 0 || (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)) {
                    e->done = true;
                    error = n == 0 ? 0 : Translate(err);
                    if (e->mask & EV_CLOSE) event = EV_CLOSE;
                    else if (e->mask & EV_READ) event = EV_READ;
                }
            }
            if ((rev & POLLOUT) && e->wantWrite && (e->mask & EV_WRITE) && !e->done) {
                e->wantWrite = false;
                if (event) writeAfter = true;
                else event = EV_WRITE;
            }
            break;
        }
        default:
            break;
        }
    }
    if (event) Deliver(channel, fd, event, error);
    if (writeAfter) {
        {
            std::lock_guard<std::mutex> lk(g_mu);
            Entry* e = Live(sl);
            if (!e || e->done || !(e->mask & EV_WRITE)) return;
            channel = e->channel;
        }
        Deliver(channel, fd, EV_WRITE, 0);
    }
}

}  // namespace

int RunLoop() {
    mainthread::MarkMainThread();
    std::vector<pollfd> pfds;
    std::vector<Slot> slots;
    for (;;) {
        pfds.clear();
        slots.clear();
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            EnsureWakePipe();
            if (g_quit) {
                g_quit = false;
                return g_exitCode;
            }
            pfds.push_back(pollfd{g_wake[0], POLLIN, 0});
            slots.push_back(Slot{SRC_WAKE, g_wake[0], 0});
            for (auto& kv : g_socks) {
                short ev = InterestOf(kv.second);
                if (!ev) continue;
                pfds.push_back(pollfd{kv.first, ev, 0});
                slots.push_back(Slot{SRC_SOCK, kv.first, kv.second.gen});
                if (kv.second.pendingError) timeout = 0;
                if (kv.second.kind == K_UDP && kv.second.companion >= 0) {
                    pfds.push_back(pollfd{kv.second.companion, POLLIN, 0});
                    slots.push_back(Slot{SRC_COMPANION, kv.first, kv.second.gen});
                }
            }
            for (auto& kv : g_inputs) {
                pfds.push_back(pollfd{kv.first, POLLIN, 0});
                slots.push_back(Slot{SRC_INPUT, kv.first, 0});
            }
            if (mainthread::CallsWaiting() || timeout == 0) timeout = 0;
            else timeout = mainthread::TimerWait(NowMs(), 60000);
        }
        int r = poll(pfds.data(), pfds.size(), timeout);
        if (r < 0 && errno != EINTR) SleepMs(1);

        if (pfds[0].revents & POLLIN) {
            char buf[256];
            while (read(g_wake[0], buf, sizeof buf) > 0) {
            }
        }

        // Calls posted from other threads, in order.
        mainthread::RunCalls();

        // Timers that are due; one stopped by an earlier handler is skipped.
        std::vector<int> due;
        mainthread::TakeDueTimers(NowMs(), &due);
        for (int id : due) mainthread::Tick(id);

        if (r < 0) continue;
        for (size_t i = 1; i < pfds.size(); ++i) {
            short rev = pfds[i].revents;
            const Slot& sl = slots[i];
            if (!rev && sl.src == SRC_SOCK) {
                std::lock_guard<std::mutex> lk(g_mu);
                Entry* e = Live(sl);
                if (e && e->kind == K_CONNECTING && e->pendingError) rev = POLLERR;
            }
            if (!rev) continue;
            if (sl.src == SRC_INPUT) {
                std::function<void()> fn;
                {
                    std::lock_guard<std::mutex> lk(g_mu);
                    auto it = g_inputs.find(sl.fd);
                    if (it == g_inputs.end()) continue;
                    fn = it->second;
                    // Hung up or invalid: one last call (the reader sees the
                    // end), then the descriptor is no longer watched.
                    if ((rev & POLLNVAL) || ((rev & POLLHUP) && !(rev & POLLIN)))
                        g_inputs.erase(it);
                }
                fn();
            } else {
                HandleSocket(sl, rev);
            }
        }
    }
}

}  // namespace plat
