// The friend requests this account sent and that are not answered yet.
//
// A friend record "33" arrives on a connection that the other side opened, so
// without a memory of what was asked anybody could connect and make itself a
// friend. The requester therefore notes the trip of every member it sends a
// request to, in "request.qrf" of the account folder (one trip per line, the
// newest last, at most kMaxFriendRequests; older ones fall out), and takes a
// "33" only from a trip on that list or one already in the friend list. The
// note outlives a restart, so a request accepted days later still works.
#pragma once

#include <string>

enum { kMaxFriendRequests = 64 };

// The list's path in the account folder; empty when no account is open.
std::string FriendRequestPath();

// Notes that a friend request went to `trip` (10 characters of the trip
// alphabet; anything else is not noted). True when it is on the list.
bool NoteFriendRequest(const char* trip);
// True when a request to `trip` was noted and not yet answered.
bool FriendRequestSent(const char* trip);
// The request to `trip` was answered (the friendship is made): its note goes.
void ForgetFriendRequest(const char* trip);
