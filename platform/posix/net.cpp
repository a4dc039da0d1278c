// Sockets and the event loop of the POSIX side.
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
#include "platform/platform.h"

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <condition_variable>
#include <deque>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

thread_local int t_sockError = 0;

int Translate(int e) {
    switch (e) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return ERR_WOULDBLOCK;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return ERR_MSGSIZE;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return ERR_ADDRINUSE;
    case EADDRNOTAVAIL: return ERR_ADDRNOTAVAIL;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return ERR_NETUNREACH;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: case EPIPE: return ERR_CONNRESET;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return ERR_NOTCONN;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return ERR_TIMEDOUT;
    case ECONNREFUSED: return ERR_CONNREFUSED;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return ERR_HOSTUNREACH;
    default: return e;  // no Winsock counterpart: the system number itself
    }
}

int TranslateGai(int e) {
    switch (e) {
    case 0: return 0;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
    case EAI_FAMILY: return 10047;
    case EAI_MEMORY: return 8;
    case EAI_SERVICE: return 10109;
    case EAI_OVERFLOW: return 10014;
    case EAI_SYSTEM: return Translate(errno);
    default: return 11001;  // EAI_NONAME and the rest: host not found
    }
}

void SetErr(int e) { t_sockError = Translate(e); }
int FailErrno() { SetErr(errno); return -1; }

enum Kind { K_UDP, K_FRESH, K_LISTEN, K_CONNECTING, K_CONNECTED };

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

struct Timer {
    unsigned period;
    std::uint64_t due;
};

std::mutex g_mu;  // guards everything below
std::map<int, Entry> g_socks;
std::map<int, Timer> g_timers;
std::map<int, std::function<void()>> g_inputs;
std::deque<std::function<void()>> g_posted;
std::uint64_t g_gen = 0;
SocketEventFn g_sockFn = nullptr;
TimerFn g_timerFn = nullptr;
bool g_quit = false;
int g_exitCode = 0;
int g_wake[2] = {-1, -1};
std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};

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

void NewEntry(int fd, int kind) {
    std::lock_guard<std::mutex> lk(g_mu);
    Entry e;
    e.kind = kind;
    e.gen = ++g_gen;
    g_socks[fd] = e;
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

// Moves a new descriptor off 0 (0 means "no socket") and makes it close-on-exec.
int Settle(int fd) {
    if (fd == 0) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            if (devnull != 0) {
                dup2(devnull, 0);
                close(devnull);
            }
        } else {
            close(0);
        }
        fd = moved;
    } else {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

int MakeSocket(int type) {
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return FailErrno();
    fd = Settle(fd);
    if (fd < 0) return FailErrno();
    return fd;
}

bool FillAddr(sockaddr_in* sa, const char* ip, unsigned port) {
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<std::uint16_t>(port));
    if (!ip || !*ip) {
        sa->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (inet_pton(AF_INET, ip, &sa->sin_addr) != 1) {
        t_sockError = 10022;  // WSAEINVAL
        return false;
    }
    return true;
}

int NameOf(const sockaddr_in& sa, char* ip, size_t ipSize, char* port, size_t portSize) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    int r = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host,
                        serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
    if (r != 0) {
        if (ip && ipSize) ip[0] = 0;
        if (port && portSize) port[0] = 0;
        return TranslateGai(r);
    }
    if ((ip && std::strlen(host) >= ipSize) || (port && std::strlen(serv) >= portSize)) {
        if (ip && ipSize) ip[0] = 0;
        if (port && portSize) port[0] = 0;
        return 10014;  // WSAEFAULT: buffer too small
    }
    if (ip) std::strcpy(ip, host);
    if (port) std::strcpy(port, serv);
    return 0;
}

bool SetOpt(int fd, int level, int name, const void* v, socklen_t len) {
    if (setsockopt(fd, level, name, v, len) != 0) {
        SetErr(errno);
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

bool NetStartup() {
    std::lock_guard<std::mutex> lk(g_mu);
    EnsureWakePipe();
    return g_wake[0] >= 0;
}

bool NetCleanup() { return true; }

int SockError() { return t_sockError; }

Socket UdpSocket() {
    int fd = MakeSocket(SOCK_DGRAM);
    if (fd < 0) return kNoSocket;
    NewEntry(fd, K_UDP);
    return static_cast<Socket>(fd);
}

Socket TcpSocket() {
    int fd = MakeSocket(SOCK_STREAM);
    if (fd < 0) return kNoSocket;
    NewEntry(fd, K_FRESH);
    return static_cast<Socket>(fd);
}

bool Bind(Socket s, const char* ip, unsigned port) {
    sockaddr_in sa;
    if (!FillAddr(&sa, ip, port)) return false;
    int fd = static_cast<int>(s);
    int type = 0;
    socklen_t tl = sizeof type;
    // A listener may be re-bound at once after a restart (Windows allows this
    // by default for ports in TIME_WAIT).
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_STREAM) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        SetErr(errno);
        return false;
    }
    return true;
}

