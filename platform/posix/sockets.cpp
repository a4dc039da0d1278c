// The socket calls of the POSIX side: BSD sockets behind the Winsock-like
// calls of platform/platform.h, reporting Winsock numbers (errors.cpp), and
// the hidden multicast receiver of the client's UDP socket. The events of
// these sockets come from the loop (loop.cpp); every call that changes what a
// socket may report tells the loop through platform/posix/posix.h.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/posix/posix.h"

namespace plat {

using namespace posix;

namespace {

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

int FailErrno() { SetErrno(errno); return -1; }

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
        SetSockError(10022);  // WSAEINVAL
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
        SetErrno(errno);
        return false;
    }
    return true;
}

// Every packet goes out in one send, and most are answered: a small packet
// right behind another must not wait for the first one's acknowledgement.
void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// ---------------------------------------------------------------------------

bool NetStartup() { return StartLoop(); }

bool NetCleanup() { return true; }

Socket UdpSocket() {
    int fd = MakeSocket(SOCK_DGRAM);
    if (fd < 0) return kNoSocket;
    NewSocket(fd, K_UDP);
    return static_cast<Socket>(fd);
}

Socket TcpSocket() {
    int fd = MakeSocket(SOCK_STREAM);
    if (fd < 0) return kNoSocket;
    NoDelay(fd);
    NewSocket(fd, K_FRESH);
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
        SetErrno(errno);
        return false;
    }
    return true;
}

bool Listen(Socket s, int backlog) {
    int fd = static_cast<int>(s);
    if (listen(fd, backlog) != 0) {
        SetErrno(errno);
        return false;
    }
    Listening(fd);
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
        SetErrno(err);
        return kNoSocket;
    }
    fd = Settle(fd);
    if (fd < 0) {
        SetErrno(errno);
        return kNoSocket;
    }
    NoDelay(fd);
    NewSocket(fd, K_CONNECTED);
    int ne = NameOf(sa, ip, ipSize, port, portSize);
    if (nameError) *nameError = ne;
    return static_cast<Socket>(fd);
}

bool Resolve(const char* host, std::uint32_t* addr) {
    if (!host || !*host) {
        SetSockError(11001);
        return false;
    }
    in_addr dotted;
    if (inet_pton(AF_INET, host, &dotted) == 1) {  // the usual case: no lookup needed
        *addr = dotted.s_addr;
        return true;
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
    SetSockError(TranslateGai(r ? r : EAI_NONAME));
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
        SetErrno(err);
        return SockError();
    }
    // Finished or not, the outcome is reported as EV_CONNECT, as Winsock does
    // for a non-blocking socket.
    Connecting(fd, later ? err : 0);
    return 0;
}

int Send(Socket s, const void* data, int len) {
    int fd = static_cast<int>(s);
    ssize_t n = send(fd, data, len < 0 ? 0 : static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0) {
        int err = errno;
        SetErrno(err);
        if (err == EAGAIN || err == EWOULDBLOCK) WaitWritable(fd);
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
        SetErrno(err);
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
    int companion = CompanionOf(fd);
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
        SetErrno(err);
        return -1;
    }
    int ne = NameOf(sa, ip, ipSize, port, portSize);
    if (nameError) *nameError = ne;
    if (static_cast<size_t>(n) > cap) {
        SetSockError(ERR_MSGSIZE);
        return -1;
    }
    return static_cast<int>(n);
}

