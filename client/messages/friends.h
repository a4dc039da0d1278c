// Friends: the friend list "friend.qrf" of the account, the key swap that
// makes a friendship ("33"/"34"), the identity check of a friend that comes
// on line ("36"/"39"/"40") and the invitation to a two-person friend chat
// ("37").
//
// "friend.qrf" (text file in the account folder): one record of exactly 7
// lines per friend, in the order the friendships were made: the name (at most
// 31 bytes), the trip (10 characters), the friend's RSA public key block (5
// lines). A trip occurs at most once. Everything a peer sends is checked
// before it is stored, so the file only ever holds whole records.
//
// Packet handlers have the dispatch-table form: `body` holds `bodyLen` bytes
// and a NUL after them; the result is true when the connection and its entry
// are gone. Malformed packets are reported and dropped with their connection;
// the friend list is never touched by them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "identity/trip.h"
#include "platform/platform.h"

// One record of the friend list.
struct FriendRecord {
    std::string name;  // without its line end
    std::string trip;
    std::string key;   // the 5 key lines, each with its "\n"
};

// The friend list's path in the account folder; empty when no account is open.
std::string FriendListPath();

// Reads every whole record of the friend list into `out` (a missing file is
// created empty). False after its message when the file cannot be opened.
bool ReadFriendList(std::vector<FriendRecord>* out);

// True when a record's second line is exactly `trip` (a name line equal to
// the trip does not count). A missing file is created empty; false after its
// message when it cannot be opened.
bool FriendTripFind(const char* trip);

// Appends a record when no record has `trip` yet. The fields must already be
// checked (CheckFriendFields). 1 appended, 0 the trip was there already, -1
// the file could not be written (after its message).
int AddFriendRecord(const char* name, const char* trip, const char* key);

// Removes the friend with `trip`: the other records are written to
// "temp.qrf", which then replaces "friend.qrf" in one step. When anything
// fails the old list stays as it was (after the message). An existing friend
// connection is not closed. True when the list was rewritten.
bool DeleteFriend(const char* trip);

// The checks of what a peer sends for a friend record: a name of 1 to 31
// bytes without control characters (no line break), a trip of exactly 10
// characters of the trip alphabet (TripTextOk, identity/trip.h), and a key
// text that is exactly one RSA public key block of 5 lines that parses.
bool FriendNameOk(const char* name, size_t len);
bool FriendKeyOk(const char* key, size_t len);

// One row of the friend tree: "%s (%s)" of name and trip under
// "　オンライン" or "　オフライン". On-line rows take the name from the checked
// friend connection, off-line rows the name from the file.
struct FriendTreeRow {
    std::string name;
    std::string trip;
    bool online;
};
// The rows in the order of the file. False when the list cannot be read.
bool FriendTreeRows(std::vector<FriendTreeRow>* out);

// A checked friend connection with `trip` (one that passed the identity
// check, from either side); its socket, or 0. `nameOut` (32 bytes) receives
// the name of the connection.
plat::Socket CheckedFriendSocket(const char* trip, char* nameOut = nullptr);
// True while connection `sock` is a checked friend connection.
bool IsCheckedFriendConnection(plat::Socket sock);

// --- the steps after the name exchange (registered by app/wiring.cpp) ---

// Type 5, the accepter of a friend request: sends "33" with the own name,
// trip and public key block. False after its message; the caller ends the
// connection.
bool StartAddFriend(plat::Socket sock);
// Type 6, the connector to a friend that came on line: sends "36" with the
// own trip.
bool SendFriendInTCP(plat::Socket sock);

// The name-exchange steps of types 5 and 6: StartAddFriend and
// SendFriendInTCP; on failure the connection is closed. True when the
// connection and its entry are gone.
bool StepFriendRequest(plat::Socket sock);
bool StepFriendOnline(plat::Socket sock);
// The friend check of the presence announcement: whether `trip` is a
// well-formed trip of a listed friend.
bool FriendCheckOfPresence(const char* trip);

// A chat connection ended: its friend state is forgotten, and the friend tree
// refreshed when it was a checked friend connection.
void FriendConnectionEnded(plat::Socket sock);

// --- packet handlers -------------------------------------------------------

bool RecvFriendData(const char* body, int bodyLen, plat::Socket sock);      // "33"
bool RecvFriendDataEnd(const char* body, int bodyLen, plat::Socket sock);   // "34"
bool RecvFriendRes(const char* body, int bodyLen, plat::Socket sock);       // "36"
bool RecvFriendPlaEnc(const char* body, int bodyLen, plat::Socket sock);    // "39"
bool RecvFriendCheckOk(const char* body, int bodyLen, plat::Socket sock);   // "40"
bool RecvFriendChatCharm(const char* body, int bodyLen, plat::Socket sock); // "37"

// --- friend chat -------------------------------------------------------------

// Sends "37" (room number, room name) on the checked friend connection of
// `trip`. "相手がオフラインです。" when there is none. True when sent.
bool SendCharmFriend(const char* trip, std::int32_t roomNo, const char* roomName);
// Opens a two-person friend-chat room named `label` ("name (trip)" of the
// tree), its chat window, and invites the friend with `trip`. With all chat
// windows in use it says so and does nothing. The room number, or -1.
std::int32_t StartFriendChat(const char* trip, const char* label);
