// The console's side of file transfer. The engine numbers every offer it
// shows (OfferShown) and every transfer (its row, TransferStarted ...): the
// console numbers offers and its own publications for its commands, hands
// those numbers back to the engine (FetchOffer ...), and keeps the transfers
// as a table for /transfers. Nothing is read back from the log's text.
#include "cli/transfers_cli.h"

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

// Offers and publications are numbered separately, so "/fetch 1" and "/unpublish 1" name different
// items.
enum ItemKind { ITEM_OFFER, ITEM_PUBLICATION };

// One Item per offer the engine showed. It is created in TransfersOnOfferShown and never removed;
// events find it by offerId, commands by kind and no.
struct Item {
    int no;                 // the console's number within its kind
    ItemKind kind;
    int offerId;            // the engine's
    std::int32_t room;
    std::string publisher, fileName;
    std::uint32_t size;
    OfferState state;
    std::string reason;     // why the last fetch failed
};

std::vector<Item> g_items;
// Both counters start at 1 and only grow, so a number is never reused during a run.
int g_nextOffer = 1, g_nextPublication = 1;

// One per engine transfer row, kept in g_rows under the engine's row number. The text fields hold
// the engine's preformatted strings as received; finished stops further progress updates.
struct Row {
    int tfid = -1;
    bool sending = false;
    std::int32_t room = 0;
    int offerId = 0;
    std::string count, file, peer, task, remaining, rate, savedAs, reason;
    int percent = 0;
    bool finished = false;
};
std::map<int, Row> g_rows;

// Hashes being computed for /publish: the path (as handed to the engine) and
// its room; the last quarter printed when stdout is not a terminal.
struct Hashing {
    std::int32_t room;
    // The last quarter (0 to 4) already printed on a pipe; it starts at 0, so nothing prints below
    // 25%.
    int quarter;
};
std::map<std::string, Hashing> g_hashing;

