// The event loop of the POSIX side: one wait over the registered sockets,
// the watched input descriptors and a self-pipe that wakes it, with the
// timers and the calls from other threads kept by platform/mainthread.h. It
// knows sockets only through their registrations; the socket calls
// themselves are in sockets.cpp.
//
// The set waited on is kept, not rebuilt each round (waitset.h: an epoll set
// on Linux, elsewhere a table handed to poll()). A registration whose state changed
// is marked and its interest brought up to date before the next wait, so a
// handler that reads (disarm, then re-arm) costs no call at all. Only another
// thread wakes the loop through the pipe; the loop's own thread never needs
// to. The ready descriptors are handled in the order poll() would report them
// (sockets by descriptor, each one's multicast receiver after it, then the
// watched inputs).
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
#include <algorithm>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/mainthread.h"
#include "platform/posix/posix.h"
#include "platform/posix/waitset.h"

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
    short registered = 0;   // the interest the wait set holds for the socket
    int companionWatched = -1;  // the companion descriptor in the wait set
    bool dirty = false;     // in g_dirty: its interest may have changed
};

// What a descriptor of the wait set is.
enum Src { SRC_WAKE, SRC_SOCK, SRC_COMPANION, SRC_INPUT };

struct Input {
    std::function<void()> fn;
    bool watched = false;  // in the wait set
    short synth = 0;       // reported every round instead (a file, a closed descriptor)
};

std::mutex g_mu;  // guards everything below
std::map<int, Entry> g_socks;
std::map<int, Input> g_inputs;
std::vector<int> g_dirty;       // sockets whose interest may have changed
std::vector<int> g_pendingErr;  // sockets with a connect that failed at once
std::uint64_t g_gen = 0;
SocketEventFn g_sockFn = nullptr;
bool g_quit = false;
int g_exitCode = 0;
int g_wake[2] = {-1, -1};
thread_local bool t_loopThread = false;  // this thread is in RunLoop

// The tag of a descriptor in the wait set: what it is, and the socket it
// belongs to.
std::uint64_t Tag(int src, int owner) {
    return (static_cast<std::uint64_t>(src) << 32) | static_cast<std::uint32_t>(owner);
}

void EnsureWakePipe() {  // with g_mu held
    if (g_wake[0] >= 0) return;
    if (!OpenWaitSet()) return;
    if (pipe(g_wake) != 0) { g_wake[0] = g_wake[1] = -1; return; }
    for (int fd : g_wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    SetWatch(g_wake[0], Tag(SRC_WAKE, g_wake[0]), 0, POLLIN);
}

// Wakes the loop from another thread. The loop's own thread is never waiting
// while it runs anything that calls this, and it brings the set up to date
// before it waits again: no byte through the pipe is needed then.
void Wake() {  // any thread, with or without g_mu
    if (t_loopThread) return;
    int fd = g_wake[1];
    if (fd >= 0) {
        char c = 1;
        ssize_t r = write(fd, &c, 1);
        (void)r;
    }
}

// The interest of a socket may have changed. With g_mu held.
void Touch(int fd, Entry& e) {
    if (e.dirty) return;
    e.dirty = true;
    g_dirty.push_back(fd);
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
    Touch(fd, e);
    Wake();
}

void Connecting(int fd, int failedErr) {
    std::lock_guard<std::mutex> lk(g_mu);
    Entry& e = EntryFor(fd);
    e.kind = K_CONNECTING;
    e.done = false;
    e.pendingError = failedErr;
    if (failedErr) g_pendingErr.push_back(fd);
    Touch(fd, e);
    Wake();
}

void Rearm(int fd) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(fd);
    if (it == g_socks.end()) return;
    if (!it->second.armed || it->second.parked) {
        it->second.armed = true;
        it->second.parked = false;
        Touch(fd, it->second);
        Wake();
    }
}

void WaitWritable(int fd) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(fd);
    if (it != g_socks.end()) {
        it->second.wantWrite = true;
        Touch(fd, it->second);
        Wake();
    }
}

