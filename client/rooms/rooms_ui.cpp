// Room creation, the chat input and leaving a room.
#include "rooms/rooms_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rooms/lists.h"
#include "rooms/membership.h"
#include "shell/chatlog.h"
#include "shell/entry.h"
#include "shell/frontend.h"
#include "shell/global.h"

namespace {

enum { CHAT_INPUT_MAX = 997 };

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Copies at most `max` bytes of `src` without splitting a double-byte character.
void CopyText(char* dst, size_t size, const char* src, size_t max) {
    size_t n = 0;
    size_t len = std::strlen(src);
    if (max > size - 1) max = size - 1;
    while (n < len) {
        size_t step = IsLead((unsigned char)src[n]) && n + 1 < len ? 2 : 1;
        if (n + step > max) break;
        n += step;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

void DefaultRoomName(char* out, size_t size) {
    char trip[32] = "";
    DecryptTrip(trip);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%sの部屋 (%s)", g_my.name, trip);
    CopyText(out, size, buf, 63);
}

std::int32_t CreateRoomFromForm(const char* nameIn, const char* maxIn, bool lock,
                                const char* passIn, const char* pass2In) {
    char name[64], maxuser[4], pass[16], pass2[16];
    CopyText(name, sizeof name, nameIn ? nameIn : "", 63);
    CopyText(maxuser, sizeof maxuser, maxIn ? maxIn : "", 3);
    CopyText(pass, sizeof pass, passIn ? passIn : "", 15);
    CopyText(pass2, sizeof pass2, pass2In ? pass2In : "", 15);
    if (!lock) pass[0] = pass2[0] = '\0';

    if (!name[0]) {
        Msg("ルーム名を入力してください", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    if (!maxuser[0]) {
        Msg("最大人数を入力してください", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    if (!AllDigits(maxuser)) {
        Msg("最大人数に数字でないものが含まれています", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    int limit = std::atoi(maxuser);
    if (limit < 2 || limit > MAX_MEMBERS) {
        Msg("最大人数が無効な値です", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    if (lock && std::strcmp(pass, pass2) != 0) {
        Msg("パスワードが一致しません", "エラー", QMB_ICONINFORMATION);
        return -1;
    }
    char confirm[512];
    std::snprintf(confirm, sizeof confirm,
                  "次の設定でルームを作成します。\nよろしいですか？\n\n\nルーム名\t： %s\n\n最大人数\t： %s\n\nパスワード\t： %s\n\n",
                  name, maxuser, lock && pass[0] ? "あり\n" : "なし\n");
    if (Msg(confirm, "確認", QMB_OKCANCEL | QMB_ICONQUESTION) != QID_OK) return -1;
    if (ChatSlotsInUse() >= CHAT_SLOTS) {
        Msg("参加しているルームが多すぎます。\r\nこれ以上ほかのルームを作れません。", "報告");
        return -1;
    }

    RoomNode room;
    std::memset(&room, 0, sizeof room);
    std::int32_t no = MakeUniqueID();
    std::snprintf(room.cRID, sizeof room.cRID, "%d", (int)no);
    CopyField(room.cUID, "0");
    room.bHostme = true;
    CopyField(room.name, name);
    CopyField(room.maxuser, maxuser);
    CopyField(room.curuser, "1");
    CopyField(room.pass, pass);
    room.colR = g_my.nameColor[0];
    room.colG = g_my.nameColor[1];
    room.colB = g_my.nameColor[2];
    if (!InsertRoom(room)) return -1;
    OpenChatSlot(no, true, false);
    RefreshMemberCount(no);
    return no;
}

int SendChatFromInput(std::int32_t roomNo, const char* input) {
    char text[CHAT_INPUT_MAX + 3];
    CopyText(text, sizeof text, input ? input : "", CHAT_INPUT_MAX);
    if (!text[0]) return CHAT_INPUT_EMPTY;
    std::strcat(text, "\r\n");
    if (std::strstr(text, "\\_[Click]_\\") || std::strstr(text, "\\.[Click].\\") ||
        std::strstr(text, "\\[[Click]]\\"))
        return CHAT_INPUT_DISCARDED;
    std::int32_t r = 0, g = 0, b = 0;
    RoomColour(roomNo, &r, &g, &b);
    LogWrite(ChatSlotOfRoom(roomNo), LOG_CHAT, text, g_my.name, LogRGB(r, g, b));
    SendChatStrings(roomNo, text, (int)std::strlen(text));
    return CHAT_INPUT_SENT;
}

bool LeaveRoom(std::int32_t roomNo) {
    DeleteCULOfRoom(roomNo, true);
    // The window goes while the room still has its name to show.
    void* hwnd = ChatWindowOfRoom(roomNo);
    ReleaseChatSlot(roomNo);
    bool destroyed = !hwnd || g_frontend->DestroyChatWindow(hwnd);
    bool ok = DeleteRoom(roomNo);
    if (!ok) Msg("エラー：ChatDlgProc()\r\nルームが解放できませんでした。", "エラー");
    if (!destroyed) Msg("DestroyWindow()が失敗しました。", "エラー");
    return ok;
}
