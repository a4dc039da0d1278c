// The room handshake on chat connections, after the name exchange: the room
// information, the entry request and its answer, the member list, and the
// newcomer's connections to the other members.
//
// Packet handlers have the dispatch-table form: `body` holds `bodyLen` bytes
// and a NUL after them; the result is true when the connection and its entry
// are gone.
#pragma once

#include "platform/platform.h"

// The named hook (transport/hooks.h): what an opening connection does once
// the names are exchanged, by its purpose: room information to a joiner (8),
// the entry request of a friend chat (7), the steps that other purposes
// install (3 to 6); then member connections are attached to their slots.
// True when the connection and its entry are gone.
bool OnConnectionNamed(plat::Socket sock);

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
// exchanged; app/wiring.cpp registers the steps of the simple messages and
// friends. The result is true when the connection and its entry are gone.
using NameExchangeStep = bool (*)(plat::Socket sock);
void SetNameExchangeStep(int nType, NameExchangeStep step);
