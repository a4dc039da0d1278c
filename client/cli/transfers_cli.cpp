// The console's side of file transfer. A notice that carries a download link
// is an offer, one that carries a stop-publishing link is the user's own
// publication: each gets a number, and the commands hand the notice's text
// back to the engine as a click on its link would (FileLinkClicked). The
// progress lines of the rooms' logs become live lines on a terminal; the
// rows of the transfer window are kept as a table for /transfers.
#include "cli/transfers_cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "cli/cli.h"
#include "platform/platform.h"
#include "rooms/rooms_ui.h"
#include "transfer/filetext.h"
#include "transfer/hash.h"
#include "transfer/transfer_ui.h"

namespace {

const size_t kLinkLen = 13;  // every link of the log has this length

enum ItemKind { ITEM_OFFER, ITEM_PUBLICATION };
enum ItemState {
    ST_OFFERED,      // not fetched yet
    ST_FETCHING,     // a download runs (or was asked for)
    ST_DONE,         // received and, with a hash, checked
    ST_FAILED,       // the download failed
    ST_STOPPED,      // the user stopped the download
    ST_PUBLISHED,    // the own file is offered
    ST_UNPUBLISHED,  // no longer
    ST_ROOM_CLOSED,  // the room was left
};

struct Item {
    int no;
    ItemKind kind;
    std::int32_t room;
    long lineId;
    std::string original;  // the notice as it came (Shift-JIS)
    std::string text;      // the notice with its link as it reads now
    size_t linkPos;        // where the link starts in both
    std::string publisher, fileName, size;
    ItemState state;
    bool started;          // the receiving row of its download was added
    std::string outcome;   // how the last download ended, when it failed
};

std::vector<Item> g_items;
int g_nextOffer = 1, g_nextPublication = 1;
int g_fetching = -1;  // the item whose link is being clicked

// A transfer's progress line: the notice "＞受信開始" / "＞送信開始".
struct ProgressLine {
    bool sending;
    std::string peer, file;
    int row = -1;  // its row of the transfer table, once found
};
std::map<std::pair<std::int32_t, long>, ProgressLine> g_progress;

struct Row {
    std::string count, file, peer, task, remaining, rate;
    int percent = 0;
    bool finished = false;
};
std::map<int, Row> g_rows;

// Hashes being computed for /publish: the path (as handed to the engine) and
// its room; the last quarter printed when stdout is not a terminal.
struct Hashing {
    std::int32_t room;
    int quarter;
};
std::map<std::string, Hashing> g_hashing;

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

bool StartsWith(const std::string& s, const char* head) {
    return s.compare(0, std::strlen(head), head) == 0;
}

// The lines of a notice, without their line breaks.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 1;
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    return out;
}

// What follows `label` on the notice's line that starts with it.
std::string FieldOf(const std::string& text, const char* label) {
    for (const std::string& l : Lines(text))
        if (StartsWith(l, label)) return l.substr(std::strlen(label));
    return "";
}

std::string StripByte(std::string size) {
    const std::string byte = "Byte";
    if (size.size() >= byte.size() && size.compare(size.size() - byte.size(), byte.size(), byte) == 0)
        size.erase(size.size() - byte.size());
    return size;
}

const char* StateText(const Item& it) {
    switch (it.state) {
    case ST_OFFERED: return "未受信";
    case ST_FETCHING: return "受信中";
    case ST_DONE: return "受信完了";
    case ST_FAILED: return "受信失敗";
    case ST_STOPPED: return "受信中止";
    case ST_PUBLISHED: return "公開中";
    case ST_UNPUBLISHED: return "公開終了";
    case ST_ROOM_CLOSED: return "退室済み";
    }
    return "";
}

std::string Label(const Item& it) {
    return std::string(it.kind == ITEM_OFFER ? "[オファー " : "[公開 ") + std::to_string(it.no) + "]";
}

