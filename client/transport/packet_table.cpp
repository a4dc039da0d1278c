// Every packet type handled on the client's TCP connections, with its handler.
// A type that is not listed for its port is dropped without a word.
//
// Handlers share one signature (packet.h): the NUL-terminated body, its length
// and the socket; they return true when they ended the connection. A handler
// with another signature is adapted by a small lambda in its row.
#include "transport/keys.h"
#include "transport/packet.h"

const PacketRoute kPacketRoutes[] = {
    // Chat connections.
    {PORT_CHAT, "04", PACKET_04},  // the peer's connection public key
    {PORT_CHAT, "05", PACKET_05},  // the session key, encrypted for us

    // File connections (accepted on the file port): "31", the data request of
    // a receiver, joins the transfer engine when it is built.
};

const int kPacketRouteCount = (int)(sizeof kPacketRoutes / sizeof kPacketRoutes[0]);
