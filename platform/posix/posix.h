// What the two halves of the POSIX side tell each other: the socket calls
// (sockets.cpp) keep the event loop (loop.cpp) told of every socket they make,
// bind, connect, read or close, and both report errors as Winsock numbers
// (errors.cpp). Nothing outside platform/posix includes this.
#pragma once

namespace plat {
namespace posix {

// ---------------------------------------------------------------------------
// Errors (errors.cpp)
// ---------------------------------------------------------------------------

// The Winsock number for an errno value; a value without a Winsock
// counterpart is returned as it is.
int Translate(int err);
// Sets the error SockError reports: a Winsock number / an errno value.
void SetSockError(int wsaError);
void SetErrno(int err);

// ---------------------------------------------------------------------------
// Registrations (loop.cpp)
// ---------------------------------------------------------------------------

// What a socket is, as far as its events go.
enum Kind { K_UDP, K_FRESH, K_LISTEN, K_CONNECTING, K_CONNECTED };

// Makes the pipe that wakes the loop (NetStartup). False when it cannot.
bool StartLoop();
// A socket was just made (K_UDP, K_FRESH) or accepted (K_CONNECTED). It is
// not watched until SelectEvents registers it.
void NewSocket(int fd, Kind kind);
// The socket listens now (Listen): EV_ACCEPT may be reported.
void Listening(int fd);
// A connect was started (Connect). `failedErr` is the errno of a connect that
// failed at once (0 when it is in progress or done); the loop reports either
// outcome as EV_CONNECT.
void Connecting(int fd, int failedErr);
// The socket was read (Recv, RecvFrom) or accepted on (Accept): EV_READ or
// EV_ACCEPT may be reported again.
void Rearm(int fd);
// A send failed for want of buffer space: EV_WRITE is owed once there is some.
void WaitWritable(int fd);
// The hidden multicast receiver of a UDP socket (OpenMulticastUdp): its
// datagrams are reported as EV_READ of `fd`. -1 when it has none.
void SetCompanion(int fd, int companion);
int CompanionOf(int fd);
// The socket is being closed: it is forgotten, and its companion returned
// for closing too (-1 when none).
int DropSocket(int fd);

}  // namespace posix
}  // namespace plat