const char* StateText(OfferState s) {
    switch (s) {
    case OFFER_OFFERED: return "未受信";
    case OFFER_FETCHING: return "受信中";
    case OFFER_DONE: return "受信完了";
    case OFFER_FAILED: return "受信失敗";
    case OFFER_STOPPED: return "受信中止";
    case OFFER_PUBLISHED: return "公開中";
    case OFFER_UNPUBLISHED: return "公開終了";
    case OFFER_ROOM_LEFT: return "退室済み";
    case OFFER_PAUSED: return "中断（再開待ち）";
    }
    // A state not in the switch yields an empty label.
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

// Searches both kinds, because offerId is the engine's key and is not split by kind.
Item* FindItemByOffer(int offerId) {
    for (Item& it : g_items)
        if (it.offerId == offerId) return &it;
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
    // Items of a left room are refused here, so commands never pass their offerId to the engine.
    if (it->state == OFFER_ROOM_LEFT) {
        PrintStyled(Label(*it) + " のルームからは退室しています。", STYLE_ERROR);
        return nullptr;
    }
    return it;
}

// Live-line keys carry a prefix, "t" plus the row for transfers and "h" plus the path for hashes,
// so the two sets cannot collide. Example: row 3 gives "t3".
std::string LiveKey(int row) { return "t" + std::to_string(row); }

// Where a transfer's lines go: behind its room's tag, or as a message's.
std::string TransferTag(const Row& r) {
    // Room -2 marks a transfer that belongs to a message rather than a room.
    if (r.room == 0) return "[転送] ";  // a download an earlier run left to resume
    return r.room == -2 ? std::string("[メッセージ] ") : CliRoomTag(r.room);
}

std::string Head(const Row& r) {
    return TransferTag(r) + (r.sending ? "送信 " : "受信 ") + r.file + (r.sending ? " -> " : " <- ") + r.peer + " ";
}

// The live line of a running transfer (a terminal only).
void ShowLive(int rowNo, const Row& r) {
    if (!LiveLinesOn()) return;
    std::string ascii = "[";
    // Twenty cells of 5% each. Example: 47% gives 9 '#' and 11 '-'.
    for (int i = 0; i < 20; ++i) ascii += i < r.percent / 5 ? '#' : '-';
    ascii += "]";
    char text[200];
    // An empty rate shows as 0 instead of leaving a gap before KB/s.
    std::snprintf(text, sizeof text, "%s %3d%% %sKB/s %s", ascii.c_str(), r.percent,
                  r.rate.empty() ? "0" : r.rate.c_str(), r.remaining.c_str());
    LiveSet(LiveKey(rowNo), Head(r) + text + (r.count.empty() ? "" : " " + Trim(r.count)));
}

void OnHashProgress(const std::string& path, std::uint64_t hashed, std::uint64_t size,
                    bool finished) {
    auto h = g_hashing.find(path);
    // Only paths that CmdPublish registered are tracked; reports for any other path are ignored.
    if (h == g_hashing.end()) return;
    const std::string key = "h" + path;
    if (finished) {
        // Dropping the entry makes later reports for this path ignored until /publish registers it
        // again.
        LiveRemove(key);
        g_hashing.erase(h);
        return;
    }
    // A zero size gives 0% so there is no division by zero; the product stays in 64 bits.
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

bool OnOff(const std::string& word, bool* on) {
    // Only the exact words "on" and "off" are accepted; anything else leaves *on unchanged and
    // returns false.
    if (word == "on") *on = true;
    else if (word == "off") *on = false;
    else return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The front-end's events
// ---------------------------------------------------------------------------

void TransfersInit() { SetHashProgressHook(OnHashProgress); }

// The engine's own offers become publications and the rest become offers, each numbered from its
// own counter. Null strings are stored as empty.
void TransfersOnOfferShown(const OfferInfo& o) {
    Item it;
    it.kind = o.own ? ITEM_PUBLICATION : ITEM_OFFER;
    it.no = o.own ? g_nextPublication++ : g_nextOffer++;
    it.offerId = o.offerId;
    it.room = o.room;
    it.publisher = o.publisher ? o.publisher : "";
    it.fileName = o.fileName ? o.fileName : "";
    it.size = o.size;
    it.state = o.state;
    g_items.push_back(it);
    char tail[700];
    if (!o.own)
        std::snprintf(tail, sizeof tail, "%s %s: %s %sByte  /fetch %d で受信します。", Label(it).c_str(),
                      it.publisher.c_str(), it.fileName.c_str(), CommaNumber(it.size).c_str(), it.no);
    else
        std::snprintf(tail, sizeof tail, "%s %s %sByte  /unpublish %d で公開をやめます。", Label(it).c_str(),
                      it.fileName.c_str(), CommaNumber(it.size).c_str(), it.no);
    PrintStyled(CliRoomTag(o.room) + tail, STYLE_NOTICE);
}

// Updates the stored state and reason, then prints a line chosen by the new state. The listed
// states print even when unchanged.
void TransfersOnOfferChanged(const OfferInfo& o) {
    Item* it = FindItemByOffer(o.offerId);
    if (!it) return;
    const OfferState was = it->state;
    it->state = o.state;
    it->reason = o.reason ? o.reason : "";
    std::string what;
    CliStyle style = STYLE_NOTICE;
    switch (o.state) {
    case OFFER_FETCHING:
        what = "受信を要求しました。/stop " + std::to_string(it->no) + " で中止します。";
        break;
    case OFFER_STOPPED:
        what = "受信を中止しました。";
        break;
    case OFFER_UNPUBLISHED:
        what = "公開をやめました。";
        break;
    case OFFER_FAILED:
        what = "受信失敗" + (it->reason.empty() ? std::string() : " (" + it->reason + ")");
        style = STYLE_ERROR;
        break;
    case OFFER_DONE:
        what = "受信完了";
        break;
    case OFFER_PAUSED:
        what = "中断（再開待ち）" + (it->reason.empty() ? std::string() : " (" + it->reason + ")");
        break;
    case OFFER_ROOM_LEFT:
        // No line here; the left room is handled by TransfersOnRoomClosed.
        return;
    default:
        // Any other state prints only when it differs from the stored one, so a repeated report
        // does not repeat the line.
        if (was == o.state) return;
        what = StateText(o.state);
        break;
    }
    PrintStyled(CliRoomTag(it->room) + Label(*it) + " " + it->fileName + " " + what, style);
}

void TransfersOnStarted(const TransferInfo& t) {
    Row r;
    r.tfid = t.tfid;
    r.sending = t.sending;
    r.room = t.room;
    r.offerId = t.offerId;
    r.count = t.count ? t.count : "";
    r.file = t.fileName ? t.fileName : "";
    r.peer = t.peer ? t.peer : "";
    r.task = t.task ? t.task : "";
    r.percent = 0;
    // Assigning by row number replaces any earlier Row under the same number.
    g_rows[t.row] = r;
    // The resume notice appears only for a positive start offset on a transfer with a tfid.
    if (t.from > 0 && t.tfid >= 0)
        PrintStyled(TransferTag(r) + (r.sending ? "送信 " : "受信 ") + r.file + (r.sending ? " -> " : " <- ") + r.peer +
                        " を " + CommaNumber(t.from) + "Byte から再開します。",
                    STYLE_NOTICE);
    ShowLive(t.row, r);
}

void TransfersOnProgress(const TransferInfo& t) {
    auto r = g_rows.find(t.row);
    // Unknown or finished rows are skipped, so a late progress report cannot bring back a removed
    // live line.
    if (r == g_rows.end() || r->second.finished) return;
    r->second.count = t.count ? t.count : "";
    r->second.percent = t.percent;
    r->second.remaining = t.remaining ? t.remaining : "";
    r->second.rate = t.rate ? t.rate : "";
    ShowLive(t.row, r->second);
}

void TransfersOnTask(const TransferInfo& t) {
    auto r = g_rows.find(t.row);
    if (r == g_rows.end() || !t.task) return;
    r->second.task = t.task;
}

// When the row is unknown or negative, a local Row gathers the event's fields so the end line can
// still be printed.
void TransfersOnEnded(const TransferInfo& t) {
    Row ended;
    Row* r = &ended;
    auto found = g_rows.find(t.row);
    if (t.row >= 0 && found != g_rows.end()) r = &found->second;
    if (r == &ended) {
        // A download that ended before it started: a refused attachment.
        ended.sending = t.sending;
        ended.room = t.room;
        ended.file = t.fileName ? t.fileName : "";
        ended.peer = t.peer ? t.peer : "";
    }
    r->finished = true;
    // A null task or count keeps the value the row already held.
    r->task = t.task ? t.task : r->task;
    r->count = t.count ? t.count : r->count;
    r->remaining.clear();
    r->rate.clear();
    r->savedAs = t.savedAs ? t.savedAs : "";
    r->reason = t.reason ? t.reason : "";
    if (t.row >= 0) LiveRemove(LiveKey(t.row));
    // A room download that could not start is told by its offer.
    if (t.row < 0 && t.offerId) return;
    std::string line = TransferTag(*r);
    // The task text is compared with the paused label, the same string CmdStop checks.
    if (r->task == "中断（再開待ち）") {
        // Waits to resume when its publisher offers it again.
        PrintStyled(line + "受信 " + r->file + " <- " + r->peer + " 中断（再開待ち） " +
                        std::to_string(t.percent) + "%",
                    STYLE_NOTICE);
        return;
    }
    if (t.sending) {
        line += "送信 " + r->file + " -> " + r->peer + " ";
        line += t.outcome == XFER_DONE ? "■■■■■■■■■■ 送信完了 (" + CommaNumber(t.size) + "Byte)"
                                       : std::string(t.outcome == XFER_STOPPED ? "送信中止" : "送信失敗") +
                                             (r->reason.empty() ? "" : " (" + r->reason + ")");
    } else {
        line += "受信 " + r->file + " <- " + r->peer + " ";
        if (t.outcome == XFER_DONE && !r->savedAs.empty()) {
            std::string where = r->savedAs;
            // The saved path's backslashes are shown as slashes, the reverse of CliEnginePath's
            // conversion.
            for (char& c : where)
                if (c == '\\') c = '/';
            line += "■■■■■■■■■■ 受信完了 (" + CommaNumber(t.size) + "Byte) 保存先: " + where;
        } else if (t.outcome == XFER_DONE) {
            line += "■■■■■■■■■■ 受信完了 (" + CommaNumber(t.size) + "Byte) " + r->reason;
        } else {
            line += std::string(t.outcome == XFER_STOPPED ? "受信中止" : "受信失敗") +
                    (r->reason.empty() ? "" : " (" + r->reason + ")");
        }
    }
    PrintStyled(line, t.outcome == XFER_DONE ? STYLE_NOTICE : STYLE_ERROR);
}

// Marks the room's items as left and drops its pending hashes with their live lines. Rows in
// g_rows are left as they are.
void TransfersOnRoomClosed(std::int32_t roomNo) {
    for (Item& it : g_items)
        if (it.room == roomNo) it.state = OFFER_ROOM_LEFT;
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
    // A leading number counts as a room only when more text follows it. So "/publish 5" alone is
    // read as the path "5" in the current room, on a terminal.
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
    const std::string p = CliEnginePath(path);
    if (!plat::FileExists(p.c_str()) && !plat::DirExists(p.c_str())) {
        PrintStyled("ファイルが見つかりません: " + path, STYLE_ERROR);
        return;
    }
    // A hash entry is registered only while resume is on, matching /set's description that resume
    // publishes with a hash value. It is registered before the publish call.
    if (GetOption(OPT_FILE_RESUME)) g_hashing[p] = Hashing{r.no, 0};
    PublishFileFromWindow(r.no, p.c_str(), false);
}

// /offers
void CmdOffers(const std::string&) {
    bool any = false;
    // Pass 0 lists offers and pass 1 lists publications, each in the order they were shown.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Item& it : g_items) {
            if ((it.kind == ITEM_OFFER) != (pass == 0)) continue;
            char name[64] = "";
            RoomNameOf(it.room, name, sizeof name);
            std::string line = Label(it) + " #" + std::to_string((int)it.room) + " " +
                               (it.state == OFFER_ROOM_LEFT ? std::string("-") : std::string(name)) +
                               "  " + it.publisher + "  " + it.fileName + "  " + CommaNumber(it.size) +
                               "Byte  " + StateText(it.state);
            // The reason is shown only for a failed fetch.
            if (!it.reason.empty() && it.state == OFFER_FAILED) line += " (" + it.reason + ")";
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
    std::string why;
    // Only busy and room-gone results print here; other outcomes arrive through
    // TransfersOnOfferChanged.
    switch (FetchOffer(it->offerId, &why)) {
    case OFFER_BUSY:
        PrintStyled(Label(*it) + " は受信中です。/stop " + std::to_string(it->no) + " で中止します。",
                    STYLE_ERROR);
        break;
    case OFFER_ROOM_GONE:
        PrintStyled(Label(*it) + " のルームからは退室しています。", STYLE_ERROR);
        break;
    default:  // acted, or failed at once: the offer's change says so
        break;
    }
}

// /stop N: offer N's download, or the wait of row N of /transfers (a
// download an earlier run left to resume).
void CmdStop(const std::string& args) {
    long no;
    // A number that names an existing offer always goes to that offer. Otherwise it is tried as a
    // /transfers row waiting to resume. Example: with offers 1 and 2 and paused row 5, "/stop 5"
    // clears the wait and "/stop 2" stops offer 2.
    if (ParseNumber(Trim(args), &no) && !FindItem(ITEM_OFFER, no)) {
        auto r = g_rows.find((int)no);
        if (r != g_rows.end() && r->second.task == "中断（再開待ち）") {
            if (ClearPausedTransfer((int)no)) Print("再開待ちを取り消しました: " + r->second.file);
            return;
        }
    }
    Item* it = ItemArg(ITEM_OFFER, args);
    if (!it) return;
    // Any result other than OFFER_ACTED is reported as not receiving.
    if (StopOfferDownload(it->offerId) != OFFER_ACTED)
        PrintStyled(Label(*it) + " は受信中ではありません。", STYLE_ERROR);
}

// /unpublish N
void CmdUnpublish(const std::string& args) {
    Item* it = ItemArg(ITEM_PUBLICATION, args);
    if (!it) return;
    if (UnpublishOffer(it->offerId) != OFFER_ACTED)
        PrintStyled(Label(*it) + " は公開中ではありません。", STYLE_ERROR);
}

// /transfers: the transfers of this run, as the transfer window's rows.
void CmdTransfers(const std::string&) {
    if (g_rows.empty()) {
        Print("転送はありません。");
        return;
    }
    Print("番号  相手  ファイル  状態  転送量  進捗  速度  残り時間");
    // std::map iterates in ascending row number, so rows print in the engine's order.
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

// /set [resume|encrypt|chatlog on|off]
void CmdSet(const std::string& args) {
    std::string a = Trim(args);
    // With no arguments nothing changes and the four settings are only printed.
    if (!a.empty()) {
        size_t sp = a.find_first_of(" \t");
        std::string key = a.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : Trim(a.substr(sp));
        bool on;
        ClientOption opt;
        if (key == "resume") opt = OPT_FILE_RESUME;
        else if (key == "encrypt") opt = OPT_FILE_ENCRYPT;
        else if (key == "autoresume") opt = OPT_AUTO_RESUME;
        else if (key == "chatlog") opt = OPT_CHAT_LOG;
        else {
            PrintStyled("不明な項目です: " + key + " (resume, encrypt, autoresume, chatlog)", STYLE_ERROR);
            return;
        }
        // The value is checked after the key, so an unknown key is reported first.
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
    Print(std::string("autoresume ") + (GetOption(OPT_AUTO_RESUME) ? "on " : "off") +
          "  中断したダウンロードを、同じ人が同じファイルを公開したときに自動で再開する");
    Print(std::string("chatlog ") + (GetOption(OPT_CHAT_LOG) ? "on " : "off") +
          "  チャットログをデータフォルダのlogに保存する（/log で表示）");
}
