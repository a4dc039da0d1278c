// Room creation, the chat input and leaving a room.
#include "rooms/rooms_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/boundedcopy.h"
#include "base/chatslots.h"
#include "base/frontend.h"
#include "base/memtrip.h"
#include "base/myrecord.h"
#include "base/uniqueid.h"
#include "common/numtext.h"
#include "common/sjis.h"
#include "rooms/discovery.h"
#include "rooms/lists.h"
#include "rooms/membership.h"
#include "rooms/roomlog.h"
#include "transport/chatconns.h"
#include "transport/connections.h"
#include "transport/portmap.h"

namespace {

// Bytes of chat input that are kept; the text buffer of SendChatFromInput adds 3 bytes to this,
// room for the appended "\r\n" and the terminator (997 + 2 + 1 = 1000).
enum { CHAT_INPUT_MAX = 997 };

}  // namespace

void DefaultRoomName(char* out, size_t size) {
    // The trip starts as an empty string, so if DecryptTrip writes nothing the name still formats,
    // as the user's name followed by " ()".
    char trip[32] = "";
    DecryptTrip(trip);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%sの部屋 (%s)", g_my.name, trip);
    // The text is built in a 160-byte buffer and then copied with a limit of 63 characters, so a
    // long user name or trip gets shortened here.
    sjis::Copy(out, size, buf, 63);
}

