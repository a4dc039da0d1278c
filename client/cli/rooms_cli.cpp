// The console's room commands: create, search, search by address, enter a
// found room, list the own rooms, talk, leave, show the members, the
// current room (where plain lines go on a terminal) and the tag in front of
// a room's lines.
#include "cli/rooms_cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "cli/cli.h"
#include "platform/platform.h"
#include "rooms/rooms_ui.h"

namespace {

// Splits "WORD rest" into the first word and the rest.
void SplitFirst(const std::string& args, std::string* first, std::string* rest) {
    std::string a = Trim(args);
    size_t sp = a.find_first_of(" \t");
    *first = a.substr(0, sp);
    *rest = sp == std::string::npos ? "" : Trim(a.substr(sp));
}

std::int32_t g_current = 0;  // the current room, 0 for none

// The room named by its number; prints a hint when there is none. On a
// terminal no number means the current room.
bool RoomArg(const std::string& word, RoomSummary* room) {
    if (word.empty() && CliInteractive() && JoinedRoom(g_current, room)) return true;
    long no;
    if (!ParseNumber(word, &no)) {
        PrintStyled("ルーム番号を指定してください。/rooms で一覧を表示します。", STYLE_ERROR);
        return false;
    }
    if (JoinedRoom((std::int32_t)no, room)) return true;
    PrintStyled("そのルームには参加していません。", STYLE_ERROR);
    return false;
}

void SendText(std::int32_t roomNo, const std::string& text) {
    if (SendChatFromInput(roomNo, text.c_str()) == CHAT_INPUT_DISCARDED)
        PrintStyled("この文字列は送信できません。", STYLE_ERROR);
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

void CloseSearch() { StopSearch(); }

// The short local numbers of the joined rooms: 1, 2, ... in the order they
// were joined, a number freed when its room is left and given again to the
// next room. The rooms' own numbers (#15964) stay what rooms are named by.
std::map<std::int32_t, int> g_shortNo;

void PruneShortNumbers() {
    for (auto it = g_shortNo.begin(); it != g_shortNo.end();) {
        if (JoinedRoom(it->first, nullptr)) ++it;
        else it = g_shortNo.erase(it);
    }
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

int ShortRoomNumber(std::int32_t roomNo) {
    if (!JoinedRoom(roomNo, nullptr)) return 0;
    PruneShortNumbers();
    auto it = g_shortNo.find(roomNo);
    if (it != g_shortNo.end()) return it->second;
    // The rooms joined before get theirs first, oldest first.
    std::vector<RoomSummary> rooms = JoinedRooms();  // newest first
    for (auto r = rooms.rbegin(); r != rooms.rend(); ++r) {
        if (g_shortNo.count(r->no)) continue;
        int n = 1;
        for (bool taken = true; taken; ++n) {
            taken = false;
            for (const auto& e : g_shortNo) taken = taken || e.second == n;
            if (!taken) break;
        }
        g_shortNo[r->no] = n;
    }
    return g_shortNo[roomNo];
}

void CmdRoomSearch(const std::string& args) {
    std::string a = Trim(args);
    if (a == "stop") {
        // The rooms found so far stay listed (/found) and can be entered
        // (/enter) until the next search starts.
        if (SearchIsOpen()) PauseSearch();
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
}

void CmdRoomFound(const std::string&) {
    int n = FoundRoomCount();
    if (!SearchIsOpen() && n == 0) {
        Print("[検索] 検索していません。/search で開始します。");
        return;
    }
    if (!SearchIsOpen()) Print("[検索] 検索は終了しています。最後に見つかったルーム:");
    for (int i = 0; i < n; ++i) PrintRow(i);
    if (n == 0) Print("[検索] まだ見つかっていません。");
}

void CmdRoomSearchIp(const std::string& args) {
    if (!SearchByAddress(Trim(args).c_str(), true)) return;
    if (!SearchIsOpen()) {
        Print("[検索] 開始しました。");
        StartSearch();
    } else {
        SearchPass();
    }
}

void CmdRoomEnter(const std::string& args) {
    std::string first, rest;
    SplitFirst(args, &first, &rest);
    long no;
    if ((!SearchIsOpen() && FoundRoomCount() == 0) || !ParseNumber(first, &no)) {
        Print("/search で見つけたルームの番号を指定してください: /enter 番号 [パスワード]");
        return;
    }
    if (no >= FoundRoomCount()) {
        Print("その番号のルームはありません。");
        return;
    }
    SetEntryPassword(rest.c_str());
    if (EnterFoundRoom((std::int32_t)no)) CloseSearch();
    else SetEntryPassword("");
}

void CmdRoomList(const std::string&) {
    std::vector<RoomSummary> rooms = JoinedRooms();
    for (const RoomSummary& r : rooms) {
        char line[200];
        std::snprintf(line, sizeof line, "#%d %s  %d/%d人  席%d%s%s", (int)r.no, r.name, r.cur,
                      r.max, r.seat, r.host ? "  ホスト" : "", r.locked ? "  ロック" : "");
        // On a terminal each room has its short number in front and the
        // current room is marked; scripts read the rows as before.
        if (CliInteractive() && r.no == g_current)
            std::strncat(line, "  [現在]", sizeof line - std::strlen(line) - 1);
        if (CliInteractive()) {
            char shortNo[16];
            std::snprintf(shortNo, sizeof shortNo, "[%d] ", ShortRoomNumber(r.no));
            Print(shortNo + std::string(line));
            continue;
        }
        Print(line);
    }
    if (rooms.empty()) Print("参加しているルームはありません。");
}

void CmdRoomSay(const std::string& args) {
    std::string first, rest;
    SplitFirst(args, &first, &rest);
    RoomSummary r;
    if (!RoomArg(first, &r)) return;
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
    SendText(r.no, text);
}

void CmdRoomLeave(const std::string& args) {
    RoomSummary r;
    if (!RoomArg(Trim(args), &r)) return;
    LeaveRoom(r.no);
}

void CmdRoomMembers(const std::string& args) {
    RoomSummary r;
    if (!RoomArg(Trim(args), &r)) return;
    char head[120];
    std::snprintf(head, sizeof head, "#%d %s  %d/%d人", (int)r.no, r.name, r.cur, r.max);
    Print(head);
    for (const std::string& line : RoomMemberLines(r.no)) Print("  " + line);
}

void CmdRoomSwitch(const std::string& args) {
    std::string a = Trim(args);
    if (a.empty()) {
        RoomSummary r;
        if (!JoinedRoom(g_current, &r)) {
            Print("ルームに入っていません。/create で作成、/search と /enter で入室します。");
            return;
        }
        char line[160];
        std::snprintf(line, sizeof line, "現在のルーム: #%d %s  %d/%d人", (int)r.no, r.name, r.cur,
                      r.max);
        Print(line);
        return;
    }
    RoomSummary r;
    if (!RoomArg(a, &r)) return;
    g_current = r.no;
    char line[160];
    std::snprintf(line, sizeof line, "現在のルーム: #%d %s  %d/%d人", (int)r.no, r.name, r.cur,
                  r.max);
    Print(line);
}

std::int32_t CurrentRoom() { return g_current; }

void SetCurrentRoom(std::int32_t roomNo) { g_current = roomNo; }

void CurrentRoomClosed(std::int32_t roomNo) {
    if (roomNo != g_current) return;
    g_current = 0;
    for (const RoomSummary& r : JoinedRooms()) {
        if (r.no == roomNo) continue;
        g_current = r.no;  // newest first
        break;
    }
}

void SayInCurrentRoom(const std::string& line) {
    RoomSummary r;
    if (!JoinedRoom(g_current, &r)) {
        PrintStyled("ルームに入っていません。/create で作成、/search と /enter で入室します。",
                    STYLE_ERROR);
        return;
    }
    // A pasted text keeps its line breaks.
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\n' && (i == 0 || line[i - 1] != '\r')) text += '\r';
        text += line[i];
    }
    SendText(r.no, text);
}

std::string CliRoomTag(std::int32_t roomNo) {
    char name[64] = "";
    RoomNameOf(roomNo, name, sizeof name);
    char tag[96];
    std::snprintf(tag, sizeof tag, "[#%d %s] ", (int)roomNo, name);
    return tag;
}
