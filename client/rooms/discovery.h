// Room discovery over UDP: the datagram receiver of the client's UDP socket,
// the answers for hosted rooms, the search passes and the SEARCH file, the
// presence announcement and the registration with the rendezvous server.
#pragma once

#include <cstddef>
#include <cstdint>

// Entered on EV_READ of g_my.UDPsock: reads one datagram and handles it.
void ReceiveDatagram();
// Handles one received datagram of `len` bytes from `srcIp` (numeric text)
// and `srcPort`. Malformed datagrams are dropped without touching any list.
void HandleDatagram(const char* data, int len, const char* srcIp, const char* srcPort);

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

// The SEARCH file: adds `address` (one line, at most 39 characters) unless a
// line equals it. False after its message when the file cannot be written.
bool AddToSearchFile(const char* address);

// Whether the trip of a "35" presence announcement is a registered friend;
// the friend list installs the check. Without it no announcement connects.
using FriendCheck = bool (*)(const char* trip);
void SetFriendCheck(FriendCheck check);
