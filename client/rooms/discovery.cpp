// Answers for hosted rooms, the room search and its files, the search by
// address, the presence announcement and the registration with the server.
#include "rooms/discovery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/boundedcopy.h"
#include "base/chatslots.h"
#include "base/frontend.h"
#include "base/memtrip.h"
#include "base/myrecord.h"
#include "common/datagram.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "rooms/rooms_ui.h"
#include "rooms/search_state.h"
#include "rooms/timers.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

// Period, in milliseconds, of TIMER_SEARCH, which StartSearch starts after running its first pass
// at once.
enum { kSearchPeriodMs = 2000 };

// True from StartSearch until PauseSearch. Room answers and SEARCH additions from datagrams are
// accepted only while it is set.
bool g_searchOpen = false;
// The time at which the last pass finished sending. SearchRoomFound measures each answer's
// response time from it.
std::uint64_t g_passStart = 0;
// Holds a password for one entry. TakeEntryPassword hands it out once and then clears it.
std::string g_entryPassword;
// Set only when the stored password is non-empty.
bool g_haveEntryPassword = false;

// The lines of the SEARCH file as the last search pass read them, with the
// ones added since, while a search is open: a list answer brings one "24" per
// registered client, and each would otherwise read the whole file again.
// Only this file writes SEARCH.
std::unordered_set<std::string> g_searchLines;
// True only after a SearchPass has read SEARCH, and until PauseSearch. While it is false,
// g_searchLines is neither consulted nor filled, and AddToSearchFile reads the file itself.
bool g_searchLinesKnown = false;

// One row of the search window, kept as display text: the room name, "cur/max", the lock mark, and
// the response time.
struct FoundRow {
    std::string name, count, lock, response;
};
std::vector<FoundRow> g_rows;  // index = the row's number

// Builds a path in the data directory with a backslash separator.
std::string DataPath(const char* file) { return std::string(g_my.cDataDir) + "\\" + file; }

// The two repeats of each "43" go out from a timer, 100 ms apart, so that the
// loop goes on serving the host's connection meanwhile.
enum { kJoinRepeatMs = 100, kJoinRepeats = 2 };

// One join datagram awaiting its timed repeats. `left` starts at kJoinRepeats, counts down once
// per tick, and is set to 0 when the host answers.
struct JoinRepeat {
    std::string dg;
    std::string host;
    std::string roomId;
    int left;
};
std::vector<JoinRepeat> g_joinRepeats;

// Compacts the list in place, keeping order, so that only entries with repeats left stay. For
// example, lefts [0, 1, 0] become [1]. When none remain, the timer stops, so ticks do not run on
// an empty list.
void DropFinishedRepeats() {
    size_t kept = 0;
    for (size_t i = 0; i < g_joinRepeats.size(); ++i)
        if (g_joinRepeats[i].left > 0) g_joinRepeats[kept++] = g_joinRepeats[i];
    g_joinRepeats.resize(kept);
    if (g_joinRepeats.empty()) {
        plat::StopTimer(TIMER_JOIN_REPEAT);
    }
}

}  // namespace

// Sends every waiting datagram once per tick. With the first send in EnterFoundRoom and two
// repeats, each join goes out three times, about 100 ms apart.
void JoinRepeatTick() {
    for (JoinRepeat& j : g_joinRepeats) {
        SendDatagram(j.dg.c_str(), j.host.c_str());
        --j.left;
    }
    DropFinishedRepeats();
}