bool Listen(Socket s, int backlog) {
    int fd = static_cast<int>(s);
    if (listen(fd, backlog) != 0) {
        SetErr(errno);
        return false;
    }
    std::lock_guard<std::mutex> lk(g_mu);
    Entry& e = EntryFor(fd);
    e.kind = K_LISTEN;
    e.armed = true;
    Wake();
    return true;
}

Socket Accept(Socket listener, char* ip, size_t ipSize, char* port, size_t portSize,
              int* nameError) {
    int lfd = static_cast<int>(listener);
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    int fd = accept4(lfd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    int err = errno;
    Rearm(lfd);
    if (nameError) *nameError = 0;
    if (fd < 0) {
        SetErr(err);
        return kNoSocket;
    }
    fd = Settle(fd);
    if (fd < 0) {
        SetErr(errno);
        return kNoSocket;
    }
    NewEntry(fd, K_CONNECTED);
    int ne = NameOf(sa, ip, ipSize, port, portSize);
    if (nameError) *nameError = ne;
    return static_cast<Socket>(fd);
}

bool Resolve(const char* host, std::uint32_t* addr) {
    if (!host || !*host) {
        t_sockError = 11001;
        return false;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int r = getaddrinfo(host, nullptr, &hints, &res);
    if (r == 0 && res) {
        *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(res);
        return true;
    }
    if (res) freeaddrinfo(res);
    in_addr a;
    if (inet_aton(host, &a)) {  // the forms inet_addr accepts ("127.1" too)
        *addr = a.s_addr;
        return true;
    }
    t_sockError = TranslateGai(r ? r : EAI_NONAME);
    return false;
}

bool ParseIPv4(const char* text, std::uint32_t* addr) {
    in_addr a;
    if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
    *addr = a.s_addr;
    return true;
}

std::string FormatIPv4(std::uint32_t addr) {
    in_addr a;
    a.s_addr = addr;
    char buf[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return std::string();
    return buf;
}

int Connect(Socket s, std::uint32_t addr, unsigned port) {
    int fd = static_cast<int>(s);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    int r = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int err = r == 0 ? 0 : errno;
    // Winsock reports a refused or unreachable peer through FD_CONNECT even
    // when the system knew at once; only malformed requests fail here.
    bool later = err == ECONNREFUSED || err == ETIMEDOUT || err == ECONNRESET ||
                 err == EHOSTUNREACH || err == ENETUNREACH;
    if (err != 0 && err != EINPROGRESS && !later) {
        SetErr(err);
        return t_sockError;
    }
    // Finished or not, the outcome is reported as EV_CONNECT, as Winsock does
    // for a non-blocking socket.
    std::lock_guard<std::mutex> lk(g_mu);
    Entry& e = EntryFor(fd);
    e.kind = K_CONNECTING;
    e.done = false;
    e.pendingError = later ? err : 0;
    Wake();
    return 0;
}

int Send(Socket s, const void* data, int len) {
    int fd = static_cast<int>(s);
    ssize_t n = send(fd, data, len < 0 ? 0 : static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0) {
        int err = errno;
        SetErr(err);
        if (err == EAGAIN || err == EWOULDBLOCK) {
            std::lock_guard<std::mutex> lk(g_mu);
            auto it = g_socks.find(fd);
            if (it != g_socks.end()) {
                it->second.wantWrite = true;
                Wake();
            }
        }
        return -1;
    }
    return static_cast<int>(n);
}

int Recv(Socket s, void* buf, int len) {
    int fd = static_cast<int>(s);
    ssize_t n = recv(fd, buf, len < 0 ? 0 : static_cast<size_t>(len), 0);
    int err = errno;
    Rearm(fd);
    if (n < 0) {
        SetErr(err);
        return -1;
    }
    return static_cast<int>(n);
}

int SendTo(Socket s, const void* data, int len, const char* ip, unsigned port) {
    sockaddr_in sa;
    if (!FillAddr(&sa, ip, port)) return -1;
    ssize_t n = sendto(static_cast<int>(s), data, len < 0 ? 0 : static_cast<size_t>(len),
                       MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n < 0) return FailErrno();
    return static_cast<int>(n);
}

int RecvFrom(Socket s, void* buf, int len, char* ip, size_t ipSize, char* port,
             size_t portSize, int* nameError) {
    int fd = static_cast<int>(s);
    int companion = -1;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        auto it = g_socks.find(fd);
        if (it != g_socks.end()) companion = it->second.companion;
    }
    if (nameError) *nameError = 0;
    sockaddr_in sa;
    socklen_t sl = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    size_t cap = len < 0 ? 0 : static_cast<size_t>(len);
    // MSG_TRUNC makes recvfrom report a datagram longer than the buffer;
    // Winsock fails such a receive with WSAEMSGSIZE after filling the buffer.
    ssize_t n = recvfrom(fd, buf, cap, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &sl);
    int err = errno;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK) && companion >= 0) {
        // On a loopback interface the group's datagrams come back to their
        // sender even with multicast loop off: skip those sent from our own
        // (ip, port), as the system does on a real interface.
        sockaddr_in own;
        socklen_t ol = sizeof own;
        std::memset(&own, 0, sizeof own);
        bool haveOwn = getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ol) == 0;
        for (;;) {
            sl = sizeof sa;
            n = recvfrom(companion, buf, cap, MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&sa), &sl);
            err = errno;
            if (n >= 0 && haveOwn && sa.sin_addr.s_addr == own.sin_addr.s_addr &&
                sa.sin_port == own.sin_port)
                continue;
            break;
        }
    }
    Rearm(fd);
    if (n < 0) {
        SetErr(err);
        return -1;
    }
    int ne = NameOf(sa, ip, ipSize, port, portSize);
    if (nameError) *nameError = ne;
    if (static_cast<size_t>(n) > cap) {
        t_sockError = ERR_MSGSIZE;
        return -1;
    }
    return static_cast<int>(n);
}

