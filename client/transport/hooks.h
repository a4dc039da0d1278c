// What transport reports to the layers above it. Transport knows nothing of
// rooms, transfers or friends: start-up (app/wiring.cpp) registers these
// functions once, and transport calls them on the main thread. A hook left
// null is not called.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct TransportHooks {
    // A datagram of `len` bytes arrived on the UDP socket from `srcIp`
    // (numeric text) and `srcPort`.
    void (*datagramReceived)(const char* data, int len, const char* srcIp, const char* srcPort);

    // The opening side of chat connection `sock` has finished the name
    // exchange ("09" received): the peer's name, trip and chat port are in its
    // entry, and the connection now does what its purpose (nType) says.
    // Returns true when the step ended the connection and its entry.
    bool (*connectionNamed)(plat::Socket sock);

    // Chat connection `sock` has ended (the peer closed it, or this side
    // closed it as if the peer had). Its entry is already gone; `roomNo` and
    // `label` ("name(trip)") are what the entry held.
    void (*connectionClosed)(plat::Socket sock, std::int32_t roomNo, const char* label);

    // An outgoing chat connection of purpose `nType` (CULNode::nType) was
    // refused or timed out. Returns true when that is nothing to tell the
    // user; otherwise (and when null) transport shows the connect failure.
    bool (*quietRefusal)(std::int32_t nType);

    // An outgoing chat connection could not be made; its entry is gone and
    // the socket closed.
    void (*connectFailed)(plat::Socket sock);

    // The connect event of an outgoing file connection: `error` 0 when it is
    // up. The hook owns the socket from here (a failed one too).
    void (*fileConnected)(plat::Socket sock, int error);

    // A connection from `ip` was accepted on the file port. Returns false
    // when it is not kept (transport then closes it).
    bool (*fileAccepted)(plat::Socket sock, const char* ip);

    // Bytes (or the end) are waiting on an accepted file connection.
    void (*fileReadable)(plat::Socket sock);
};

// Installs the hooks (start-up, and test fixtures).
void SetTransportHooks(const TransportHooks& hooks);
// The installed hooks.
const TransportHooks& TransportHooksInUse();
