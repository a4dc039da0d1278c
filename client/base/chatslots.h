// The chat-window slots: which room has a chat window, and its handle.
#pragma once

#include <cstdint>

enum { CHAT_SLOTS = 10 };

struct ChatSlot {
    std::int32_t nRoomNo;
    bool inUse;
    void* hwnd;  // the front-end's handle of the chat window
};

extern ChatSlot g_chatSlots[CHAT_SLOTS];

// Opens a chat window for room `roomNo`; its handle or nullptr (after the
// "これ以上チャットウインドウを開けません。" message when all slots are used).
void* OpenChatSlot(std::int32_t roomNo, bool bringToTop, bool flash);
// Clears the slot of room `roomNo`.
void ReleaseChatSlot(std::int32_t roomNo);
void* ChatWindowOfRoom(std::int32_t roomNo);
ChatSlot* ChatSlotOfRoom(std::int32_t roomNo);
// Number of slots in use.
int ChatSlotsInUse();
