// Chat lines and membership inside a room: "12" chat text, "14" arrivals, and
// departures when a member's connection closes.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Sends `text` (`len` bytes) as "12" to every member of room `roomNo`.
// Returns the number of packets sent.
int SendChatStrings(std::int32_t roomNo, const char* text, int len);

// "12": writes the chat line into the room's log.
bool RecvChatStrings(const char* body, int bodyLen, plat::Socket sock);
// "14": a newcomer announces itself; fills its slot and logs the arrival.
bool ClientToClientAddRoom(const char* body, int bodyLen, plat::Socket sock);

// The chat connection `sock`, which served room `roomNo`, has closed; `label`
// is the peer's "%s(%s)" name and trip. Frees the member's slot in the room,
// refreshes the member count and writes the departure to the room's log
// (and the host's departure notice when the slot was the host's).
void ReportMemberLeft(std::int32_t roomNo, const char* label, plat::Socket sock);