int Shutdown(Socket s, int how) {
    int h = how == SHUT_SEND ? SHUT_WR : how == SHUT_BOTH ? SHUT_RDWR : SHUT_RD;
    if (shutdown(static_cast<int>(s), h) != 0) return FailErrno();
    return 0;
}

int CloseSocket(Socket s) {
    int fd = static_cast<int>(s);
    if (fd <= 0) {
        t_sockError = 10038;  // WSAENOTSOCK
        return -1;
    }
    int companion = -1;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        auto it = g_socks.find(fd);
        if (it != g_socks.end()) {
            companion = it->second.companion;
            g_socks.erase(it);
            Wake();
        }
    }
    if (companion >= 0) close(companion);
    if (close(fd) != 0) return FailErrno();
    return 0;
}

bool SetBlocking(Socket s, bool blocking, unsigned recvTimeoutMs) {
    int fd = static_cast<int>(s);
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) {
        SetErr(errno);
        return false;
    }
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, fl) != 0) {
        SetErr(errno);
        return false;
    }
    timeval tv;
    tv.tv_sec = recvTimeoutMs / 1000;
    tv.tv_usec = (recvTimeoutMs % 1000) * 1000;
    if (blocking || recvTimeoutMs) return SetOpt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

bool JoinGroup(Socket s, const char* group, const char* ifaceIp) {
    ip_mreq mr;
    std::memset(&mr, 0, sizeof mr);
    if (inet_pton(AF_INET, group, &mr.imr_multiaddr) != 1) {
        t_sockError = 10022;
        return false;
    }
    if (!ifaceIp || !*ifaceIp) mr.imr_interface.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, ifaceIp, &mr.imr_interface) != 1) {
        t_sockError = 10022;
        return false;
    }
    return SetOpt(static_cast<int>(s), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof mr);
}

