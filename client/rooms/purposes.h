// What the connections that rooms open are for: the purposes rooms give an
// entry of the connection table (CULNode::nType, transport/connections.h), and
// the table look-ups that go by them. The purposes of messages are in
// messages/purposes.h; every purpose has its own number, and 0 is transport's
// CUL_ACCEPTED (accepted, purpose not known yet).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

constexpr std::int32_t CUL_MEMBER = 1;       // to a member of a room (a newcomer's to each member)
constexpr std::int32_t CUL_FRIEND = 6;       // to a friend: the on-line check
constexpr std::int32_t CUL_FRIEND_CHAT = 7;  // to a friend invited to a friend chat: the entry follows
constexpr std::int32_t CUL_SEARCH_JOIN = 8;  // a host to a joiner that asked through the search

// Sets the trip of a friend connection; false when `sock` is not one.
bool SetFriendTrip(plat::Socket sock, const char* trip);
// The connection `sock` is a friend connection from now on.
bool MarkFriendConnection(plat::Socket sock);
// The first friend connection with `trip` (its name copied to `nameOut`), or
// plat::kNoSocket.
plat::Socket FriendSocketByTrip(const char* trip, char* nameOut = nullptr, size_t nameSize = 0);
// Notes the joiner's address and the room it asked for on a search-join
// connection; false when `sock` is not one.
bool SetSearchJoinNote(plat::Socket sock, const char* ip, const char* roomNo);
// True while a search-join connection to `ip` for room `roomNo` exists.
bool SearchJoinPending(const char* roomNo, const char* ip);

// Transport's quiet-refusal hook: true when a connection of purpose `nType`
// that was refused or timed out is nothing to tell the user (a friend or a
// joiner that is not there).
bool RefusalIsQuiet(std::int32_t nType);