namespace {

// Sends one datagram to the rendezvous server.
void SendToServer(const std::string& dg) {
    // The server port is stored as text and is converted with atoi for each send.
    plat::SendTo(g_my.UDPsock, dg.data(), (int)dg.size(), g_my.serverIp,
                 (unsigned)std::atoi(g_my.serverPort));
}

// Reads the lines of a text file (each cut at 39 characters, without its
// line break).
void ReadLines(FILE* f, std::vector<std::string>* lines) {
    // With a 64-byte buffer, fgets returns lines of up to 62 characters with their newline, so
    // those lines count as whole.
    char buf[64];
    while (std::fgets(buf, sizeof buf, f)) {
        size_t n = std::strlen(buf);
        // Whether the newline was read must be noted before stripping. Only a 63-character read
        // without a newline means the line went on.
        bool whole = n > 0 && buf[n - 1] == '\n';
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        // Discards the rest of an overlong line, so that its tail is not read as a further line.
        if (!whole && n == sizeof buf - 1) {  // an overlong line: skip its rest
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        // Lines are cut to 39 characters so that they fit the 40-byte fields used by callers.
        if (n > 39) buf[39] = '\0';
        lines->push_back(buf);
    }
}

// Appends `line` to the file `path` unless a line equals it (40 characters
// compared). False when the file cannot be opened.
bool AppendUnique(const std::string& path, const char* line) {
    // With "a+", a missing file is created empty, so a first run reads no lines instead of
    // failing.
    FILE* f = plat::OpenFile(path.c_str(), "a+");
    if (!f) return false;
    std::rewind(f);
    std::vector<std::string> lines;
    ReadLines(f, &lines);
    for (const auto& l : lines) {
        // Because stored lines are at most 39 characters, a 40-character comparison matches whole
        // lines.
        if (std::strncmp(l.c_str(), line, 40) == 0) {
            std::fclose(f);
            return true;
        }
    }
    // C requires a positioning call between reading and writing on an update stream. Append mode
    // then writes at the end anyway.
    std::fseek(f, 0, SEEK_END);
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
    return true;
}

void SendSearchToGroup() {
    std::string dg = BuildSearch();
    SendMulticast(dg.c_str());
}

}  // namespace

bool ServerConfigured() {
    return g_my.serverIp[0] != '\0' && std::strcmp(g_my.serverIp, "0.0.0.0") != 0;
}

// Every room marked bHostme gets one room datagram, carrying the TCP port that AddressToTell
// chooses for this address and a flag for whether the room has a password. If BuildRoom reports a
// cut field, a message is shown, but the datagram is still sent.
int SerchHostMe_SendData(const char* address) {
    int sent = 0;
    for (RoomNode* r = g_roomHead; r; r = r->next) {
        if (!r->bHostme) continue;
        bool cut = false;
        std::string dg = BuildRoom(AddressToTell(address).tcpPort, r->cRID, r->name, r->curuser, r->maxuser,
                                   r->pass[0] != '\0', &cut);
        if (cut) Msg("ERROR: list_Room -> SerchHostMe_SendData()\n", "ERROR!");
        SendDatagram(dg.c_str(), address);
        ++sent;
    }
    return sent;
}

void AnnouncePresence() {
    char trip[32] = "";
    DecryptTrip(trip);
    // The local network hears the local address; the server relays the one
    // that the internet reaches.
    ToldAddress local = AddressToTell(nullptr);
    std::string dg = BuildPresence(trip, local.ip, local.tcpPort, g_my.name);
    for (int i = 0; i < 3; ++i) {
        // The first multicast copy goes out at once, and each later copy follows a 30 ms pause.
        if (i) plat::SleepMs(30);
        SendMulticast(dg.c_str());
    }
    // Without a server, only the local multicast is sent.
    if (!ServerConfigured()) return;
    ToldAddress outside = AddressToTell(g_my.serverIp);
    std::string up = BuildAnnounce(trip, outside.ip, outside.tcpPort, g_my.name);
    for (int i = 0; i < 3; ++i) {
        plat::SleepMs(30);
        SendToServer(up);
    }
}

void RegisterWithServer(int times) {
    if (!ServerConfigured()) return;
    // Before entering there is no trip to register.
    if (g_my.encTripLen <= 0 || g_my.UDPsock == plat::kNoSocket) return;
    char trip[32] = "";
    DecryptTrip(trip);
    std::string dg = BuildRegister(trip, g_my.name, AddressToTell(g_my.serverIp).tcpPort);
    // The copies go back to back, with no pause between them.
    for (int i = 0; i < times; ++i) SendToServer(dg);
}

// While the lines are known, the set answers duplicates without reading the file, and a new line
// is simply appended. Without them, AppendUnique reads the whole file. For example, twenty address
// datagrams in one pass then cost no file reads.
bool AddToSearchFile(const char* address) {
    char line[40];
    CopyField(line, address, 39);
    if (g_searchLinesKnown && g_searchLines.count(line)) return true;
    bool written;
    if (g_searchLinesKnown) {
        FILE* f = plat::OpenFile(DataPath("SEARCH").c_str(), "a");
        written = f != nullptr;
        if (f) {
            std::fprintf(f, "%s\n", line);
            std::fclose(f);
        }
    } else {
        written = AppendUnique(DataPath("SEARCH"), line);
    }
    // A line enters the set only after its write succeeded, so the set holds no line that the file
    // lacks.
    if (written && g_searchLinesKnown) g_searchLines.insert(line);
    if (!written) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "エラー発生：対象ファイルSEARCH \nfopen()エラー\r\nエラーコード：%ld",
                      plat::LastError());
        Msg(msg, "エラー発生", QMB_ICONWARNING);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The search
// ---------------------------------------------------------------------------

bool SearchIsOpenInternal() { return g_searchOpen; }
// Only addresses read from SEARCH in the last pass, or added since, count. A null address, or a
// search that is not open, gives false.
bool SearchAsksDirectly(const char* ip) { return ip && g_searchLinesKnown && g_searchLines.count(ip) != 0; }
bool SearchIsOpen() { return g_searchOpen; }

void SearchRoomFound(std::int32_t no, const char* name, const char* curUser,
                     const char* maxUser, const char* mark) {
    // A room answer 350.4 ms after the pass is shown as "350ms". Anything at 60 s or more is shown
    // as "unknown".
    double ms = (double)(plat::NowMs() - g_passStart);
    char response[32];
    if (ms >= 60000.0)
        std::snprintf(response, sizeof response, "unknown");
    else
        std::snprintf(response, sizeof response, "%.0fms", ms);
    char count[16];
    std::snprintf(count, sizeof count, "%s/%s", curUser, maxUser);
    // A row is stored only when its number is the next index, so that g_rows stays indexed by
    // number. The front end receives the row in either case.
    if (no >= 0 && (size_t)no == g_rows.size()) g_rows.push_back({name, count, mark, response});
    g_frontend->SearchAddRow(no, name, count, mark, response);
}

int FoundRoomCount() { return (int)g_rows.size(); }

bool FoundRoomRow(std::int32_t no, char* name, size_t nameSize, char* count, size_t countSize,
                  char* lock, size_t lockSize, char* response, size_t responseSize) {
    // Numbers outside the stored rows fill no buffer and give false.
    if (no < 0 || (size_t)no >= g_rows.size()) return false;
    const FoundRow& r = g_rows[(size_t)no];
    CopyBounded(name, nameSize, r.name.c_str());
    CopyBounded(count, countSize, r.count.c_str());
    CopyBounded(lock, lockSize, r.lock.c_str());
    CopyBounded(response, responseSize, r.response.c_str());
    return true;
}

void SetEntryPassword(const char* pass) {
    g_entryPassword = pass ? pass : "";
    g_haveEntryPassword = !g_entryPassword.empty();
}

// Hands out at most 15 characters and then clears the stored password, so a later entry must ask
// again.
bool TakeEntryPassword(char* out, size_t size) {
    if (!g_haveEntryPassword) return false;
    CopyBounded(out, size, g_entryPassword.c_str(), 15);
    g_entryPassword.clear();
    g_haveEntryPassword = false;
    return true;
}

// A second start while the search is open is refused. Old results are cleared before the first
// pass runs, so its answers do not have to wait a full period.
bool StartSearch() {
    if (g_searchOpen) return false;
    FreeAllTempRooms();
    g_rows.clear();
    g_searchOpen = true;
    SearchPass();
    // One clock for every front-end: the engine's timer runs the passes.
    plat::StartTimer(TIMER_SEARCH, kSearchPeriodMs);
    return true;
}

// One pass first multicasts the search, then re-reads SEARCH into the set, searches each listed
// address directly, and asks the server for its list. If the file cannot be opened, the direct
// searches and the list request are skipped, and g_passStart is left unchanged.
void SearchPass() {
    SendSearchToGroup();
    FILE* f = plat::OpenFile(DataPath("SEARCH").c_str(), "a+");
    if (!f) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "エラー発生：fopen()エラー\r\nエラーコード：%ld", plat::LastError());
        Msg(msg, "エラー発生", QMB_ICONWARNING);
        return;
    }
    std::rewind(f);
    std::vector<std::string> lines;
    ReadLines(f, &lines);
    std::fclose(f);
    g_searchLines.clear();
    g_searchLines.insert(lines.begin(), lines.end());
    g_searchLinesKnown = true;
    std::string dg = BuildSearch();
    for (const auto& l : lines)
        if (!l.empty()) SendDatagram(dg.c_str(), l.c_str());
    if (ServerConfigured()) SendToServer(BuildListRequest());
    // Response times are counted from the end of sending, not from its start.
    g_passStart = plat::NowMs();
}

