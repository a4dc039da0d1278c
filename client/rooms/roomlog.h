// How the room protocol tells the front-end what happened in a room: chat
// lines, arrivals and departures, and notices (the member count is told by
// the room list itself, rooms/lists.h). Every
// line goes to the room's chat window only while it is open, and then also to
// the chat history on disk (base/history.h).
#pragma once

#include <cstdint>

// Fixed colours of room lines (0x00BBGGRR).
constexpr std::uint32_t LOG_COLOUR_FILE = 0xFF8000;       // RGB(0,128,255): the client's notices
constexpr std::uint32_t LOG_COLOUR_MEMBER = 0xB4B4B4;     // RGB(180,180,180): arrivals, departures
constexpr std::uint32_t LOG_COLOUR_HOST_LEFT = 0xB4B4FA;  // RGB(250,180,180): the host left

inline std::uint32_t LogRGB(int r, int g, int b) {
    return (std::uint32_t)(r & 255) | ((std::uint32_t)(g & 255) << 8) |
           ((std::uint32_t)(b & 255) << 16);
}

// `speaker` (trip `trip`) said `text` in room `roomNo`, in `colour`. The
// front-end's id of the line, or -1 when the room has no open window.
long LogChatLine(std::int32_t roomNo, const char* speaker, const char* trip, const char* text,
                 std::uint32_t colour);
// Member `label` ("name(trip)") arrived or left: `text` says which.
long LogMemberLine(std::int32_t roomNo, const char* label, const char* text);
// A notice of the client in room `roomNo` (see RoomLineInfo::plainTail).
long LogNotice(std::int32_t roomNo, const char* text, std::uint32_t colour, int plainTail);

// A notice that carries a link the user can act on (`link`, its last
// occurrence in `text`).
long LogNoticeWithLink(std::int32_t roomNo, const char* text, const char* link, std::uint32_t colour,
                       int plainTail);
