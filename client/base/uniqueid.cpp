// The table of unique identifiers (room numbers).
#include "base/uniqueid.h"

#include <cstdlib>

#include "base/frontend.h"

std::int32_t g_uniqueIds[UNIQUE_ID_SLOTS];

std::int32_t MakeUniqueID() {
    int freeSlot = -1;
    for (int i = 0; i < UNIQUE_ID_SLOTS; ++i) {
        if (g_uniqueIds[i] == 0) {
            freeSlot = i;
            break;
        }
    }
    if (freeSlot < 0) {
        Msg("MakeUniqueID()が失敗しました。", "エラー");
        return -1;
    }
    for (;;) {
        // 0..32767 whatever RAND_MAX is; free slots hold 0, so 0 always
        // collides and is never handed out.
        std::int32_t r = std::rand() & 0x7FFF;
        bool taken = false;
        for (int i = 0; i < UNIQUE_ID_SLOTS; ++i) {
            if (g_uniqueIds[i] == r) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            g_uniqueIds[freeSlot] = r;
            return r;
        }
    }
}

void FreeUniqueID(std::int32_t id) {
    if (id <= 0) return;
    for (int i = 0; i < UNIQUE_ID_SLOTS; ++i) {
        if (g_uniqueIds[i] == id) {
            g_uniqueIds[i] = 0;
            return;
        }
    }
}
