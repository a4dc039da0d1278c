// Every packet type handled on the client's TCP connections, with its handler.
// A type that is not listed for its port is dropped without a word.
//
// Handlers share one signature (packet.h): the NUL-terminated body, its length
// and the socket; they return true when they ended the connection. A handler
// with another signature is adapted by a small lambda in its row.
#include "rooms/handshake.h"
#include "rooms/membership.h"
#include "transport/keys.h"
#include "transport/packet.h"

const PacketRoute kPacketRoutes[] = {
    // Chat connections.
    {PORT_CHAT, "04", PACKET_04},  // the peer's connection public key
    {PORT_CHAT, "05", PACKET_05},  // the session key, encrypted for us
    {PORT_CHAT, "06", RoomInResponse},              // entry request (host)
    {PORT_CHAT, "07", recvRequestResponse},         // answer to the entry request (joiner)
    {PORT_CHAT, "08", recvNameAndTrip},             // name exchange (accepting side)
    {PORT_CHAT, "09", recvNameAndTripSendRequest},  // name exchange answer (opening side)
    {PORT_CHAT, "10", sendAllRoomUsers},            // member list request (host)
    {PORT_CHAT, "11", AddNewOtherClient},           // one member of the list (joiner)
    {PORT_CHAT, "12", RecvChatStrings},             // chat text
    {PORT_CHAT, "14", ClientToClientAddRoom},       // a newcomer announces itself
    {PORT_CHAT, "44", RecvRoomInfo},                // room information (joiner)

    // File connections (accepted on the file port): "31", the data request of
    // a receiver, joins the transfer engine when it is built.
};

const int kPacketRouteCount = (int)(sizeof kPacketRoutes / sizeof kPacketRoutes[0]);
