// Room lines for the front-end, and the same lines for the chat history.
#include "rooms/roomlog.h"

#include <string>

#include "base/frontend.h"
#include "base/chatslots.h"
#include "base/history.h"
#include "common/sjis.h"
#include "rooms/lists.h"

namespace {

// A member label "name(trip)" as its name and trip; a label without the
// bracketed end is all name.
void SplitLabel(const char* label, std::string* name, std::string* trip) {
    const std::string s = label ? label : "";
    const char* open = sjis::FindLastChar(s.c_str(), '(');
    if (open && s.size() >= 2 && s.back() == ')') {
        size_t at = (size_t)(open - s.c_str());
        *name = s.substr(0, at);
        *trip = s.substr(at + 1, s.size() - at - 2);
        return;
    }
    *name = s;
    trip->clear();
}

void Remember(std::int32_t roomNo, HistoryKind kind, const char* name, const char* trip,
              const char* text) {
    if (!HistoryWriting()) return;
    const RoomNode* room = FindRoom(roomNo);
    HistoryAppend(kind, roomNo, room ? room->name : "", name, trip, text);
}

// A line of room `roomNo`: to the history, then to the room's window. `trip`
// is the speaker's (chat lines only; a member line's label carries its own).
long Line(std::int32_t roomNo, RoomLineKind kind, const char* who, const char* trip,
          const char* text, std::uint32_t colour, int plainTail, const char* link) {
    if (!ChatSlotOfRoom(roomNo)) return -1;
    if (kind == LINE_CHAT) {
        Remember(roomNo, HISTORY_CHAT, who, trip, text);
    } else if (kind == LINE_MEMBER) {
        std::string name, labelTrip;
        SplitLabel(who, &name, &labelTrip);
        Remember(roomNo, HISTORY_MEMBER, name.c_str(), labelTrip.c_str(), text);
    } else {
        Remember(roomNo, HISTORY_NOTICE, "", "", text);
    }
    if (!g_frontend) return -1;
    RoomLineInfo line = {kind, who ? who : "", text ? text : "", colour, plainTail, link};
    return g_frontend->RoomLine(roomNo, line);
}

}  // namespace

long LogChatLine(std::int32_t roomNo, const char* speaker, const char* trip, const char* text,
                 std::uint32_t colour) {
    return Line(roomNo, LINE_CHAT, speaker, trip, text, colour, 0, nullptr);
}

long LogMemberLine(std::int32_t roomNo, const char* label, const char* text) {
    return Line(roomNo, LINE_MEMBER, label, "", text, LOG_COLOUR_MEMBER, 0, nullptr);
}

long LogNotice(std::int32_t roomNo, const char* text, std::uint32_t colour, int plainTail) {
    return Line(roomNo, LINE_NOTICE, "", "", text, colour, plainTail, nullptr);
}

long LogNoticeWithLink(std::int32_t roomNo, const char* text, const char* link, std::uint32_t colour,
                       int plainTail) {
    return Line(roomNo, LINE_NOTICE, "", "", text, colour, plainTail, link);
}
