// The connection table: one entry for every TCP chat connection to another
// client, whatever it serves.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "base/boundedcopy.h"
#include "platform/platform.h"
#include "transport/connections.h"

// Head of the singly linked connection table. AddCUL pushes new entries here, so every walk from
// the head meets the newest entry first.
CULNode* g_culHead = nullptr;

namespace {

// The key schedule is wiped before the node's memory goes back to the heap, so the connection's
// key material does not linger there. The pending text is released with it.
void FreeNode(CULNode* n) {
    free(n->pending);
    OPENSSL_cleanse(&n->schedule, sizeof n->schedule);
    free(n);
}

// Unlinks `victim` (its predecessor found by walking from the head) and frees it.
void Unlink(CULNode* victim) {
    // Walks with a pointer to the link that points at each node. The head and inner nodes are then
    // unlinked alike, by rewriting that link to the victim's successor.
    CULNode** link = &g_culHead;
    while (*link && *link != victim) link = &(*link)->next;
    if (*link) *link = victim->next;
    FreeNode(victim);
}

// Any earlier pending text is dropped first. When malloc fails, the entry is left with no pending
// text and a length of 0, which SetCULPending reports as false.
void SetPending(CULNode* n, const char* text) {
    free(n->pending);
    n->pending = nullptr;
    n->pendingLen = 0;
    size_t len = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(len));
    if (!copy) return;
    memcpy(copy, text, len);
    n->pending = copy;
    // The length counts the terminator: the text "12" is stored as 3 bytes.
    n->pendingLen = (std::int32_t)len;
}

}  // namespace

CULNode* AddCUL(const char* port, const char* ip, plat::Socket sock, std::int32_t nType) {
    // calloc zeroes every field, so a new entry starts with no room (nRIDa 0), no key schedule, no
    // pending text, empty name and trip, and unfinishedSince 0.
    CULNode* n = static_cast<CULNode*>(calloc(1, sizeof(CULNode)));
    if (!n) return nullptr;
    CopyField(n->ip, ip, 40);
    CopyField(n->port, port, 9);
    n->sock = sock;
    n->nType = nType;
    n->recv.lenPending = true;
    // The counter is pre-incremented, so serials run 1, 2, 3 and so on. 0 is never issued, which
    // lets FindCULBySerial treat 0 as matching nothing.
    static std::uint64_t s_serial = 0;
    n->serial = ++s_serial;
    n->next = g_culHead;
    g_culHead = n;
    return n;
}

CULNode* FindCUL(plat::Socket sock) {
    for (CULNode* n = g_culHead; n; n = n->next)
        if (n->sock == sock) return n;
    return nullptr;
}

CULNode* FindCULBySerial(std::uint64_t serial) {
    for (CULNode* n = g_culHead; n; n = n->next)
        if (n->serial == serial && serial != 0) return n;
    return nullptr;
}

// Compares addresses only and never dereferences `node`, so a pointer to an entry that was already
// freed can be tested.
bool CULIsLive(const CULNode* node) {
    for (CULNode* n = g_culHead; n; n = n->next)
        if (n == node) return true;
    return false;
}

int CULCount() {
    int c = 0;
    for (CULNode* n = g_culHead; n; n = n->next) ++c;
    return c;
}

std::int32_t CULType(plat::Socket sock) {
    CULNode* n = FindCUL(sock);
    return n ? n->nType : -1;
}

bool SetCULNameTripPort(plat::Socket sock, const char* name, const char* trip, const char* port) {
    CULNode* n = FindCUL(sock);
    if (!n) return false;
    CopyField(n->name, name, 31);
    CopyField(n->trip, trip, 10);
    CopyField(n->port, port, 9);
    // Clearing unfinishedSince marks the accepted connection as named.
    n->unfinishedSince = 0;
    return true;
}

bool CULNameTrip(plat::Socket sock, char* name, size_t nameSize, char* trip, size_t tripSize) {
    CULNode* n = FindCUL(sock);
    if (!n) return false;
    if (name) CopyBounded(name, nameSize, n->name, 31);
    if (trip) CopyBounded(trip, tripSize, n->trip, 10);
    return true;
}

bool CULAddress(plat::Socket sock, char* ip, size_t ipSize, char* port, size_t portSize) {
    CULNode* n = FindCUL(sock);
    if (!n) return false;
    if (ip) CopyBounded(ip, ipSize, n->ip, 40);
    if (port) CopyBounded(port, portSize, n->port, 9);
    return true;
}

bool CULSchedule(plat::Socket sock, BF_KEY* out) {
    CULNode* n = FindCUL(sock);
    if (!n || !n->hasSchedule || !out) return false;
    *out = n->schedule;
    return true;
}

bool AddressIsConnected(const char* ip, const char* port) {
    if (!ip || !port) return false;
    for (CULNode* n = g_culHead; n; n = n->next)
        if (strcmp(n->ip, ip) == 0 && strcmp(n->port, port) == 0) return true;
    return false;
}

bool SetCULPending(CULNode* n, const char* text) {
    if (!n || !text) return false;
    SetPending(n, text);
    return n->pending != nullptr;
}

// strtol reads a leading base-10 number: "42" gives 42, and text with no digits gives 0. The text
// is freed whatever it held, so a second call returns -1.
std::int32_t TakePendingNumber(plat::Socket sock) {
    CULNode* n = FindCUL(sock);
    if (!n || !n->pending) return -1;
    std::int32_t value = (std::int32_t)strtol(n->pending, nullptr, 10);
    free(n->pending);
    n->pending = nullptr;
    n->pendingLen = 0;
    return value;
}

std::int32_t DeleteCULNodeFromSock(plat::Socket sock, char* label, size_t labelSize) {
    CULNode* n = FindCUL(sock);
    if (!n) return -1;
    // The label is formatted before Unlink frees the node whose name and trip it reads.
    if (label && labelSize) snprintf(label, labelSize, "%s(%s)", n->name, n->trip);
    std::int32_t room = n->nRIDa;
    Unlink(n);
    return room;
}

std::vector<plat::Socket> DeleteCULOfRoom(std::int32_t roomNo) {
    std::vector<plat::Socket> sockets;
    // `link` advances only past entries that are kept. After an entry is removed, *link already
    // holds its successor, and the loop examines that next. With entries in rooms 3, 5, 3 and
    // roomNo 3, the sockets of the first and third come back, head first, and the room-5 entry
    // stays.
    CULNode** link = &g_culHead;
    while (*link) {
        CULNode* n = *link;
        if (n->nRIDa != roomNo) {
            link = &n->next;
            continue;
        }
        *link = n->next;
        sockets.push_back(n->sock);
        FreeNode(n);
    }
    return sockets;
}

// Frees every entry without closing any socket; the sockets are left to the caller.
void FreeAllCUL() {
    while (g_culHead) {
        CULNode* next = g_culHead->next;
        FreeNode(g_culHead);
        g_culHead = next;
    }
}