Item* FindItem(ItemKind kind, long no) {
    for (Item& it : g_items)
        if (it.kind == kind && it.no == no) return &it;
    return nullptr;
}

Item* FindItemByLine(std::int32_t room, long lineId) {
    for (Item& it : g_items)
        if (it.room == room && it.lineId == lineId && it.state != ST_ROOM_CLOSED) return &it;
    return nullptr;
}

// The item named by the command's number; a hint when there is none.
Item* ItemArg(ItemKind kind, const std::string& args) {
    long no;
    Item* it = ParseNumber(Trim(args), &no) ? FindItem(kind, no) : nullptr;
    if (!it) {
        PrintStyled(kind == ITEM_OFFER ? "オファーの番号を指定してください。/offers で一覧を表示します。"
                                       : "公開の番号を指定してください。/offers で一覧を表示します。",
                    STYLE_ERROR);
        return nullptr;
    }
    if (it->state == ST_ROOM_CLOSED) {
        PrintStyled(Label(*it) + " のルームからは退室しています。", STYLE_ERROR);
        return nullptr;
    }
    return it;
}

// Hands the item's text up to its link to the engine, as a click on it.
void Click(Item* it) {
    const std::int32_t room = it->room;
    const long line = it->lineId;
    const std::string upToLink = it->text.substr(0, it->linkPos + kLinkLen);
    g_fetching = (int)(it - g_items.data());
    FileLinkClicked(room, line, upToLink.c_str());
    g_fetching = -1;
}

std::string LiveKey(std::int32_t room, long lineId) {
    return "p" + std::to_string((int)room) + ":" + std::to_string(lineId);
}

// The notice that ends a transfer ends its live line, and tells an offer how
// its download went.
void TransferEnded(std::int32_t room, const std::string& text) {
    const bool sendSide = StartsWith(text, "＞送信") || StartsWith(text, "＞相手が受信");
    std::string peer = FieldOf(text, sendSide && !StartsWith(text, "＞送信中止") ? "　To : " : "　From : ");
    std::string file = FieldOf(text, "　File : ");
    for (auto it = g_progress.begin(); it != g_progress.end();) {
        if (it->first.first == room && it->second.sending == sendSide && it->second.peer == peer &&
            it->second.file == file) {
            LiveRemove(LiveKey(it->first.first, it->first.second));
            it = g_progress.erase(it);
        } else {
            ++it;
        }
    }
    if (sendSide) return;
    ItemState state = StartsWith(text, "＞受信完了") ? ST_DONE
                      : StartsWith(text, "＞受信中止") ? ST_STOPPED
                                                       : ST_FAILED;
    std::string first = Lines(text)[0];
    for (size_t i = 0; i < g_items.size(); ++i) {
        Item& it = g_items[i];
        if (it.kind != ITEM_OFFER || it.room != room) continue;
        if (peer.empty() && file.empty()) {
            // "＞受信失敗" alone: the publisher was gone or refused; that is the
            // download being asked for now, else the oldest one not yet under way.
            if (g_fetching >= 0 ? (int)i != g_fetching : it.state != ST_FETCHING || it.started)
                continue;
        } else if (it.state != ST_FETCHING || it.publisher != peer || it.fileName != file) {
            continue;
        }
        it.state = state;
        // Why it failed: what follows "＞受信失敗" and its "。" or space.
        it.outcome.clear();
        if (state == ST_FAILED && StartsWith(first, "＞受信失敗")) {
            std::string why = first.substr(std::strlen("＞受信失敗"));
            for (const char* sep : {"。", "　", " "})
                if (StartsWith(why, sep)) why.erase(0, std::strlen(sep));
            it.outcome = why;
        }
        char line[400];
        std::snprintf(line, sizeof line, "%s %s %s", Label(it).c_str(), it.fileName.c_str(),
                      StateText(it));
        PrintStyled(CliRoomTag(room) + line, state == ST_DONE ? STYLE_NOTICE : STYLE_ERROR);
        return;
    }
}

