// The rooms' two in-memory lists: rooms (with their member tables) and the
// temporary rooms of the running search. Member slots point into the
// connection table of transport (transport/connections.h). All are changed on
// the main thread.
//
// Each list keeps new entries at its head; lookups take the first match from
// the head. Text fields are bounded Shift-JIS copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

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

// ---------------------------------------------------------------------------
// Room list
// ---------------------------------------------------------------------------

extern RoomNode* g_roomHead;

// Copies `room` into a new head entry; the new entry, or nullptr.
RoomNode* InsertRoom(const RoomNode& room);
RoomNode* FindRoom(std::int32_t roomNo);
// The member limit of a room as a usable slot bound (0..100).
int RoomSlotLimit(const RoomNode* room);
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
// Tells the front-end the member count of room `roomNo` (RoomMembersChanged)
// while the room's chat window is open. The slot changes above tell it
// themselves; the room's owner calls it when the window opens.
void RefreshMemberCount(std::int32_t roomNo);
bool RoomName(std::int32_t roomNo, char* out, size_t size);
bool RoomColour(std::int32_t roomNo, std::int32_t* r, std::int32_t* g, std::int32_t* b);
bool SetRoomColour(std::int32_t roomNo, std::int32_t r, std::int32_t g, std::int32_t b);
// "%s/%s人" of curuser and maxuser.
bool MemberCountText(std::int32_t roomNo, char* out, size_t size);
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