void SetCompanion(int fd, int companion) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(fd);
    if (it != g_socks.end()) {
        it->second.companion = companion;
        Touch(fd, it->second);
        Wake();
    }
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
        // Out of the set before the descriptor is closed (a copy of it held
        // elsewhere would keep the registration alive).
        if (it->second.registered) SetWatch(fd, 0, it->second.registered, 0);
        if (it->second.companionWatched >= 0) SetWatch(it->second.companionWatched, 0, POLLIN, 0);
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
    Touch(fd, e);
    Wake();
    return true;
}

void ForgetSocket(Socket s) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_socks.find(static_cast<int>(s));
    if (it != g_socks.end()) {
        it->second.mask = 0;
        Touch(it->first, it->second);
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
    auto it = g_inputs.find(fd);
    if (onReadable) {
        Input& in = g_inputs[fd];
        in.fn = std::move(onReadable);
        if (!in.watched && !in.synth) {
            int err = SetWatch(fd, Tag(SRC_INPUT, fd), 0, POLLIN);
            if (err == 0) in.watched = true;
            // What poll() says of them: a file is always readable, a
            // descriptor that is not open is invalid.
            else in.synth = err == EBADF ? POLLNVAL : POLLIN;
        }
    } else if (it != g_inputs.end()) {
        if (it->second.watched) SetWatch(fd, 0, POLLIN, 0);
        g_inputs.erase(it);
    }
    Wake();
}