void OnHashProgress(const std::string& path, std::uint64_t hashed, std::uint64_t size,
                    bool finished) {
    auto h = g_hashing.find(path);
    if (h == g_hashing.end()) return;
    const std::string key = "h" + path;
    if (finished) {
        LiveRemove(key);
        g_hashing.erase(h);
        return;
    }
    const int percent = size ? (int)(hashed * 100 / size) : 0;
    char text[600];
    std::snprintf(text, sizeof text, "ハッシュ値を計算中 %s %d%% (%s / %s Byte)",
                  FileNameOfPath(path.c_str()).c_str(), percent, CommaNumber(hashed).c_str(),
                  CommaNumber(size).c_str());
    const std::string line = CliRoomTag(h->second.room) + text;
    if (LiveLinesOn()) {
        LiveSet(key, line);
        return;
    }
    // Piped: a line at each quarter passed, for files big enough to wait for.
    if (size < (16u << 20) || percent / 25 <= h->second.quarter) return;
    h->second.quarter = percent / 25;
    Print(line);
}

// A path typed on the console (already Shift-JIS) as the engine takes it:
// without quotes, "~/" expanded, absolute, with "\" between the folders.
std::string EnginePath(std::string path) {
    if (path.size() >= 2 && (path[0] == '"' || path[0] == '\'') && path.back() == path[0])
        path = path.substr(1, path.size() - 2);
    if (path.compare(0, 2, "~/") == 0 && std::getenv("HOME"))
        path = plat::Utf8ToSjis(std::getenv("HOME")) + path.substr(1);
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) path = plat::Utf8ToSjis(cwd) + "/" + path;
    }
    // "/" is never a trail byte of a double-byte character.
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

bool OnOff(const std::string& word, bool* on) {
    if (word == "on") *on = true;
    else if (word == "off") *on = false;
    else return false;
    return true;
}

}  // namespace

std::string CliEnginePath(const std::string& path) { return EnginePath(path); }

// ---------------------------------------------------------------------------
// The front-end's events
// ---------------------------------------------------------------------------

void TransfersInit() { SetHashProgressHook(OnHashProgress); }

void TransfersOnNotice(std::int32_t roomNo, long lineId, const RoomLineInfo& line) {
    const std::string text = line.text ? line.text : "";
    if (line.link && (std::strcmp(line.link, kLinkDownload) == 0 ||
                      std::strcmp(line.link, kLinkStopPublish) == 0)) {
        const bool offer = std::strcmp(line.link, kLinkDownload) == 0;
        size_t at = text.rfind(line.link);
        if (at == std::string::npos) return;
        Item it;
        it.kind = offer ? ITEM_OFFER : ITEM_PUBLICATION;
        it.no = offer ? g_nextOffer++ : g_nextPublication++;
        it.room = roomNo;
        it.lineId = lineId;
        it.original = it.text = text;
        it.linkPos = at;
        it.state = offer ? ST_OFFERED : ST_PUBLISHED;
        it.started = false;
        if (offer) {
            AnnouncementRead a;
            if (ReadAnnouncement(text.substr(0, at + kLinkLen).c_str(), kLinkDownload, &a)) {
                it.publisher = a.publisher;
                it.fileName = a.fileName;
            }
            it.size = StripByte(FieldOf(text, " [ ファイルサイズ ] : "));
        } else {
            it.publisher = FieldOf(text, " [ ユーザー名 ] : ");
            it.fileName = FieldOf(text, " [ 公開ファイル名 ] : ");
            it.size = StripByte(FieldOf(text, " [ 公開ファイルサイズ ] : "));
        }
        g_items.push_back(it);
        char tail[700];
        if (offer)
            std::snprintf(tail, sizeof tail, "%s %s: %s %sByte  /fetch %d で受信します。",
                          Label(it).c_str(), it.publisher.c_str(), it.fileName.c_str(),
                          it.size.c_str(), it.no);
        else
            std::snprintf(tail, sizeof tail, "%s %s %sByte  /unpublish %d で公開をやめます。",
                          Label(it).c_str(), it.fileName.c_str(), it.size.c_str(), it.no);
        PrintStyled(CliRoomTag(roomNo) + tail, STYLE_NOTICE);
        return;
    }
    if (StartsWith(text, "＞受信開始") || StartsWith(text, "＞送信開始")) {
        ProgressLine p;
        p.sending = StartsWith(text, "＞送信開始");
        p.peer = FieldOf(text, p.sending ? "　To : " : "　From : ");
        p.file = FieldOf(text, "　File : ");
        g_progress[{roomNo, lineId}] = p;
        return;
    }
    if (StartsWith(text, "＞受信完了") || StartsWith(text, "＞受信中止") ||
        StartsWith(text, "＞受信失敗") || StartsWith(text, "＞送信完了") ||
        StartsWith(text, "＞送信中止") || StartsWith(text, "＞相手が受信を中止"))
        TransferEnded(roomNo, text);
}

