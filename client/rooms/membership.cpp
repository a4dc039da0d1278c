// Chat lines, arrivals announced by newcomers, and departures.
#include "rooms/membership.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "common/datagram.h"
#include "common/numtext.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "rooms/roomlog.h"
#include "transport/connections.h"
#include "transport/packet.h"

namespace {

// Both directions cap chat text at this many bytes; RecvChatStrings sizes its buffer to it plus a
// NUL.
enum { CHAT_TEXT_MAX = 999 };

int SlotLimit(const RoomNode* room) { return RoomSlotLimit(room); }

// Clamps a received colour field to 0..255. For example, "300" gives 255, and "-4" or non-numeric
// text gives 0 through atoi.
int Component(const char* s) {
    int v = std::atoi(s);
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace

// Builds one "12" packet per occupied slot. Each header starts with that member's own number for
// the room (cRIDb), so the receiver can find the room under its own numbering.
int SendChatStrings(std::int32_t roomNo, const char* text, int len) {
    RoomNode* room = FindRoom(roomNo);
    if (!room || !text || len < 0) return 0;
    if (len > CHAT_TEXT_MAX) len = CHAT_TEXT_MAX;
    char body[1480];
    // Own entry excluded. With curuser "1" or "0", others is 0 or -1, the loop never runs and 0 is
    // returned.
    int others = std::atoi(room->curuser) - 1;
    int limit = SlotLimit(room);
    int sent = 0;
    for (int i = 0; i < limit && sent < others; ++i) {
        MemberSlot& m = room->members[i];
        if (!m.user) continue;
        // The header holds the recipient's room number, the room colour, the own name and the text
        // length; the text and a closing "\n" follow.
        int n = std::snprintf(body, sizeof body, "%s\n%d\n%d\n%d\n%s\n%d\n", m.cRIDb,
                              (int)room->colR, (int)room->colG, (int)room->colB, g_my.name, len);
        // A member whose header plus text plus newline would overflow the 1480-byte body is
        // skipped and not counted. For example, a 40-byte header with 999 text bytes needs 1040
        // bytes and fits.
        if (n < 0 || n + len + 1 > (int)sizeof body) continue;
        std::memcpy(body + n, text, (size_t)len);
        body[n + len] = '\n';
        if (SendEncryptedPacket(m.sock, "12", body, n + len + 1) < 0)
            ReportShort("SendChatStrings()エラー", plat::SockError());
        ++sent;
    }
    return sent;
}

bool RecvChatStrings(const char* body, int bodyLen, plat::Socket sock) {
    // Six fields, each ended by "\n"; the text follows the sixth separator and
    // is taken by its announced length, never beyond the body.
    static const int kWidth[6] = {14, 4, 4, 4, 31, 9};
    // Each 32-byte buffer holds the widest field (31) plus its NUL.
    char fields[6][32];
    int pos = 0;
    for (int f = 0; f < 6; ++f) {
        const char* nl = pos < bodyLen
                             ? (const char*)std::memchr(body + pos, '\n', (size_t)(bodyLen - pos))
                             : nullptr;
        // A missing or empty field rejects the packet; the report names the field number f+1.
        if (!nl || nl == body + pos) {
            char msg[40];
            std::snprintf(msg, sizeof msg, "RecvChatStrings() %d", f + 1);
            REPORT_LONG(msg);
            return false;
        }
        int len = (int)(nl - (body + pos));
        // Longer fields are cut to their width, e.g. a speaker name to 31 bytes.
        CopyField(fields[f], (size_t)kWidth[f] + 1, body + pos, (size_t)len);
        pos += len + 1;
    }
    // The sender writes the receiver's own room number here, so it can be looked up directly.
    std::int32_t roomNo = std::atoi(fields[0]);
    // A length field that is not all digits yields empty text.
    long announced = numtext::IsDigits(fields[5]) ? std::atol(fields[5]) : 0;
    int available = bodyLen - pos;
    // The text is bounded by the body as well as by the cap. For example, announced 20 with 12
    // bytes left takes 12; announced 5000 with 1200 left takes 999.
    int take = announced < available ? (int)announced : available;
    if (take > CHAT_TEXT_MAX) take = CHAT_TEXT_MAX;
    if (take < 0) take = 0;
    char text[CHAT_TEXT_MAX + 1];
    std::memcpy(text, body + pos, (size_t)take);
    text[take] = '\0';

    // Only a member connection of that room may speak in it. The host may
    // speak as soon as it has admitted us ("07" OK): its own member-list line
    // ("11"), which fills its slot, can come after its first chat lines.
    CULNode* c = FindCUL(sock);
    // An unknown connection is ignored; false, because the connection stays.
    if (!c) return false;
    if (c->nRIDa != roomNo) {
        const RoomNode* room = FindRoom(roomNo);
        // Accepted only when the connection is not yet bound to a room and is this room's host
        // connection, the room is open, this client is not the host, and slot 0 is still empty.
        const bool hostBeforeItsLine = c->nRIDa == 0 && room && room->sock == sock &&
                                       !room->bUnOpen && !room->bHostme && !room->members[0].user;
        if (!hostBeforeItsLine) return false;
    }
    // Field 4 is the speaker's name; fields 1 to 3 are the colour.
    LogChatLine(roomNo, fields[4], c->trip, text,
                LogRGB(Component(fields[1]), Component(fields[2]), Component(fields[3])));
    return false;
}

bool ClientToClientAddRoom(const char* body, int bodyLen, plat::Socket sock) {
    // The four fields are: the sender's room number, this client's room number, the slot and the
    // "name(trip)" label.
    DatagramReader r(body, (size_t)bodyLen);
    char senderNo[15], ownNo[15], slot[4], label[44];
    char* out[4] = {senderNo, ownNo, slot, label};
    size_t size[4] = {sizeof senderNo, sizeof ownNo, sizeof slot, sizeof label};
    for (int f = 0; f < 4; ++f) {
        if (!r.Next(out[f], size[f])) {
            char msg[48];
            std::snprintf(msg, sizeof msg, "ClientToClientAddRoom() %d", f + 1);
            REPORT_LONG(msg);
            return false;
        }
    }
    std::int32_t roomNo = std::atoi(ownNo);
    RoomNode* room = FindRoom(roomNo);
    // A room still being entered (bUnOpen) takes no arrivals.
    if (!room || room->bUnOpen || !numtext::IsDigits(slot)) return false;
    int s = std::atoi(slot);
    // Slot 0 is the host's, and the slot numbered by cUID is this client's own; both are refused,
    // as are occupied slots. For example, with maxuser "5" and cUID "2", only slots 1, 3 and 4 are
    // accepted.
    if (s < 1 || s >= SlotLimit(room) || s == std::atoi(room->cUID) || room->members[s].user)
        return false;
    CULNode* c = FindCUL(sock);
    if (!c || c->nRIDa != 0) return false;  // a connection serves one room only
    // The sender's room number becomes cRIDb, so later "12" packets to this member carry its
    // numbering.
    if (!FillSlotFromNewcomer(roomNo, s, sock, senderNo)) return false;
    LogMemberLine(roomNo, label, "さんが入室しました。\r\n");
    return false;
}

void ReportMemberLeft(std::int32_t roomNo, const char* label, plat::Socket sock) {
    // The connection's entry is already gone; the slot that held it is freed.
    int index = -1;
    // A connection that never held a slot leaves no departure line.
    if (!RemoveMember(sock, roomNo, &index)) return;
    LogMemberLine(roomNo, label, "さんが退室しました。\r\n");
    // Index 0 is the host's slot: after it, the room takes no new members.
    if (index == 0)
        LogNotice(roomNo, "ホストが退室しました。この部屋は新しいユーザーを受け入れられません。\r\n",
                  LOG_COLOUR_HOST_LEFT, 0);
}
