// The chat log of a room window: the one writer that appends entries to it and
// the counters that tell where the next entry starts.
//
// Positions are character positions as the log control counts them: a line
// break is one character, a double-byte character is one. The counters of the
// chat-window slot count a line break "\r\n" as two characters; with `co`
// (entries written) and `tkai` (extra line breaks written) the start of the
// next entry is chatStrLen - tkai - co.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/global.h"

enum LogKind {
    LOG_CHAT = 1,    // "%s : %s" of speaker and text; the name and " : " coloured, 10 pt
    LOG_MEMBER = 2,  // member label followed by the text; all but the final break coloured, 10 pt
    LOG_SYSTEM = 3,  // the text alone; coloured from its start, 8.5 pt
};

enum { LOG_ENTRY_MAX = 1499 };  // bytes of one entry

// Fixed colours (0x00BBGGRR).
constexpr std::uint32_t LOG_COLOUR_FILE = 0xFF8000;    // RGB(0,128,255)
constexpr std::uint32_t LOG_COLOUR_MEMBER = 0xB4B4B4;  // RGB(180,180,180)
constexpr std::uint32_t LOG_COLOUR_HOST_LEFT = 0xB4B4FA;  // RGB(250,180,180)

inline std::uint32_t LogRGB(int r, int g, int b) {
    return (std::uint32_t)(r & 255) | ((std::uint32_t)(g & 255) << 8) |
           ((std::uint32_t)(b & 255) << 16);
}

// Appends one entry to the log of `slot` (its window `slot->hwnd`) and colours
// part of it. `extra` is the speaker's name (kind 1), the member label (kind 2)
// or a decimal count (kind 3: the coloured length is the text's length, a line
// break counting two, minus that count minus 2). Lone "\r" or "\n" in the text
// are written as "\r\n". An entry longer than 1499 bytes is cut there (for a
// chat line with the message "ERROR: manageLog -> LogWrite()\n"). Returns the
// position where the entry starts, or -1 when there is no slot.
int LogWrite(ChatSlot* slot, int kind, const char* text, const char* extra,
             std::uint32_t colour);

// Writes a system line (kind 3, colour RGB(0,128,255), `textKind` as the
// count) to the log of room `roomNo`. Returns chatStrLen - co - tkai + 1 of
// the slot after the write, or -1 when the room has no open window.
int AppendToRoom(std::int32_t roomNo, const char* text, const char* textKind);

// Characters of `text` as the counters count them: a double-byte character
// is one, every byte else one (so "\r\n" is two).
int LogCharCount(const char* text, size_t len);