void TransfersOnLinkChanged(std::int32_t roomNo, long lineId, const char* link,
                            const char* wordBefore) {
    Item* it = FindItemByLine(roomNo, lineId);
    if (!it || !link || std::strlen(link) != kLinkLen) return;
    it->text.replace(it->linkPos, kLinkLen, link);
    if (wordBefore) {
        const size_t n = std::strlen(wordBefore);
        if (it->linkPos >= n + 1) it->text.replace(it->linkPos - 1 - n, n, wordBefore);
    }
    std::string what;
    if (std::strcmp(link, kLinkStopDownload) == 0) {
        it->state = ST_FETCHING;
        it->started = false;
        it->outcome.clear();
        what = "受信を要求しました。/stop " + std::to_string(it->no) + " で中止します。";
    } else if (std::strcmp(link, kLinkStopped) == 0) {
        it->state = it->kind == ITEM_OFFER ? ST_STOPPED : ST_UNPUBLISHED;
        what = it->kind == ITEM_OFFER ? "受信を中止しました。" : "公開をやめました。";
    } else {
        return;
    }
    PrintStyled(CliRoomTag(roomNo) + Label(*it) + " " + it->fileName + " " + what, STYLE_NOTICE);
}

void TransfersOnProgress(std::int32_t roomNo, long lineId, const char* bar) {
    auto p = g_progress.find({roomNo, lineId});
    if (p == g_progress.end() || !bar) return;
    ProgressLine& pl = p->second;
    // Its row: the unfinished one with the same file, peer and direction.
    if (pl.row < 0) {
        for (auto& r : g_rows)
            if (!r.second.finished && r.second.file == pl.file && r.second.peer == pl.peer &&
                (r.second.task == "送信中") == pl.sending)
                pl.row = r.first;
    }
    // The bar: "■" per full 10 %, then the rate.
    const std::string b = bar;
    const std::string full = "■";
    int tenths = 0;
    for (size_t i = 0; i + full.size() <= b.size(); i += 2)
        if (b.compare(i, full.size(), full) == 0) ++tenths;
    const size_t space = b.find(' ');
    const std::string rate = space == std::string::npos ? "" : b.substr(space + 1);
    const bool complete = tenths >= 10;
    const std::string head = CliRoomTag(roomNo) + (pl.sending ? "送信 " : "受信 ") + pl.file +
                             (pl.sending ? " -> " : " <- ") + pl.peer + " ";
    const std::string key = LiveKey(roomNo, lineId);
    if (complete) {
        // The end of the bar stays in the log, on a terminal and in a pipe.
        LiveRemove(key);
        Print(head + b);
        g_progress.erase(p);
        return;
    }
    if (!LiveLinesOn()) return;
    int percent = tenths * 10;
    std::string count;
    auto r = pl.row >= 0 ? g_rows.find(pl.row) : g_rows.end();
    if (r != g_rows.end()) {
        percent = r->second.percent;
        count = r->second.count;
    }
    std::string ascii = "[";
    for (int i = 0; i < 20; ++i) ascii += i < percent / 5 ? '#' : '-';
    ascii += "]";
    char text[200];
    std::snprintf(text, sizeof text, "%s %3d%% %s", ascii.c_str(), percent, rate.c_str());
    LiveSet(key, head + text + (count.empty() ? "" : " " + Trim(count)));
}

