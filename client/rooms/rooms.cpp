// The room list: one entry for every room this client hosts, has joined or is
// entering, each with its table of member slots. A change of the members is
// told to the front-end as one event, the room's member count.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/chatslots.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "base/uniqueid.h"
#include "base/memtrip.h"
#include "base/boundedcopy.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "transport/connections.h"

// InsertRoom pushes at the head, so FindRoom returns the newest room with a given number.
RoomNode* g_roomHead = nullptr;

namespace {

// Non-numeric text gives 0.
int ToInt(const char* text) { return (int)strtol(text, nullptr, 10); }

int MaxUsers(const RoomNode* r) { return RoomSlotLimit(r); }

void AddToCount(RoomNode* r, int delta) {
    int n = ToInt(r->curuser) + delta;
    if (n < 0) n = 0;
    // curuser is 4 bytes, so the count is kept in 0..999. For example, "0" with delta -1 stays
    // "0".
    snprintf(r->curuser, sizeof r->curuser, "%d", n > 999 ? 999 : n);
}

// Unlinks `victim` (found by walking from the head) and frees it.
void Unlink(RoomNode* victim) {
    // Walks the links by pointer, so removing the head needs no special case; callers pass nodes
    // found in the list.
    RoomNode** link = &g_roomHead;
    while (*link && *link != victim) link = &(*link)->next;
    if (*link) *link = victim->next;
    delete victim;
}

// Fills slot `i` with the connection `sock` (its connected-user entry serves
// the room from now on) and counts the member.
bool FillSlot(RoomNode* r, std::int32_t roomNo, int i, plat::Socket sock, const char* memberRoomNo) {
    CULNode* user = FindCUL(sock);
    // Without a connection entry, the slot and the count stay unchanged.
    if (!user) return false;
    MemberSlot& s = r->members[i];
    s.user = user;
    // Binds the connection to this room. RecvChatStrings checks nRIDa, and ClientToClientAddRoom
    // requires it to be 0.
    user->nRIDa = roomNo;
    s.sock = sock;
    CopyField(s.cRIDb, memberRoomNo, 14);
    // The count is raised before the refresh, so the front-end sees the new value.
    AddToCount(r, 1);
    RefreshMemberCount(roomNo);
    return true;
}

}  // namespace

int RoomSlotLimit(const RoomNode* r) {
    // For example, "150" gives 100 and "abc" gives 0, so slot loops then run no times.
    int n = ToInt(r->maxuser);
    if (n < 0) n = 0;
    if (n > MAX_MEMBERS) n = MAX_MEMBERS;
    return n;
}

RoomNode* InsertRoom(const RoomNode& room) {
    // Copies the whole node, member table included; next is overwritten at once.
    RoomNode* n = new (std::nothrow) RoomNode(room);
    if (!n) return nullptr;
    n->next = g_roomHead;
    g_roomHead = n;
    return n;
}

RoomNode* FindRoom(std::int32_t roomNo) {
    for (RoomNode* r = g_roomHead; r; r = r->next)
        if (ToInt(r->cRID) == roomNo) return r;
    return nullptr;
}

int RoomCount() {
    int n = 0;
    for (RoomNode* r = g_roomHead; r; r = r->next) ++n;
    return n;
}

bool DeleteRoom(std::int32_t roomNo) {
    RoomNode* r = FindRoom(roomNo);
    if (!r) return false;
    // The number goes back to the identifier table before the node is freed.
    FreeUniqueID(ToInt(r->cRID));
    Unlink(r);
    return true;
}

bool DeleteRoomBySock(plat::Socket hostSock) {
    // Rooms created here have no host connection (0): never match those.
    if (hostSock == plat::kNoSocket) return false;
    for (RoomNode* r = g_roomHead; r; r = r->next) {
        if (r->sock == hostSock) {
            FreeUniqueID(ToInt(r->cRID));
            Unlink(r);
            return true;
        }
    }
    return false;
}

void FreeAllRooms() {
    while (g_roomHead) {
        RoomNode* next = g_roomHead->next;
        // Only room nodes and their numbers are freed; the connection entries that slots point to
        // stay.
        FreeUniqueID(ToInt(g_roomHead->cRID));
        delete g_roomHead;
        g_roomHead = next;
    }
}

bool RoomAcceptsEntries(std::int32_t roomNo) {
    RoomNode* r = FindRoom(roomNo);
    // Only rooms hosted here or friend chats take entry requests.
    return r && (r->bHostme || r->bFriendChat);
}

bool RoomHasSpace(std::int32_t roomNo) {
    RoomNode* r = FindRoom(roomNo);
    // Compares the raw texts, not clamped by RoomSlotLimit.
    return r && ToInt(r->curuser) < ToInt(r->maxuser);
}

bool RoomHasPassword(std::int32_t roomNo) {
    RoomNode* r = FindRoom(roomNo);
    return r && r->pass[0] != '\0';
}

bool CheckRoomPassword(std::int32_t roomNo, const char* pass) {
    RoomNode* r = FindRoom(roomNo);
    // An exact match; an empty password matches a room without one.
    return r && pass && strcmp(r->pass, pass) == 0;
}

bool MemberAtAddress(std::int32_t roomNo, const char* ip, const char* port) {
    RoomNode* r = FindRoom(roomNo);
    if (!r || !ip || !port) return false;
    int max = MaxUsers(r);
    for (int i = 0; i < max; ++i) {
        const CULNode* u = r->members[i].user;
        // Entries that are being taken down are skipped; the address is compared over 40 bytes and
        // the port over 9.
        if (u && CULIsLive(u) && strncmp(u->ip, ip, 40) == 0 && strncmp(u->port, port, 9) == 0) return true;
    }
    return false;
}

