// The purposes of the connections that rooms open, and the connection-table
// look-ups that go by them.
#include "rooms/purposes.h"

#include <cstring>

#include "base/boundedcopy.h"
#include "transport/connections.h"

// Only a friend connection takes a trip; the copy is bounded to 10 bytes.
bool SetFriendTrip(plat::Socket sock, const char* trip) {
    CULNode* n = FindCUL(sock);
    if (!n || n->nType != CUL_FRIEND) return false;
    CopyField(n->trip, trip, 10);
    return true;
}

// Overwrites any earlier purpose, including CUL_ACCEPTED (0).
bool MarkFriendConnection(plat::Socket sock) {
    CULNode* n = FindCUL(sock);
    if (!n) return false;
    n->nType = CUL_FRIEND;
    return true;
}

plat::Socket FriendSocketByTrip(const char* trip, char* nameOut, size_t nameSize) {
    if (!trip) return plat::kNoSocket;
    for (CULNode* n = g_culHead; n; n = n->next) {
        // Compares 10 bytes, the bound SetFriendTrip copies; the first match from the head wins.
        if (n->nType == CUL_FRIEND && strncmp(n->trip, trip, 10) == 0) {
            if (nameOut) CopyBounded(nameOut, nameSize, n->name, 31);
            return n->sock;
        }
    }
    return plat::kNoSocket;
}

bool SetSearchJoinNote(plat::Socket sock, const char* ip, const char* roomNo) {
    CULNode* n = FindCUL(sock);
    if (!n || n->nType != CUL_SEARCH_JOIN) return false;
    // The room number is kept as text, and SearchJoinPending compares it by strcmp.
    CopyField(n->cNote, roomNo, 255);
    CopyField(n->ip, ip, 40);
    return true;
}

bool SearchJoinPending(const char* roomNo, const char* ip) {
    if (!roomNo || !ip) return false;
    for (CULNode* n = g_culHead; n; n = n->next)
        if (n->nType == CUL_SEARCH_JOIN && strcmp(n->ip, ip) == 0 && strcmp(n->cNote, roomNo) == 0)
            return true;
    return false;
}

bool RefusalIsQuiet(std::int32_t nType) {
    // CUL_MEMBER is not quiet: a refused member connection is told to the user.
    return nType == CUL_FRIEND || nType == CUL_FRIEND_CHAT || nType == CUL_SEARCH_JOIN;
}
