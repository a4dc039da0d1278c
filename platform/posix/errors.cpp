// The errors of the POSIX side as Winsock numbers: what SockError reports,
// set by the socket calls (sockets.cpp) and the loop (loop.cpp).
#include "platform/platform.h"

#include <cerrno>

#include "platform/posix/posix.h"

namespace plat {

namespace {
thread_local int t_sockError = 0;  // what SockError reports
}  // namespace

namespace posix {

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

void SetSockError(int wsaError) { t_sockError = wsaError; }

void SetErrno(int err) { t_sockError = Translate(err); }

}  // namespace posix

int SockError() { return t_sockError; }

}  // namespace plat
