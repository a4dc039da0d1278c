// Room lines and member counts for the front-end.
#include "rooms/roomlog.h"

#include <cstdlib>

#include "base/frontend.h"
#include "base/global.h"
#include "rooms/lists.h"

namespace {

long Line(std::int32_t roomNo, RoomLineKind kind, const char* who, const char* text,
          std::uint32_t colour, int plainTail) {
    if (!ChatSlotOfRoom(roomNo) || !g_frontend) return -1;
    RoomLineInfo line = {kind, who ? who : "", text ? text : "", colour, plainTail, nullptr};
    return g_frontend->RoomLine(roomNo, line);
}

}  // namespace

long LogChatLine(std::int32_t roomNo, const char* speaker, const char* text, std::uint32_t colour) {
    return Line(roomNo, LINE_CHAT, speaker, text, colour, 0);
}

long LogMemberLine(std::int32_t roomNo, const char* label, const char* text) {
    return Line(roomNo, LINE_MEMBER, label, text, LOG_COLOUR_MEMBER, 0);
}

long LogNotice(std::int32_t roomNo, const char* text, std::uint32_t colour, int plainTail) {
    return Line(roomNo, LINE_NOTICE, "", text, colour, plainTail);
}

long LogNoticeWithLink(std::int32_t roomNo, const char* text, const char* link, std::uint32_t colour,
                       int plainTail) {
    if (!ChatSlotOfRoom(roomNo) || !g_frontend) return -1;
    RoomLineInfo line = {LINE_NOTICE, "", text ? text : "", colour, plainTail, link};
    return g_frontend->RoomLine(roomNo, line);
}

void RefreshMemberCount(std::int32_t roomNo) {
    RoomNode* r = FindRoom(roomNo);
    if (!r || !ChatWindowOfRoom(roomNo) || !g_frontend) return;
    g_frontend->RoomMembersChanged(roomNo, std::atoi(r->curuser), std::atoi(r->maxuser));
}