void TransfersOnRowAdded(int row, const char* count, const char* fileName, const char* peer,
                         const char* task) {
    Row r;
    r.count = count ? count : "";
    r.file = fileName ? fileName : "";
    r.peer = peer ? peer : "";
    r.task = task ? task : "";
    g_rows[row] = r;
    if (r.task != "受信中") return;
    for (Item& it : g_items) {
        if (it.kind == ITEM_OFFER && it.state == ST_FETCHING && !it.started &&
            it.fileName == r.file && it.publisher == r.peer) {
            it.started = true;
            break;
        }
    }
}

void TransfersOnRowTask(int row, const char* task) {
    auto r = g_rows.find(row);
    if (r != g_rows.end() && task) r->second.task = task;
}

void TransfersOnRowProgress(int row, const char* count, int percent, const char* remaining,
                            const char* rate) {
    auto r = g_rows.find(row);
    if (r == g_rows.end()) return;
    r->second.count = count ? count : "";
    r->second.percent = percent;
    r->second.remaining = remaining ? remaining : "";
    r->second.rate = rate ? rate : "";
}

void TransfersOnRowFinished(int row) {
    auto r = g_rows.find(row);
    if (r == g_rows.end()) return;
    r->second.finished = true;
    r->second.remaining.clear();
    r->second.rate.clear();
    // A transfer that ended without a notice naming it leaves no live line.
    for (auto p = g_progress.begin(); p != g_progress.end();) {
        if (p->second.row == row) {
            LiveRemove(LiveKey(p->first.first, p->first.second));
            p = g_progress.erase(p);
        } else {
            ++p;
        }
    }
}

void TransfersOnRoomClosed(std::int32_t roomNo) {
    for (Item& it : g_items)
        if (it.room == roomNo) it.state = ST_ROOM_CLOSED;
    for (auto p = g_progress.begin(); p != g_progress.end();) {
        if (p->first.first == roomNo) {
            LiveRemove(LiveKey(p->first.first, p->first.second));
            p = g_progress.erase(p);
        } else {
            ++p;
        }
    }
    for (auto h = g_hashing.begin(); h != g_hashing.end();) {
        if (h->second.room == roomNo) {
            LiveRemove("h" + h->first);
            h = g_hashing.erase(h);
        } else {
            ++h;
        }
    }
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

// /publish [ROOM] PATH
void CmdPublish(const std::string& args) {
    std::string a = Trim(args);
    size_t sp = a.find_first_of(" \t");
    long no = 0;
    RoomSummary r;
    std::string path;
    if (sp != std::string::npos && ParseNumber(a.substr(0, sp), &no)) {
        if (!JoinedRoom((std::int32_t)no, &r)) {
            PrintStyled("そのルームには参加していません。", STYLE_ERROR);
            return;
        }
        path = Trim(a.substr(sp));
    } else if (CliInteractive() && JoinedRoom(CurrentRoom(), &r)) {
        path = a;
    } else {
        PrintStyled("ルーム番号とファイルを指定してください: /publish [ルーム番号] ファイル", STYLE_ERROR);
        return;
    }
    if (path.empty()) {
        PrintStyled("公開するファイルを指定してください: /publish [ルーム番号] ファイル", STYLE_ERROR);
        return;
    }
    const std::string p = EnginePath(path);
    if (!plat::FileExists(p.c_str()) && !plat::DirExists(p.c_str())) {
        PrintStyled("ファイルが見つかりません: " + path, STYLE_ERROR);
        return;
    }
    if (GetOption(OPT_FILE_RESUME)) g_hashing[p] = Hashing{r.no, 0};
    PublishFileFromWindow(r.no, p.c_str(), false);
}

// /offers
void CmdOffers(const std::string&) {
    bool any = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (const Item& it : g_items) {
            if ((it.kind == ITEM_OFFER) != (pass == 0)) continue;
            char name[64] = "";
            RoomNameOf(it.room, name, sizeof name);
            std::string line = Label(it) + " #" + std::to_string((int)it.room) + " " +
                               (it.state == ST_ROOM_CLOSED ? std::string("-") : std::string(name)) +
                               "  " + it.publisher + "  " + it.fileName + "  " + it.size + "Byte  " +
                               StateText(it);
            if (!it.outcome.empty()) line += " (" + it.outcome + ")";
            Print(line);
            any = true;
        }
    }
    if (!any) Print("オファーも公開中のファイルもありません。");
}