// A lighter pass: it sends the multicast search and the server request, but does not read or
// search the file's addresses.
void ShortPass() {
    SendSearchToGroup();
    if (ServerConfigured()) SendToServer(BuildListRequest());
    g_passStart = plat::NowMs();
}

// The timer is stopped only if a search started it. Found rows and temporary rooms stay, so the
// window can still list them; StopSearch clears them as well.
void PauseSearch() {
    if (g_searchOpen) plat::StopTimer(TIMER_SEARCH);
    g_searchOpen = false;
    g_searchLines.clear();
    g_searchLinesKnown = false;
}

void StopSearch() {
    PauseSearch();
    FreeAllTempRooms();
    g_rows.clear();
}

// Sends the join for found room `no` once now and queues two repeats. Nothing is sent when every
// chat slot is in use or the number is unknown.
bool EnterFoundRoom(std::int32_t no) {
    if (ChatSlotsInUse() >= CHAT_SLOTS) {
        Msg("参加しているルームが多すぎます。\r\nこれ以上ほかのルームに参加できません。", "報告");
        return false;
    }
    TempRoomNode* t = TempRoomByNo(no);
    if (!t) return false;
    ToldAddress told = AddressToTell(t->ip);
    std::string dg = BuildJoin((int)std::atoi(t->cRIDt), told.ip, told.tcpPort);
    char host[41];
    CopyField(host, t->ip);
    SendDatagram(dg.c_str(), host);
    // One timer serves all waiting joins, so it is started only when the queue was empty.
    bool running = !g_joinRepeats.empty();
    g_joinRepeats.push_back(JoinRepeat{dg, host, t->cRIDt, kJoinRepeats});
    if (!running) {
        plat::StartTimer(TIMER_JOIN_REPEAT, kJoinRepeatMs);
    }
    return true;
}