int RecvFromMany(Socket s, RecvSlot* slots, int count, int* stopError) {
    int fd = static_cast<int>(s);
#if defined(__linux__)
    enum { kMax = 64 };
    if (count > kMax) count = kMax;
    if (count <= 0 || CompanionOf(fd) >= 0) return RecvFromByOne(s, slots, count, stopError);
    mmsghdr msgs[kMax];
    iovec iov[kMax];
    sockaddr_in from[kMax];
    std::memset(msgs, 0, sizeof(mmsghdr) * (size_t)count);
    for (int i = 0; i < count; ++i) {
        iov[i].iov_base = slots[i].buf;
        iov[i].iov_len = slots[i].cap < 0 ? 0 : static_cast<size_t>(slots[i].cap);
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    int n = recvmmsg(fd, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    int err = errno;
    Rearm(fd);
    if (n < 0) {
        SetErrno(err);
        *stopError = SockError();
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        RecvSlot& d = slots[i];
        d.len = static_cast<int>(msgs[i].msg_len);
        d.truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        d.nameError = 0;
        if (!inet_ntop(AF_INET, &from[i].sin_addr, d.ip, sizeof d.ip)) {
            d.ip[0] = d.port[0] = '\0';
            d.nameError = 11001;
            continue;
        }
        snprintf(d.port, sizeof d.port, "%u", static_cast<unsigned>(ntohs(from[i].sin_port)));
    }
    *stopError = n < count ? ERR_WOULDBLOCK : 0;
    return n;
#else
    return RecvFromByOne(s, slots, count, stopError);
#endif
}

int SendToMany(Socket s, const SendChunk* d, int count, const char* ip, unsigned port) {
#if defined(__linux__)
    sockaddr_in sa;
    if (count <= 0) return 0;
    if (!FillAddr(&sa, ip, port)) return 0;
    const int fd = static_cast<int>(s);
    enum { kMax = 64 };
    mmsghdr msgs[kMax];
    iovec iov[kMax];
    int sent = 0;
    for (int base = 0; base < count; base += kMax) {
        const int m = count - base < kMax ? count - base : kMax;
        std::memset(msgs, 0, sizeof(mmsghdr) * (size_t)m);
        for (int i = 0; i < m; ++i) {
            iov[i].iov_base = const_cast<char*>(d[base + i].data);
            iov[i].iov_len = d[base + i].len < 0 ? 0 : static_cast<size_t>(d[base + i].len);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &sa;
            msgs[i].msg_hdr.msg_namelen = sizeof sa;
        }
        for (int i = 0; i < m;) {
            int n = sendmmsg(fd, msgs + i, static_cast<unsigned>(m - i), MSG_NOSIGNAL);
            if (n <= 0) {
                // The datagram at `i` was refused: skipped, as SendTo would.
                if (n < 0) FailErrno();
                ++i;
                continue;
            }
            sent += n;
            i += n;
        }
    }
    return sent;
#else
    return SendToByOne(s, d, count, ip, port);
#endif
}

int Shutdown(Socket s, int how) {
    int h = how == SHUT_SEND ? SHUT_WR : how == SHUT_BOTH ? SHUT_RDWR : SHUT_RD;
    if (shutdown(static_cast<int>(s), h) != 0) return FailErrno();
    return 0;
}

int CloseSocket(Socket s) {
    int fd = static_cast<int>(s);
    if (fd <= 0) {
        SetSockError(10038);  // WSAENOTSOCK
        return -1;
    }
    int companion = DropSocket(fd);
    if (companion >= 0) close(companion);
    if (close(fd) != 0) return FailErrno();
    return 0;
}

bool SetBlocking(Socket s, bool blocking, unsigned recvTimeoutMs) {
    int fd = static_cast<int>(s);
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) {
        SetErrno(errno);
        return false;
    }
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, fl) != 0) {
        SetErrno(errno);
        return false;
    }
    timeval tv;
    tv.tv_sec = recvTimeoutMs / 1000;
    tv.tv_usec = (recvTimeoutMs % 1000) * 1000;
    if (blocking || recvTimeoutMs) return SetOpt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

bool WaitWritable(Socket s, unsigned ms) {
    pollfd p;
    p.fd = static_cast<int>(s);
    p.events = POLLOUT;
    p.revents = 0;
    int r;
    do {
        r = poll(&p, 1, static_cast<int>(ms));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

bool JoinGroup(Socket s, const char* group, const char* ifaceIp) {
    ip_mreq mr;
    std::memset(&mr, 0, sizeof mr);
    if (inet_pton(AF_INET, group, &mr.imr_multiaddr) != 1) {
        SetSockError(10022);
        return false;
    }
    if (!ifaceIp || !*ifaceIp) mr.imr_interface.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, ifaceIp, &mr.imr_interface) != 1) {
        SetSockError(10022);
        return false;
    }
    return SetOpt(static_cast<int>(s), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof mr);
}

bool SetMulticastInterface(Socket s, const char* ifaceIp) {
    in_addr a;
    if (inet_pton(AF_INET, ifaceIp, &a) != 1) {
        SetSockError(10022);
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

int SetRecvBuffer(Socket s, int bytes) {
    const int fd = static_cast<int>(s);
    if (!SetOpt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes)) return -1;
    int have = 0;
    socklen_t len = sizeof have;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &have, &len) != 0) {
        SetErrno(errno);
        return -1;
    }
    return have;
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
        int err = SockError();
        *step = st;
        CloseSocket(s);
        SetSockError(err);
        return kNoSocket;
    };
    if (!SelectEvents(s, channel, EV_READ)) return fail(2);
    if (!Bind(s, ip, port)) return fail(3);

    int fd = static_cast<int>(s);
    int r = MakeSocket(SOCK_DGRAM);
    if (r < 0) return fail(4);
    SetCompanion(fd, r);
    int one = 1;
    setsockopt(r, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#ifdef SO_REUSEPORT
    setsockopt(r, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
#endif
    sockaddr_in ga;
    if (!FillAddr(&ga, group, port)) return fail(4);
    if (bind(r, reinterpret_cast<sockaddr*>(&ga), sizeof ga) != 0) {
        SetErrno(errno);
        return fail(4);
    }
    if (!JoinGroup(static_cast<Socket>(r), group, ip)) return fail(4);
    // The sending side: these options act on the socket the datagrams leave from.
    if (!SetMulticastInterface(s, ip)) return fail(5);
    if (!SetMulticastLoop(s, false)) return fail(6);
    if (!SetMulticastTtl(s, ttl)) return fail(7);
    return s;
}

unsigned LocalPort(Socket s) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        SetErrno(errno);
        return 0;
    }
    return ntohs(sa.sin_port);
}

}  // namespace plat