// /fetch N
void CmdFetch(const std::string& args) {
    Item* it = ItemArg(ITEM_OFFER, args);
    if (!it) return;
    if (it->state == ST_FETCHING) {
        PrintStyled(Label(*it) + " は受信中です。/stop " + std::to_string(it->no) + " で中止します。",
                    STYLE_ERROR);
        return;
    }
    // Fetched before: the offer's download link as it first came.
    it->text = it->original;
    Click(it);
}

// /stop N
void CmdStop(const std::string& args) {
    Item* it = ItemArg(ITEM_OFFER, args);
    if (!it) return;
    if (it->state != ST_FETCHING) {
        PrintStyled(Label(*it) + " は受信中ではありません。", STYLE_ERROR);
        return;
    }
    Click(it);
}

// /unpublish N
void CmdUnpublish(const std::string& args) {
    Item* it = ItemArg(ITEM_PUBLICATION, args);
    if (!it) return;
    if (it->state != ST_PUBLISHED) {
        PrintStyled(Label(*it) + " は公開中ではありません。", STYLE_ERROR);
        return;
    }
    Click(it);
}

// /transfers: the transfer window's rows.
void CmdTransfers(const std::string&) {
    if (g_rows.empty()) {
        Print("転送はありません。");
        return;
    }
    Print("番号  相手  ファイル  状態  転送量  進捗  速度  残り時間");
    for (const auto& r : g_rows) {
        const Row& w = r.second;
        std::string line = std::to_string(r.first) + "  " + w.peer + "  " + w.file + "  " + w.task +
                           "  " + Trim(w.count) + "  " + std::to_string(w.percent) + "%  " +
                           (w.rate.empty() ? "-" : w.rate + "KB/s") + "  " +
                           (w.remaining.empty() ? "-" : w.remaining);
        if (w.finished) line += "  (終了)";
        Print(line);
    }
}

// /set [resume|encrypt on|off]
void CmdSet(const std::string& args) {
    std::string a = Trim(args);
    if (!a.empty()) {
        size_t sp = a.find_first_of(" \t");
        std::string key = a.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : Trim(a.substr(sp));
        bool on;
        ClientOption opt;
        if (key == "resume") opt = OPT_FILE_RESUME;
        else if (key == "encrypt") opt = OPT_FILE_ENCRYPT;
        else {
            PrintStyled("不明な項目です: " + key + " (resume, encrypt)", STYLE_ERROR);
            return;
        }
        if (!OnOff(value, &on)) {
            PrintStyled("on か off を指定してください: /set " + key + " on|off", STYLE_ERROR);
            return;
        }
        SetOption(opt, on);
    }
    Print(std::string("resume  ") + (GetOption(OPT_FILE_RESUME) ? "on " : "off") +
          "  ハッシュ値を付けて公開する（受信を途中から再開できる）");
    Print(std::string("encrypt ") + (GetOption(OPT_FILE_ENCRYPT) ? "on " : "off") +
          "  送信するファイルのデータを暗号化する");
}
