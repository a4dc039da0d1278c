// The client's sockets: the UDP socket (multicast and server datagrams), the
// chat and file listening sockets, outgoing connections and the graceful
// close. Their events are routed by transport/router.h; these calls never
// touch the connection table.
//
// Every socket reports on one of three channels (base/constants.h): MSG_UDP for the
// UDP socket, MSG_TCP for the chat listening socket and chat connections,
// MSG_TCP_FILE for the file listening socket and file connections.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Opens g_my.UDPsock bound to (ip, 51256), joined to the multicast group, and
// fills g_my.udpBindAddr and g_my.mcastAddr. False (after its message) when a
// step fails; the socket is closed then.
bool UDPOpen(const char* ip);

// Open g_my.TCPlistenSo / g_my.TCPlistenSoFile listening on (ip, port), port
// as decimal text. False (after the short error form) when a step fails.
bool TCPListen(const char* ip, const char* port);
bool TCPListenFile(const char* ip, const char* port);

// Accept one connection on the chat / file listening socket. On success the
// new socket is registered for its events and the peer's numeric address (up
// to 40 characters) and port (up to 9) are copied out. False when nothing was
// waiting (silently) or after the failure's message.
bool TCPAccept(plat::Socket* sock, char* ip, size_t ipSize, char* port, size_t portSize);
bool TCPAcceptFile(plat::Socket* sock, char* ip, size_t ipSize, char* port, size_t portSize);
// True when the last accept found nothing waiting (a spurious accept event).
bool AcceptWouldBlock();

// Start a connection to (address, port) as text; the result arrives as
// EV_CONNECT on MSG_TCP / MSG_TCP_FILE. Returns the socket, or 0 after the
// failure's message.
plat::Socket MyConnect(const char* address, const char* port);
plat::Socket MyConnectFile(const char* address, const char* port);

// Send `text` (without its terminator) as one datagram to the multicast group
// / to `address` at port 51256. Return the sendto result (-1 on failure).
int SendMulticast(const char* text);
int SendDatagram(const char* text, const char* address);

// Shuts the sending side, drains what is waiting, shuts both sides and closes.
void GracefullyCloseSocket(plat::Socket s);

// Entered on EV_READ of g_my.UDPsock: reads one datagram and hands it to the
// datagram hook (transport/hooks.h). Receive failures are reported here.
void ReceiveDatagram();