bool SetMulticastInterface(Socket s, const char* ifaceIp) {
    in_addr a;
    if (inet_pton(AF_INET, ifaceIp, &a) != 1) {
        t_sockError = 10022;
        return false;
    }
    return SetOpt(static_cast<int>(s), IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
}

bool SetMulticastLoop(Socket s, bool on) {
    unsigned char v = on ? 1 : 0;
    return SetOpt(static_cast<int>(s), IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v);
}

bool SetMulticastTtl(Socket s, int ttl) {
    return SetOpt(static_cast<int>(s), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
}

// Linux hands multicast datagrams only to sockets bound to the wildcard
// address or to the group itself, never to one bound to a unicast address.
// The client must send from and receive unicast at (ip, port) — several
// clients on one host (127.0.0.2, 127.0.0.3, ...) then keep their own
// datagrams — so the returned socket is bound there, and a hidden receiver
// bound to (group, port) with SO_REUSEADDR/SO_REUSEPORT joins the group on
// the interface `ip`. The loop reports the receiver's datagrams as EV_READ of
// the returned socket on its channel, RecvFrom on the returned socket reads
// whichever of the two has a datagram, and CloseSocket closes both.
Socket OpenMulticastUdp(const char* ip, unsigned port, const char* group, int ttl,
                        int channel, int* step) {
    int dummy;
    if (!step) step = &dummy;
    *step = 1;
    Socket s = UdpSocket();
    if (s == kNoSocket) return kNoSocket;
    auto fail = [&](int st) {
        int err = t_sockError;
        *step = st;
        CloseSocket(s);
        t_sockError = err;
        return kNoSocket;
    };
    if (!SelectEvents(s, channel, EV_READ)) return fail(2);
    if (!Bind(s, ip, port)) return fail(3);

    int fd = static_cast<int>(s);
    int r = MakeSocket(SOCK_DGRAM);
    if (r < 0) return fail(4);
    {
        std::lock_guard<std::mutex> lk(g_mu);
        auto it = g_socks.find(fd);
        if (it != g_socks.end()) it->second.companion = r;
    }
    int one = 1;
    setsockopt(r, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#ifdef SO_REUSEPORT
    setsockopt(r, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
#endif
    sockaddr_in ga;
    if (!FillAddr(&ga, group, port)) return fail(4);
    if (bind(r, reinterpret_cast<sockaddr*>(&ga), sizeof ga) != 0) {
        SetErr(errno);
        return fail(4);
    }
    if (!JoinGroup(static_cast<Socket>(r), group, ip)) return fail(4);
    // The sending side: these options act on the socket the datagrams leave from.
    if (!SetMulticastInterface(s, ip)) return fail(5);
    if (!SetMulticastLoop(s, false)) return fail(6);
    if (!SetMulticastTtl(s, ttl)) return fail(7);
    return s;
}

// ---------------------------------------------------------------------------
// Event loop
// ---------------------------------------------------------------------------

void SetSocketEventHandler(SocketEventFn fn) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_sockFn = fn;
}

void SetTimerHandler(TimerFn fn) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_timerFn = fn;
}

bool SelectEvents(Socket s, int channel, int mask) {
    int fd = static_cast<int>(s);
    if (fd <= 0) {
        t_sockError = 10038;
        return false;
    }
    int type = 0;
    socklen_t tl = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) != 0) {
        SetErr(errno);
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
    std::lock_guard<std::mutex> lk(g_mu);
    EnsureWakePipe();
    if (periodMs == 0) periodMs = 1;
    g_timers[id] = Timer{periodMs, NowMs() + periodMs};
    Wake();
    return true;
}

void StopTimer(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_timers.erase(id);
}

void PostToMain(std::function<void()> fn) {
    if (!fn) return;
    std::lock_guard<std::mutex> lk(g_mu);
    EnsureWakePipe();
    g_posted.push_back(std::move(fn));
    Wake();
}

void SendAndWait(std::function<void()> fn) {
    if (!fn) return;
    if (std::this_thread::get_id() == g_mainThread) {
        fn();
        return;
    }
    struct Done {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    auto d = std::make_shared<Done>();
    PostToMain([fn, d]() {
        fn();
        std::lock_guard<std::mutex> lk(d->mu);
        d->done = true;
        d->cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(d->mu);
    d->cv.wait(lk, [&] { return d->done; });
}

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
    g_mainThread = std::this_thread::get_id();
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
            if (!g_posted.empty() || timeout == 0) {
                timeout = 0;
            } else if (!g_timers.empty()) {
                std::uint64_t now = NowMs();
                std::uint64_t next = UINT64_MAX;
                for (auto& kv : g_timers) next = std::min(next, kv.second.due);
                timeout = next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(next - now, 60000));
            }
        }
        int r = poll(pfds.data(), pfds.size(), timeout);
        if (r < 0 && errno != EINTR) SleepMs(1);

        if (pfds[0].revents & POLLIN) {
            char buf[256];
            while (read(g_wake[0], buf, sizeof buf) > 0) {
            }
        }

        // Calls posted from other threads, in order.
        std::deque<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            posted.swap(g_posted);
        }
        for (auto& fn : posted) fn();

        // Timers that are due.
        std::vector<int> due;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            std::uint64_t now = NowMs();
            for (auto& kv : g_timers) {
                if (kv.second.due <= now) {
                    due.push_back(kv.first);
                    kv.second.due += kv.second.period;
                    if (kv.second.due <= now) kv.second.due = now + kv.second.period;
                }
            }
        }
        for (int id : due) {
            TimerFn fn;
            {
                std::lock_guard<std::mutex> lk(g_mu);
                if (!g_timers.count(id)) continue;  // stopped by an earlier handler
                fn = g_timerFn;
            }
            if (fn) fn(id);
        }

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

namespace plat {

unsigned LocalPort(Socket s) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        SetErr(errno);
        return 0;
    }
    return ntohs(sa.sin_port);
}

}  // namespace plat