int HostRoomAddUserData(std::int32_t roomNo, plat::Socket sock, const char* memberRoomNo) {
    RoomNode* r = FindRoom(roomNo);
    if (!r) return -1;
    int max = MaxUsers(r);
    // Slot 0 is the host's. For example, with maxuser "4" and slots 1 and 2 taken, slot 3 is
    // filled. A failed fill returns -1 without trying later slots.
    for (int i = 1; i < max; ++i) {
        if (r->members[i].user) continue;
        return FillSlot(r, roomNo, i, sock, memberRoomNo) ? i : -1;
    }
    return -1;
}

bool SetHostSlot(std::int32_t roomNo, plat::Socket sock, const char* hostRoomNo) {
    RoomNode* r = FindRoom(roomNo);
    // An occupied host slot is never replaced.
    if (!r || MaxUsers(r) < 1 || r->members[0].user) return false;
    return FillSlot(r, roomNo, 0, sock, hostRoomNo);
}

bool SetSlotSocket(std::int32_t roomNo, int slot, plat::Socket sock, const char* memberRoomNo) {
    RoomNode* r = FindRoom(roomNo);
    if (!r || slot < 0 || slot >= MaxUsers(r)) return false;
    // user stays null, so the slot still counts as free and the member count is unchanged until a
    // fill.
    r->members[slot].sock = sock;
    CopyField(r->members[slot].cRIDb, memberRoomNo, 14);
    return true;
}

bool FillSlotFromNewcomer(std::int32_t roomNo, int slot, plat::Socket sock,
                          const char* memberRoomNo) {
    RoomNode* r = FindRoom(roomNo);
    // A slot beyond the room's size, or one that a member already holds, is
    // not the newcomer's.
    if (!r || slot < 0 || slot >= MaxUsers(r) || r->members[slot].user) return false;
    return FillSlot(r, roomNo, slot, sock, memberRoomNo);
}

bool RemoveMember(plat::Socket sock, std::int32_t roomNo, int* slotOut) {
    RoomNode* r = FindRoom(roomNo);
    if (!r) return false;
    int max = MaxUsers(r);
    for (int i = 0; i < max; ++i) {
        MemberSlot& s = r->members[i];
        if (!s.user || s.sock != sock) continue;
        // The count drops and is reported before the slot is cleared; the refresh reads only
        // curuser.
        AddToCount(r, -1);
        RefreshMemberCount(roomNo);
        s.user = nullptr;
        s.sock = plat::kNoSocket;
        s.cRIDb[0] = '\0';
        // Lets the caller tell that the host (0) left.
        if (slotOut) *slotOut = i;
        return true;
    }
    return false;
}

void RefreshMemberCount(std::int32_t roomNo) {
    RoomNode* r = FindRoom(roomNo);
    // Nothing is told while the room's window is closed.
    if (!r || !ChatWindowOfRoom(roomNo) || !g_frontend) return;
    g_frontend->RoomMembersChanged(roomNo, std::atoi(r->curuser), std::atoi(r->maxuser));
}

bool RoomName(std::int32_t roomNo, char* out, size_t size) {
    RoomNode* r = FindRoom(roomNo);
    if (!r) return false;
    CopyBounded(out, size, r->name, 63);
    return true;
}

bool RoomColour(std::int32_t roomNo, std::int32_t* red, std::int32_t* green, std::int32_t* blue) {
    RoomNode* r = FindRoom(roomNo);
    if (!r) return false;
    if (red) *red = r->colR;
    if (green) *green = r->colG;
    if (blue) *blue = r->colB;
    return true;
}

bool SetRoomColour(std::int32_t roomNo, std::int32_t red, std::int32_t green, std::int32_t blue) {
    RoomNode* r = FindRoom(roomNo);
    if (!r) return false;
    r->colR = red;
    r->colG = green;
    r->colB = blue;
    return true;
}

bool MemberCountText(std::int32_t roomNo, char* out, size_t size) {
    RoomNode* r = FindRoom(roomNo);
    if (!r || !out || size == 0) return false;
    // For example, "3/10人".
    snprintf(out, size, "%s/%s人", r->curuser, r->maxuser);
    return true;
}

int MemberMenuLines(std::int32_t roomNo, char lines[][80], int maxLines) {
    RoomNode* r = FindRoom(roomNo);
    if (!r || maxLines <= 0) return 0;
    int count = 0;
    char trip[21];
    DecryptTrip(trip);
    // The own line comes first, marked [*] when this client is the host.
    snprintf(lines[count++], 80, r->bHostme ? "%s ( %s )[*]" : "%s ( %s )", g_my.name, trip);

    // The own entry is excluded. The loop stops once that many occupied slots are listed, or when
    // the slots or lines run out.
    int wanted = ToInt(r->curuser) - 1;
    int max = MaxUsers(r);
    int listed = 0;
    for (int i = 0; listed < wanted && i < max && count < maxLines; ++i) {
        const CULNode* u = r->members[i].user;
        if (!u) continue;
        // A dying entry is still listed, with an empty name and trip, so the line count stays the
        // same.
        if (!CULIsLive(u)) u = nullptr;  // its connection is being taken down
        // Slot 0, the host, is marked [*].
        snprintf(lines[count++], 80, i == 0 ? "%s( %s )[*]" : "%s( %s )", u ? u->name : "",
                 u ? u->trip : "");
        ++listed;
    }
    return count;
}