namespace {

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
        Touch(fd, *e);  // what follows may change its interest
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

namespace {

// Brings the wait set up to date with every socket whose state changed since
// the last wait. With g_mu held.
void SyncWaitSet() {
    for (int fd : g_dirty) {
        auto it = g_socks.find(fd);
        if (it == g_socks.end() || !it->second.dirty) continue;
        Entry& e = it->second;
        e.dirty = false;
        short want = InterestOf(e);
        if (want != e.registered)
            e.registered = SetWatch(fd, Tag(SRC_SOCK, fd), e.registered, want) == 0 ? want : 0;
        // The multicast receiver is watched along with its socket.
        int comp = want && e.kind == K_UDP && e.companion >= 0 ? e.companion : -1;
        if (e.companionWatched >= 0 && e.companionWatched != comp) {
            SetWatch(e.companionWatched, 0, POLLIN, 0);
            e.companionWatched = -1;
        }
        if (comp >= 0 && e.companionWatched < 0 &&
            SetWatch(comp, Tag(SRC_COMPANION, fd), 0, POLLIN) == 0)
            e.companionWatched = comp;
    }
    g_dirty.clear();
}

// A ready descriptor to be handled, with what it reported.
struct Todo {
    Slot sl;
    short rev;
};

// The order poll() reported them in: sockets by descriptor (a socket before
// its multicast receiver), then the inputs by descriptor.
bool PollOrder(const Todo& a, const Todo& b) {
    auto rank = [](const Slot& s) { return s.src == SRC_INPUT ? 1 : 0; };
    if (rank(a.sl) != rank(b.sl)) return rank(a.sl) < rank(b.sl);
    if (a.sl.fd != b.sl.fd) return a.sl.fd < b.sl.fd;
    return a.sl.src < b.sl.src;
}

struct LoopThreadMark {
    LoopThreadMark() { t_loopThread = true; }
    ~LoopThreadMark() { t_loopThread = false; }
};

// How long the next wait may last: not at all while calls wait, a connect
// that failed at once is to be reported or an input is always ready;
// otherwise until the next timer is due. With g_mu held.
int NextTimeout() {
    bool synth = false;
    for (size_t i = 0; i < g_pendingErr.size();) {
        auto it = g_socks.find(g_pendingErr[i]);
        if (it == g_socks.end() || !it->second.pendingError) {
            g_pendingErr[i] = g_pendingErr.back();
            g_pendingErr.pop_back();
            continue;
        }
        if (InterestOf(it->second)) synth = true;
        ++i;
    }
    for (auto& kv : g_inputs)
        if (kv.second.synth) synth = true;
    if (mainthread::CallsWaiting() || synth) return 0;
    return mainthread::TimerWait(NowMs(), 60000);
}

// Turns what the wait found ready into the descriptors to handle, each with
// the generation of its socket as it is now; after a wait that did not fail,
// also the connects that failed at once and the inputs that are always
// ready. True when another thread woke the loop. With g_mu held.
bool CollectReady(const std::vector<Ready>& ready, bool waited, std::vector<Todo>* todo) {
    bool woken = false;
    for (const Ready& rd : ready) {
        int src = static_cast<int>(rd.tag >> 32);
        int fd = static_cast<int>(static_cast<std::uint32_t>(rd.tag));
        if (src == SRC_WAKE) {
            woken = woken || (rd.rev & POLLIN);
            continue;
        }
        std::uint64_t gen = 0;
        if (src != SRC_INPUT) {
            auto it = g_socks.find(fd);
            if (it == g_socks.end()) continue;
            gen = it->second.gen;
        }
        todo->push_back({Slot{src, fd, gen}, rd.rev});
    }
    if (!waited) return woken;
    for (int fd : g_pendingErr) {
        auto it = g_socks.find(fd);
        if (it == g_socks.end() || !InterestOf(it->second)) continue;
        bool seen = false;
        for (const Todo& t : *todo)
            if (t.sl.src == SRC_SOCK && t.sl.fd == fd) seen = true;
        if (!seen) todo->push_back({Slot{SRC_SOCK, fd, it->second.gen}, 0});
    }
    for (auto& kv : g_inputs)
        if (kv.second.synth) todo->push_back({Slot{SRC_INPUT, kv.first, 0}, kv.second.synth});
    return woken;
}

void DrainWakePipe() {
    char buf[256];
    while (read(g_wake[0], buf, sizeof buf) > 0) {
    }
}

// The calls posted from other threads, in order, then the timers that are
// due; a timer stopped by an earlier handler is skipped.
void RunCallsAndTimers() {
    mainthread::RunCalls();
    std::vector<int> due;
    mainthread::TakeDueTimers(NowMs(), &due);
    for (int id : due) mainthread::Tick(id);
}

// Calls the handler of a ready input.
void HandleInput(int fd, short rev) {
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        auto it = g_inputs.find(fd);
        if (it == g_inputs.end()) return;
        fn = it->second.fn;
        // Hung up or invalid: one last call (the reader sees the end), then
        // the descriptor is no longer watched.
        if ((rev & POLLNVAL) || ((rev & POLLHUP) && !(rev & POLLIN))) {
            if (it->second.watched) SetWatch(fd, 0, POLLIN, 0);
            g_inputs.erase(it);
        }
    }
    fn();
}

// Handles the ready descriptors in order. A connect that failed at once
// reports as an error of its socket.
void HandleReady(const std::vector<Todo>& todo) {
    for (const Todo& t : todo) {
        short rev = t.rev;
        if (!rev && t.sl.src == SRC_SOCK) {
            std::lock_guard<std::mutex> lk(g_mu);
            Entry* e = Live(t.sl);
            if (e && e->kind == K_CONNECTING && e->pendingError) rev = POLLERR;
        }
        if (!rev) continue;
        if (t.sl.src == SRC_INPUT) HandleInput(t.sl.fd, rev);
        else HandleSocket(t.sl, rev);
    }
}

}  // namespace

int RunLoop() {
    mainthread::MarkMainThread();
    LoopThreadMark mark;
    std::vector<Ready> ready;
    std::vector<Todo> todo;
    for (;;) {
        ready.clear();
        todo.clear();
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            EnsureWakePipe();
            if (g_quit) {
                g_quit = false;
                return g_exitCode;
            }
            SyncWaitSet();
            timeout = NextTimeout();
        }
        int r = WaitSet(timeout, &ready);
        if (r < 0 && errno != EINTR) SleepMs(1);
        bool woken = false;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            woken = CollectReady(ready, r >= 0, &todo);
        }
        if (todo.size() > 1) std::sort(todo.begin(), todo.end(), PollOrder);
        if (woken) DrainWakePipe();
        RunCallsAndTimers();
        if (r >= 0) HandleReady(todo);
    }
}

}  // namespace plat
