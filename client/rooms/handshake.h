// The room handshake on chat connections: the name exchange that follows the
// key exchange, the room information, the entry request and its answer, the
// member list, and the newcomer's connections to the other members.
//
// Packet handlers have the dispatch-table form: `body` holds `bodyLen` bytes
// and a NUL after them; the result is true when the connection and its entry
// are gone.
#pragma once

#include "platform/platform.h"

// Opening side, once the connection is keyed: sends "08" (own name, trip and
// chat port) and so starts the name exchange.
void sendNameAndTrip(plat::Socket sock);

// "08", accepting side: stores the peer's name, trip and port, answers "09".
bool recvNameAndTrip(const char* body, int bodyLen, plat::Socket sock);
// "09", opening side: stores the peer's name, trip and port, then acts by the
// purpose of the connection (8: room information to a joiner; 7: entry
// request; other purposes through their hooks) and attaches member
// connections to their slots.
bool recvNameAndTripSendRequest(const char* body, int bodyLen, plat::Socket sock);
// "44", joiner: makes the entering room entry and sends the entry request.
bool RecvRoomInfo(const char* body, int bodyLen, plat::Socket sock);
// "06", host: checks the entry request and answers "07".
bool RoomInResponse(const char* body, int bodyLen, plat::Socket sock);
// "07", joiner: opens the room on "OK", or shows the refusal and ends the
// connection.
bool recvRequestResponse(const char* body, int bodyLen, plat::Socket sock);
// "10", host: sends "11" for itself and every other member.
bool sendAllRoomUsers(const char* body, int bodyLen, plat::Socket sock);
// "11", joiner: takes the host's slot or connects to the member.
bool AddNewOtherClient(const char* body, int bodyLen, plat::Socket sock);

// Host: sends "44" for the room asked for by the "43" of connection `sock`.
// False when there is no entry or no room, or the send failed.
bool SendRoomInfoToNewClient(plat::Socket sock);
// Joiner: asks the password of a locked room, then sends "06". True when the
// user cancelled and the connection and the room entry are gone.
bool sendRoomInRequest(plat::Socket sock);
// Joiner: attaches connection `sock` to every slot that waits for it and
// announces this client to the member with "14".
void ClientRoomHonnAddUserData(plat::Socket sock);

// What a connection of purpose `nType` (3 to 6) does once the names are
// exchanged; the simple-message and friend code install these. The result is
// true when the connection and its entry are gone.
using NameExchangeStep = bool (*)(plat::Socket sock);
void SetNameExchangeStep(int nType, NameExchangeStep step);
