// The client's three in-memory lists: rooms (with their member tables), the
// temporary rooms of the running search, and the connected users (one entry
// per TCP connection to another client). All are changed on the main thread.
//
// Each list keeps new entries at its head; lookups take the first match from
// the head. Text fields are bounded Shift-JIS copies.
#pragma once

#include <openssl/blowfish.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// Receive state of one connection (reassembly of the packet stream).
enum { RECV_BUF_SIZE = 5000 };
struct RecvState {
    bool lenPending;
    unsigned char recvBuf[RECV_BUF_SIZE];
    std::int32_t recvHeld;
    std::int32_t recvNeed;
};

struct CULNode;

struct MemberSlot {
    CULNode* user;  // null = slot free
    char cRIDb[15];
    plat::Socket sock;
};

enum { MAX_MEMBERS = 100, MAX_ROOMS = 10 };

struct RoomNode {
    char cRID[15];
    char cUID[4];
    plat::Socket sock;
    bool bHostme;
    bool bFriendChat;
    bool bUnOpen;
    char name[64];
    char maxuser[4];
    char curuser[4];
    char pass[16];
    MemberSlot members[MAX_MEMBERS];
    std::int32_t colR, colG, colB;
    RoomNode* next;
};

struct TempRoomNode {
    std::int32_t no;
    char cRIDt[15];
    char name[64];
    char maxuser[4];
    char curuser[4];
    char ip[41];
    char port[10];
    bool bPass;
    TempRoomNode* next;
};

// Purposes of a connection (CULNode::nType).
enum {
    CUL_ACCEPTED = 0,
    CUL_MEMBER = 1,
    CUL_SIMPLE_MESSAGE = 3,
    CUL_SIMPLE_MESSAGE_FILE = 4,
    CUL_FRIEND_REQUEST = 5,
    CUL_FRIEND = 6,
    CUL_FRIEND_CHAT = 7,
    CUL_SEARCH_JOIN = 8,
};

struct CULNode {
    std::int32_t nRIDa;
    char name[32];
    char trip[11];
    char ip[41];
    char port[12];
    plat::Socket sock;
    BF_KEY schedule;
    bool hasSchedule;  // set by the key exchange
    std::int32_t nType;
    char* pending;      // heap text a later step sends (types 3 and 4)
    std::int32_t pendingLen;  // including the terminator
    char cNote[256];
    RecvState recv;
    CULNode* next;
};

// ---------------------------------------------------------------------------
// Room list
// ---------------------------------------------------------------------------

extern RoomNode* g_roomHead;

// Copies `room` into a new head entry; the new entry, or nullptr.
RoomNode* InsertRoom(const RoomNode& room);
RoomNode* FindRoom(std::int32_t roomNo);
int RoomCount();
// Frees the number in the identifier table and deletes the entry.
bool DeleteRoom(std::int32_t roomNo);
bool DeleteRoomBySock(plat::Socket hostSock);
void FreeAllRooms();
bool RoomAcceptsEntries(std::int32_t roomNo);
bool RoomHasSpace(std::int32_t roomNo);
bool RoomHasPassword(std::int32_t roomNo);
bool CheckRoomPassword(std::int32_t roomNo, const char* pass);
bool MemberAtAddress(std::int32_t roomNo, const char* ip, const char* port);
// Host side: the lowest free slot in 1..maxuser-1 for the connection `sock`.
// Returns the slot index, -1 when the room is unknown or full.
int HostRoomAddUserData(std::int32_t roomNo, plat::Socket sock, const char* memberRoomNo);
// Entering client: fills slot 0 with the host's connection.
bool SetHostSlot(std::int32_t roomNo, plat::Socket sock, const char* hostRoomNo);
// Entering client, before connecting out: only `sock` and `cRIDb` of a slot.
bool SetSlotSocket(std::int32_t roomNo, int slot, plat::Socket sock, const char* memberRoomNo);
// Existing member: fills the named slot for a newcomer.
bool FillSlotFromNewcomer(std::int32_t roomNo, int slot, plat::Socket sock, const char* memberRoomNo);
// Frees the first occupied slot whose connection is `sock` in room `roomNo`;
// curuser - 1 and the member count refreshed. `slotOut` (optional) receives
// the slot index (0: the host left). False when no slot held the connection.
bool RemoveMember(plat::Socket sock, std::int32_t roomNo, int* slotOut = nullptr);
bool RoomName(std::int32_t roomNo, char* out, size_t size);
bool RoomColour(std::int32_t roomNo, std::int32_t* r, std::int32_t* g, std::int32_t* b);
bool SetRoomColour(std::int32_t roomNo, std::int32_t r, std::int32_t g, std::int32_t b);
// "%s/%s人" of curuser and maxuser.
bool MemberCountText(std::int32_t roomNo, char* out, size_t size);
// Refreshes the member-count button of the room's chat window.
void RefreshMemberCount(std::int32_t roomNo);
// Lines of the member menu (own entry first, then every occupied slot).
int MemberMenuLines(std::int32_t roomNo, char lines[][80], int maxLines);

