// The console's room commands: create, search, search by address, enter a
// found room, list the own rooms, talk, leave, show the members.
#include "cli/rooms_cli.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "cli/cli.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "rooms/rooms_ui.h"
#include "shell/global.h"

namespace {

std::atomic<int> g_searchGeneration{0};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool ParseNumber(const std::string& s, long* out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    *out = std::atol(s.c_str());
    return true;
}

// Splits "WORD rest" into the first word and the rest.
void SplitFirst(const std::string& args, std::string* first, std::string* rest) {
    std::string a = Trim(args);
    size_t sp = a.find_first_of(" \t");
    *first = a.substr(0, sp);
    *rest = sp == std::string::npos ? "" : Trim(a.substr(sp));
}

// The room named by its number; prints a hint when there is none.
RoomNode* RoomArg(const std::string& word) {
    long no;
    if (!ParseNumber(word, &no)) {
        Print("ルーム番号を指定してください。/rooms で一覧を表示します。");
        return nullptr;
    }
    RoomNode* r = FindRoom((std::int32_t)no);
    if (!r || r->bUnOpen) Print("そのルームには参加していません。");
    return r && !r->bUnOpen ? r : nullptr;
}

void PrintRow(std::int32_t no) {
    char name[64], count[16], lock[4], response[32];
    if (!FoundRoomRow(no, name, sizeof name, count, sizeof count, lock, sizeof lock, response,
                      sizeof response))
        return;
    char line[200];
    std::snprintf(line, sizeof line, "[検索] %d: %s  %s  %s  %s", (int)no, name, count, lock,
                  response);
    Print(line);
}

// Runs a search pass every 2000 ms while the search of `generation` is open.
void StartPassTimer() {
    int gen = ++g_searchGeneration;
    plat::StartThread([gen] {
        for (;;) {
            plat::SleepMs(2000);
            if (g_searchGeneration.load() != gen || g_stop) return;
            plat::PostToMain([gen] {
                if (g_searchGeneration.load() == gen && SearchIsOpen()) SearchPass();
            });
        }
    });
}

void CloseSearch() {
    ++g_searchGeneration;
    StopSearch();
}

}  // namespace

void CmdRoomCreate(const std::string& args) {
    std::istringstream in(args);
    std::string word, name, maxuser = "10", pass;
    bool lock = false;
    while (in >> word) {
        if (word.compare(0, 4, "max=") == 0) {
            maxuser = word.substr(4);
        } else if (word.compare(0, 5, "pass=") == 0) {
            pass = word.substr(5);
            lock = true;
        } else {
            name += (name.empty() ? "" : " ") + word;
        }
    }
    if (name.empty()) {
        char def[64];
        DefaultRoomName(def, sizeof def);
        name = def;
    }
    std::int32_t no = CreateRoomFromForm(name.c_str(), maxuser.c_str(), lock, pass.c_str(),
                                         pass.c_str());
    if (no > 0) {
        char line[120];
        std::snprintf(line, sizeof line, "ルーム %d を作成しました。", (int)no);
        Print(line);
    }
}

void CmdRoomSearch(const std::string& args) {
    std::string a = Trim(args);
    if (a == "stop") {
        if (SearchIsOpen()) CloseSearch();
        Print("[検索] 終了しました。");
        return;
    }
    if (SearchIsOpen()) {
        ShortPass();  // "更新"
        Print("[検索] 更新しました。");
        return;
    }
    Print("[検索] 開始しました。");
    StartSearch();
    StartPassTimer();
}

void CmdRoomFound(const std::string&) {
    if (!SearchIsOpen()) {
        Print("[検索] 検索していません。/search で開始します。");
        return;
    }
    int n = TempRoomCount();
    for (int i = 0; i < n; ++i) PrintRow(i);
    if (n == 0) Print("[検索] まだ見つかっていません。");
}

void CmdRoomSearchIp(const std::string& args) {
    if (!SearchByAddress(Trim(args).c_str(), true)) return;
    if (!SearchIsOpen()) {
        Print("[検索] 開始しました。");
        StartSearch();
        StartPassTimer();
    } else {
        SearchPass();
    }
}

void CmdRoomEnter(const std::string& args) {
    std::string first, rest;
    SplitFirst(args, &first, &rest);
    long no;
    if (!SearchIsOpen() || !ParseNumber(first, &no)) {
        Print("/search で見つけたルームの番号を指定してください: /enter 番号 [パスワード]");
        return;
    }
    if (!TempRoomByNo((std::int32_t)no)) {
        Print("その番号のルームはありません。");
        return;
    }
    SetEntryPassword(rest.c_str());
    if (EnterFoundRoom((std::int32_t)no)) CloseSearch();
    else SetEntryPassword("");
}

void CmdRoomList(const std::string&) {
    int n = 0;
    for (RoomNode* r = g_roomHead; r; r = r->next) {
        if (r->bUnOpen) continue;
        char line[200];
        std::snprintf(line, sizeof line, "#%s %s  %s/%s人  席%s%s%s", r->cRID, r->name,
                      r->curuser, r->maxuser, r->cUID, r->bHostme ? "  ホスト" : "",
                      r->pass[0] ? "  ロック" : "");
        Print(line);
        ++n;
    }
    if (n == 0) Print("参加しているルームはありません。");
}

void CmdRoomSay(const std::string& args) {
    std::string first, rest;
    SplitFirst(args, &first, &rest);
    RoomNode* r = RoomArg(first);
    if (!r) return;
    // "\n" typed as the two characters backslash and n starts a new line.
    std::string text;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == 'n') {
            text += "\r\n";
            ++i;
        } else {
            text += rest[i];
        }
    }
    if (SendChatFromInput(std::atoi(r->cRID), text.c_str()) == CHAT_INPUT_DISCARDED)
        Print("この文字列は送信できません。");
}

void CmdRoomLeave(const std::string& args) {
    RoomNode* r = RoomArg(Trim(args));
    if (!r) return;
    LeaveRoom(std::atoi(r->cRID));
}

void CmdRoomMembers(const std::string& args) {
    RoomNode* r = RoomArg(Trim(args));
    if (!r) return;
    char lines[MAX_MEMBERS + 1][80];
    int n = MemberMenuLines(std::atoi(r->cRID), lines, MAX_MEMBERS + 1);
    char head[120];
    std::snprintf(head, sizeof head, "#%s %s  %s/%s人", r->cRID, r->name, r->curuser, r->maxuser);
    Print(head);
    for (int i = 0; i < n; ++i) Print(std::string("  ") + lines[i]);
}