// `roomId` is the host's room number taken from its room information. Every waiting repeat for
// that number is ended, and then removed by DropFinishedRepeats.
void JoinAnswered(const char* roomId) {
    if (!roomId || g_joinRepeats.empty()) return;
    for (JoinRepeat& j : g_joinRepeats)
        if (j.roomId == roomId) j.left = 0;
    DropFinishedRepeats();
}

// Copies up to maxLines lines of ip_table.txt into 40-byte rows and returns how many were filled.
// Lines of four characters or fewer are skipped. A file that cannot be opened yields 0.
int AddressHistory(char lines[][40], int maxLines) {
    FILE* f = plat::OpenFile(DataPath("ip_table.txt").c_str(), "a+");
    if (!f) return 0;
    std::rewind(f);
    std::vector<std::string> all;
    ReadLines(f, &all);
    std::fclose(f);
    int n = 0;
    for (const auto& l : all) {
        if (n >= maxLines) break;
        if (l.size() <= 4) continue;
        CopyBounded(lines[n++], 40, l.c_str(), 39);
    }
    return n;
}

bool SearchByAddress(const char* text, bool typed) {
    char addr[40];
    CopyField(addr, text ? text : "", 39);
    // Blanks around a typed address are not part of it.
    std::string a = addr;
    while (!a.empty() && (a.back() == ' ' || a.back() == '\t' || a.back() == '\r' || a.back() == '\n'))
        a.pop_back();
    size_t lead = a.find_first_not_of(" \t");
    a = lead == std::string::npos ? std::string() : a.substr(lead);
    if (a.empty()) return false;
    // The SEARCH file holds numeric addresses: a host name is looked up once.
    std::uint32_t v;
    if (!plat::ParseIPv4(a.c_str(), &v)) {
        if (!plat::Resolve(a.c_str(), &v)) {
            Msg("ホストのIPアドレスを入力してください。", "確認", QMB_ICONINFORMATION);
            return false;
        }
        a = plat::FormatIPv4(v);
    }
    (void)typed;
    if (!AddToSearchFile(a.c_str())) return false;
    // If the history file cannot be written, a message is shown. The result is still true, because
    // the SEARCH entry was made.
    if (!AppendUnique(DataPath("ip_table.txt"), a.c_str())) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "エラー発生：fopen()エラー\r\nエラーコード：%ld", plat::LastError());
        Msg(msg, "エラー発生", QMB_ICONWARNING);
    }
    return true;
}
