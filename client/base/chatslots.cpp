// The chat-window slots.
#include "base/chatslots.h"

#include "base/frontend.h"

ChatSlot g_chatSlots[CHAT_SLOTS];

// Marks the first free slot, in index order, before asking the front-end for the window, so
// ChatSlotOfRoom already finds the room while CreateChatWindow runs. A null handle frees the slot
// again and is returned as is.
void* OpenChatSlot(std::int32_t roomNo, bool bringToTop, bool flash) {
    for (int i = 0; i < CHAT_SLOTS; ++i) {
        ChatSlot& s = g_chatSlots[i];
        if (s.inUse) continue;
        s.inUse = true;
        s.nRoomNo = roomNo;
        s.hwnd = g_frontend->CreateChatWindow(roomNo, bringToTop, flash);
        if (!s.hwnd) {
            // No window: the slot stays free for the next room.
            s.inUse = false;
            s.nRoomNo = 0;
        }
        return s.hwnd;
    }
    // Reached only when all CHAT_SLOTS slots are in use; the box waits for the user before nullptr
    // returns.
    Msg("これ以上チャットウインドウを開けません。", "報告");
    return nullptr;
}

void ReleaseChatSlot(std::int32_t roomNo) {
    ChatSlot* s = ChatSlotOfRoom(roomNo);
    if (!s) return;
    s->inUse = false;
    s->nRoomNo = 0;
    s->hwnd = nullptr;
}

// Free slots are skipped, so a leftover room number in them never matches.
ChatSlot* ChatSlotOfRoom(std::int32_t roomNo) {
    for (int i = 0; i < CHAT_SLOTS; ++i)
        if (g_chatSlots[i].inUse && g_chatSlots[i].nRoomNo == roomNo) return &g_chatSlots[i];
    return nullptr;
}

void* ChatWindowOfRoom(std::int32_t roomNo) {
    ChatSlot* s = ChatSlotOfRoom(roomNo);
    return s ? s->hwnd : nullptr;
}

int ChatSlotsInUse() {
    int n = 0;
    for (int i = 0; i < CHAT_SLOTS; ++i)
        if (g_chatSlots[i].inUse) ++n;
    return n;
}
