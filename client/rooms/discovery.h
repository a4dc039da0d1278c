// Room discovery over UDP: the datagram handlers, the answers for hosted rooms, the search passes and the SEARCH file, the
// presence announcement and the registration with the rendezvous server.
#pragma once

#include <cstddef>
#include <cstdint>

// Handlers of the datagram kinds a client answers, in the form of the
// client's datagram table (app/wiring.cpp): `data` holds the `len` bytes of
// one datagram from `srcIp` (numeric text) and `srcPort`. Malformed
// datagrams are dropped without touching any list.
void OnSearchDatagram(const char* data, int len, const char* srcIp, const char* srcPort);    // "01"
void OnRoomDatagram(const char* data, int len, const char* srcIp, const char* srcPort);      // "03"
void OnProbeDatagram(const char* data, int len, const char* srcIp, const char* srcPort);     // "23"
void OnAddressDatagram(const char* data, int len, const char* srcIp, const char* srcPort);   // "24"
void OnPresenceDatagram(const char* data, int len, const char* srcIp, const char* srcPort);  // "35"
void OnJoinDatagram(const char* data, int len, const char* srcIp, const char* srcPort);      // "43"

// Answers "01" from `address`: one "03" per room hosted here (friend-chat
// rooms are never announced). Returns the number of answers sent.
int SerchHostMe_SendData(const char* address);

// The presence announcement: "35" three times to the multicast group, then
// "27" three times to the server when one is set (30 ms apart).
void AnnouncePresence();
// The registration with the rendezvous server: "22" `times` times back to
// back (3 after entering, 1 on every tick of the 60-second timer). Nothing is
// sent while the server address is "0.0.0.0" or empty.
void RegisterWithServer(int times);
// True when a rendezvous server is configured.
bool ServerConfigured();

// The host of room `roomId` answered our "43" (its "44" came): the repeats
// of that "43" still waiting are dropped, so that they cannot start a second
// entry after the first one was settled.
void JoinAnswered(const char* roomId);
// The action of TIMER_JOIN_REPEAT: sends the next repeat of each waiting
// "43" and stops the timer when none is left.
void JoinRepeatTick();

// The SEARCH file: adds `address` (one line, at most 39 characters) unless a
// line equals it. False after its message when the file cannot be written.
bool AddToSearchFile(const char* address);

// Whether the trip of a "35" presence announcement is a registered friend;
// app/wiring.cpp installs the friend list's check. Without it no
// announcement connects.
using FriendCheck = bool (*)(const char* trip);
void SetFriendCheck(FriendCheck check);