std::int32_t CreateRoomFromForm(const char* nameIn, const char* maxIn, bool lock,
                                const char* passIn, const char* pass2In) {
    char name[64], maxuser[4], pass[16], pass2[16];
    // A null argument is read as an empty text, so a missing field fails its emptiness check below
    // instead of being dereferenced.
    sjis::Copy(name, sizeof name, nameIn ? nameIn : "", 63);
    sjis::Copy(maxuser, sizeof maxuser, maxIn ? maxIn : "", 3);
    sjis::Copy(pass, sizeof pass, passIn ? passIn : "", 15);
    sjis::Copy(pass2, sizeof pass2, pass2In ? pass2In : "", 15);
    // With the lock box off, both passwords are emptied, so the room is stored without a password
    // and the confirmation shows "なし".
    if (!lock) pass[0] = pass2[0] = '\0';

    if (!name[0]) {
        Msg("ルーム名を入力してください", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    if (!maxuser[0]) {
        Msg("最大人数を入力してください", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    // The digits check comes before atoi, so "1a" is refused instead of being read as 1; with at
    // most 3 characters kept, atoi can return at most 999.
    if (!numtext::IsDigits(maxuser)) {
        Msg("最大人数に数字でないものが含まれています", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    int limit = std::atoi(maxuser);
    // For example "1" gives limit 1 and is refused, and "2" is the smallest room accepted.
    if (limit < 2 || limit > MAX_MEMBERS) {
        Msg("最大人数が無効な値です", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    // The passwords are compared only after the 15-character copy, so two inputs that differ only
    // after the 15th character count as equal.
    if (lock && std::strcmp(pass, pass2) != 0) {
        Msg("パスワードが一致しません", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    char confirm[512];
    std::snprintf(confirm, sizeof confirm,
                  "次の設定でルームを作成します。\nよろしいですか？\n\n\nルーム名\t： %s\n\n最大人数\t： %s\n\nパスワード\t： %s\n\n",
                  name, maxuser, lock && pass[0] ? "あり\n" : "なし\n");
    if (Msg(confirm, "確認", QMB_OKCANCEL | QMB_ICONQUESTION) != QID_OK) return -1;
    // The slot limit is checked only after the user has confirmed, so a user who has too many
    // rooms open confirms and is then refused.
    if (ChatSlotsInUse() >= CHAT_SLOTS) {
        Msg("参加しているルームが多すぎます。\r\nこれ以上ほかのルームを作れません。", "報告");
        return -1;
    }

    RoomNode room;
    // The zero fill leaves every field not set below at zero or false, including bUnOpen, so the
    // new room is listed at once by JoinedRooms.
    std::memset(&room, 0, sizeof room);
    std::int32_t no = MakeUniqueID();
    // The room number is kept as decimal text; Summarise reads it back with atoi.
    std::snprintf(room.cRID, sizeof room.cRID, "%d", (int)no);
    // The creator takes seat "0" and is the only member, so the count starts at "1".
    CopyField(room.cUID, "0");
    room.bHostme = true;
    CopyField(room.name, name);
    CopyField(room.maxuser, maxuser);
    CopyField(room.curuser, "1");
    CopyField(room.pass, pass);
    room.colR = g_my.nameColor[0];
    room.colG = g_my.nameColor[1];
    room.colB = g_my.nameColor[2];
    // If the insert fails, the function returns before any chat slot is opened, so nothing is left
    // to release.
    if (!InsertRoom(room)) return -1;
    OpenChatSlot(no, true, false);
    RefreshMemberCount(no);
    // The server lists this client on the internet, but nobody there can
    // connect to it: say so once, with the reason.
    if (ServerConfigured() && !ReachableFromInternet()) {
        std::string text = "このルームにはインターネット上の相手は入室できません。\r\n"
                           "同じネットワーク内の相手は入室できます。\r\n\r\n" +
                           PortMapStatusText();
        Msg(text.c_str(), "確認", QMB_ICONWARNING);
    }
    return no;
}

int SendChatFromInput(std::int32_t roomNo, const char* input) {
    char text[CHAT_INPUT_MAX + 3];
    sjis::Copy(text, sizeof text, input ? input : "", CHAT_INPUT_MAX);
    // An empty input returns before anything is appended, so a bare "\r\n" is never logged or
    // sent.
    if (!text[0]) return CHAT_INPUT_EMPTY;
    std::strcat(text, "\r\n");
    // The markers are looked for after "\r\n" is appended; a text that contains any of them is
    // neither logged nor sent.
    if (std::strstr(text, "\\_[Click]_\\") || std::strstr(text, "\\.[Click].\\") ||
        std::strstr(text, "\\[[Click]]\\"))
        return CHAT_INPUT_DISCARDED;
    std::int32_t r = 0, g = 0, b = 0;
    // The room's colour is packed by LogRGB as 0x00BBGGRR, for example (0,128,255) becomes
    // 0xFF8000.
    RoomColour(roomNo, &r, &g, &b);
    char trip[21];
    DecryptTrip(trip);
    // The line goes into the local log first and is sent afterwards; the length sent includes the
    // trailing "\r\n".
    LogChatLine(roomNo, g_my.name, trip, text, LogRGB(r, g, b));
    SendChatStrings(roomNo, text, (int)std::strlen(text));
    return CHAT_INPUT_SENT;
}

namespace {
// Stays null until SetLeaveRoomStep installs a function; while it is null, LeaveRoom skips this
// step.
void (*g_leaveStep)(std::int32_t roomNo) = nullptr;
}

void SetLeaveRoomStep(void (*step)(std::int32_t roomNo)) { g_leaveStep = step; }

bool LeaveRoom(std::int32_t roomNo) {
    // The installed step runs before the room's connections are closed.
    if (g_leaveStep) g_leaveStep(roomNo);
    CloseRoomConnections(roomNo);
    // The window goes while the room still has its name to show.
    void* hwnd = ChatWindowOfRoom(roomNo);
    // The window handle is fetched before the slot is released and the room deleted; a null handle
    // counts as a window already gone.
    ReleaseChatSlot(roomNo);
    bool destroyed = !hwnd || g_frontend->DestroyChatWindow(hwnd);
    // The room is deleted whether or not the window was destroyed; the two failures are reported
    // separately, and the return value reflects only the deletion.
    bool ok = DeleteRoom(roomNo);
    if (!ok) Msg("エラー：ChatDlgProc()\r\nルームが解放できませんでした。", "エラー");
    if (!destroyed) Msg("DestroyWindow()が失敗しました。", "エラー");
    return ok;
}

// ---------------------------------------------------------------------------
// What the front-ends show
// ---------------------------------------------------------------------------

namespace {

void Summarise(const RoomNode* r, RoomSummary* out) {
    // The summary is zeroed first; every number is parsed from text with atoi, so a field that is
    // not a number gives 0.
    std::memset(out, 0, sizeof *out);
    out->no = std::atoi(r->cRID);
    CopyField(out->name, r->name);
    out->cur = std::atoi(r->curuser);
    out->max = std::atoi(r->maxuser);
    out->seat = std::atoi(r->cUID);
    out->host = r->bHostme;
    out->locked = r->pass[0] != '\0';
}

}  // namespace

std::vector<RoomSummary> JoinedRooms() {
    std::vector<RoomSummary> out;
    // The rooms are listed in list order; entries that are still being entered (bUnOpen) are
    // skipped.
    for (RoomNode* r = g_roomHead; r; r = r->next) {
        if (r->bUnOpen) continue;
        RoomSummary s;
        Summarise(r, &s);
        out.push_back(s);
    }
    return out;
}

bool JoinedRoom(std::int32_t roomNo, RoomSummary* out) {
    RoomNode* r = FindRoom(roomNo);
    if (!r || r->bUnOpen) return false;
    // A null out lets a caller only test whether it is in the room.
    if (out) Summarise(r, out);
    return true;
}

bool RoomNameOf(std::int32_t roomNo, char* out, size_t size) { return RoomName(roomNo, out, size); }

std::vector<std::string> RoomMemberLines(std::int32_t roomNo) {
    // The line buffer is static and shared between calls; the rows are copied into strings before
    // the function returns; MAX_MEMBERS + 1 rows leave room for this user plus every member.
    static char lines[MAX_MEMBERS + 1][80];
    int n = MemberMenuLines(roomNo, lines, MAX_MEMBERS + 1);
    return std::vector<std::string>(lines, lines + n);
}

std::vector<std::string> RoomMemberChooserLines(std::int32_t roomNo) {
    std::vector<std::string> out;
    RoomNode* r = FindRoom(roomNo);
    if (!r) return out;
    // The slots are scanned in order; empty slots and members without a live connection are
    // skipped, and an unknown room gives an empty list.
    for (int i = 0; i < MAX_MEMBERS; ++i) {
        const CULNode* u = r->members[i].user;
        if (!u || !CULIsLive(u)) continue;
        char line[96];
        std::snprintf(line, sizeof line, "%d: %s(%s)", (int)u->sock, u->name, u->trip);
        out.push_back(line);
    }
    return out;
}

void NameColour(int* r, int* g, int* b) {
    if (r) *r = g_my.nameColor[0];
    if (g) *g = g_my.nameColor[1];
    if (b) *b = g_my.nameColor[2];
}

void ChooseNameColour(std::int32_t roomNo, int r, int g, int b) {
    // Each component is masked to 0..255, for example 300 becomes 44 and -1 becomes 255, and the
    // same masked values go to the room.
    g_my.nameColor[0] = r & 255;
    g_my.nameColor[1] = g & 255;
    g_my.nameColor[2] = b & 255;
    SetRoomColour(roomNo, r & 255, g & 255, b & 255);
}
