// The purposes of the connections that messages open, and the connection-table
// functions that go by them.
#include "messages/purposes.h"

#include <cstdio>

#include "transport/connections.h"

namespace {

// Every purpose, of rooms and of messages, has its own number.
constexpr std::int32_t kPurposes[] = {
    CUL_ACCEPTED,                                                    // transport's
    CUL_MEMBER, CUL_FRIEND, CUL_FRIEND_CHAT, CUL_SEARCH_JOIN,         // rooms'
    CUL_SIMPLE_MESSAGE, CUL_SIMPLE_MESSAGE_FILE, CUL_FRIEND_REQUEST,  // messages'
};
// Compares every pair of purposes, so two equal numbers make the static_assert below fail the
// build.
constexpr bool PurposesDistinct() {
    const int count = (int)(sizeof kPurposes / sizeof kPurposes[0]);
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (kPurposes[i] == kPurposes[j]) return false;
    return true;
}
static_assert(PurposesDistinct(), "two connection purposes share a number");

}  // namespace

// FindCUL yields null for an unknown socket; a null text or an entry of another purpose is refused
// before anything is stored.
bool SetPendingText(plat::Socket sock, const char* text) {
    CULNode* n = FindCUL(sock);
    if (!n || n->nType != CUL_SIMPLE_MESSAGE || !text) return false;
    return SetCULPending(n, text);
}

bool SetPendingNumber(plat::Socket sock, std::int32_t value) {
    CULNode* n = FindCUL(sock);
    if (!n || n->nType != CUL_SIMPLE_MESSAGE_FILE) return false;
    char text[16];
    // The ID is kept as decimal text; 16 bytes hold any 32-bit value, e.g. "-2147483648" is 11
    // characters plus the NUL.
    snprintf(text, sizeof text, "%d", (int)value);
    return SetCULPending(n, text);
}

// Appends to `out` without clearing it; entries opened by messages are skipped, so only room and
// accepted connections can be chosen as recipients.
void CULChooserLines(std::vector<std::string>* out) {
    for (CULNode* n = g_culHead; n; n = n->next) {
        if (n->nType == CUL_SIMPLE_MESSAGE || n->nType == CUL_SIMPLE_MESSAGE_FILE ||
            n->nType == CUL_FRIEND_REQUEST)
            continue;
        char line[96];
        snprintf(line, sizeof line, "%d: %s(%s)", (int)n->sock, n->name, n->trip);
        out->push_back(line);
    }
}
