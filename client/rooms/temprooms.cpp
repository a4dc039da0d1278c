// The temporary room list: the rooms found by the running room search.
#include <cstdlib>
#include <cstring>
#include <new>

#include "rooms/lists.h"

// The head of a singly linked list; each insert puts the new node at the front, so the newest row
// comes first.
TempRoomNode* g_tempRoomHead = nullptr;

TempRoomNode* InsertTempRoom(const TempRoomNode& room) {
    // The node is a copy made with nothrow; if allocation fails, null is returned and the list is
    // unchanged.
    TempRoomNode* n = new (std::nothrow) TempRoomNode(room);
    if (!n) return nullptr;
    n->next = g_tempRoomHead;
    g_tempRoomHead = n;
    return n;
}

int TempRoomCount() {
    int n = 0;
    for (TempRoomNode* t = g_tempRoomHead; t; t = t->next) ++n;
    return n;
}

bool TempRoomExists(const char* port, const char* cRIDt, const char* ip) {
    // A row matches on host room number, address and port (at most 14, 40 and 9 bytes); any null
    // argument gives false.
    if (!port || !cRIDt || !ip) return false;
    for (TempRoomNode* t = g_tempRoomHead; t; t = t->next) {
        if (strncmp(t->cRIDt, cRIDt, 14) == 0 && strncmp(t->ip, ip, 40) == 0 &&
            strncmp(t->port, port, 9) == 0)
            return true;
    }
    return false;
}

TempRoomNode* TempRoomByNo(std::int32_t no) {
    for (TempRoomNode* t = g_tempRoomHead; t; t = t->next)
        if (t->no == no) return t;
    return nullptr;
}

std::int32_t TempRoomHostNumber(std::int32_t no) {
    TempRoomNode* t = TempRoomByNo(no);
    // The host's room number is parsed from cRIDt; -1 means there is no row with that number.
    return t ? (std::int32_t)strtol(t->cRIDt, nullptr, 10) : -1;
}

void FreeAllTempRooms() {
    // Every node is freed and the head ends up null, so the count is 0 afterwards.
    while (g_tempRoomHead) {
        TempRoomNode* next = g_tempRoomHead->next;
        delete g_tempRoomHead;
        g_tempRoomHead = next;
    }
}