// ---------------------------------------------------------------------------
// Temporary room list
// ---------------------------------------------------------------------------

extern TempRoomNode* g_tempRoomHead;

TempRoomNode* InsertTempRoom(const TempRoomNode& room);
int TempRoomCount();
bool TempRoomExists(const char* port, const char* cRIDt, const char* ip);
TempRoomNode* TempRoomByNo(std::int32_t no);
std::int32_t TempRoomHostNumber(std::int32_t no);
void FreeAllTempRooms();

// ---------------------------------------------------------------------------
// Connected-user list
// ---------------------------------------------------------------------------

extern CULNode* g_culHead;

CULNode* AddCUL(const char* port, const char* ip, plat::Socket sock, std::int32_t nType);
CULNode* FindCUL(plat::Socket sock);
// True while `node` is an entry of the list (member slots keep pointers to
// entries that a closing connection may already have taken away).
bool CULIsLive(const CULNode* node);
int CULCount();
std::int32_t CULType(plat::Socket sock);
bool SetCULNameTripPort(plat::Socket sock, const char* name, const char* trip, const char* port);
bool CULNameTrip(plat::Socket sock, char* name, size_t nameSize, char* trip, size_t tripSize);
bool CULAddress(plat::Socket sock, char* ip, size_t ipSize, char* port, size_t portSize);
// A copy of the connection's key schedule; false when it has none.
bool CULSchedule(plat::Socket sock, BF_KEY* out);
bool AddressIsConnected(const char* ip, const char* port);
bool SetFriendTrip(plat::Socket sock, const char* trip);
bool MarkFriendConnection(plat::Socket sock);
plat::Socket FriendSocketByTrip(const char* trip, char* nameOut = nullptr, size_t nameSize = 0);
bool SetSearchJoinNote(plat::Socket sock, const char* ip, const char* roomNo);
bool SearchJoinPending(const char* roomNo, const char* ip);
bool SetPendingText(plat::Socket sock, const char* text);
bool SetPendingNumber(plat::Socket sock, std::int32_t n);
// The pending text as an integer (-1 when none); the text is freed.
std::int32_t TakePendingNumber(plat::Socket sock);
// Deletes the entry of `sock`: its nRIDa, and "%s(%s)" of name and trip in
// `label`; -1 when there is none.
std::int32_t DeleteCULNodeFromSock(plat::Socket sock, char* label, size_t labelSize);
// Deletes every entry serving room `roomNo`, closing their sockets gracefully
// when `close` is set.
void DeleteCULOfRoom(std::int32_t roomNo, bool close);
void FreeAllCUL();
// The lines of the connection chooser of the simple-message sender: "%d: %s(%s)"
// of socket, name and trip for every entry not made for a simple message, a
// simple-message file or a friend request.
void CULChooserLines(std::vector<std::string>* out);

// Cuts the trip out of a "%s(%s)" label: after the last "(" up to ")".
void TripFromLabel(const char* label, char* trip, size_t size);
// Fixed-width numbers of the file-offer strings: 5 and 3 digits, zero-filled.
void Pad5(char* out, size_t size, const char* digits);
void Pad3(char* out, size_t size, const char* digits);
