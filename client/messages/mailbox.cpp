// Simple messages, their attachments and the mailbox.
#include "messages/mailbox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/frontend.h"
#include "base/myrecord.h"
#include "base/memtrip.h"
#include "base/reports.h"
#include "platform/platform.h"
#include "base/history.h"
#include "common/numtext.h"
#include "common/sjis.h"
#include "messages/requests.h"
#include "transfer/engines.h"
#include "transfer/filetext.h"
#include "transfer/hash.h"
#include "transfer/offers.h"
#include "transfer/transfers.h"
#include "transport/connections.h"
#include "transfer/fileconns.h"
#include "transport/packet.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Larger files are refused in SendSimpleMessage, and a received "32" answer must give a size from
// 1 up to this value.
const long kMaxFileSize = 0x7FFFFFFFL;  // sizes travel as 32-bit signed numbers
// MaxTextAfter measures a whole "30" body against this, including the "\n" that
// SendMessageFromSock adds at the end.
const int kMessageBodyMax = ENC_PAYLOAD_MAX - 2;  // a "30" body in one packet
// RecvSimpleMessage cuts the stored text to this many bytes with sjis::CutLength. This keeps every
// received text well under the 2299 bytes that AddMailDataAt scans when it counts lines.
const size_t kKeptText = 2000;                    // text bytes a received message keeps

// "\n" as the C runtime's text mode writes it on Windows.
std::string ToDisk(const std::string& text) {
    // Each "\n" gets a "\r" in front, so a "\r\n" already in the text is written as "\r\r\n".
    // ReadTextLines drops only the "\r" that comes right before a "\n", so that line reads back as
    // "\r\n". This is why the lines of "mail.em" come back ending in "\r\n", as MailActionOf
    // expects.
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Reads a whole file as text mode reads it (CR LF becomes "\n") and splits
// it into lines, each with its "\n". False when it cannot be opened; a
// missing file is empty when `missingIsEmpty`.
bool ReadTextLines(const std::string& path, std::vector<std::string>* lines, bool missingIsEmpty) {
    // With no account open, the path is empty and the read fails even when a missing file would
    // count as empty.
    if (path.empty()) return false;
    FILE* f = plat::OpenFile(path.c_str(), "rb");
    // A file that exists but cannot be opened is an error. A missing file gives true and leaves
    // `lines` untouched.
    if (!f) return missingIsEmpty && !plat::FileExists(path.c_str()) && !path.empty();
    std::string all;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
    std::string cur;
    for (size_t i = 0; i < all.size(); ++i) {
        // Only the CR of a CR LF pair is dropped. A lone "\r" stays in the line.
        if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') continue;
        cur += all[i];
        if (all[i] == '\n') {
            lines->push_back(cur);
            cur.clear();
        }
    }
    // A last line with no line end is still returned, without a "\n".
    if (!cur.empty()) lines->push_back(cur);
    return true;
}

// The file is opened in binary append mode and ToDisk adds the CRs. False when the file cannot be
// opened, the write is short, or the close fails.
bool AppendText(const std::string& path, const std::string& text) {
    FILE* f = path.empty() ? nullptr : plat::OpenFile(path.c_str(), "ab");
    if (!f) return false;
    std::string disk = ToDisk(text);
    bool ok = std::fwrite(disk.data(), 1, disk.size(), f) == disk.size();
    return std::fclose(f) == 0 && ok;
}

// The text lines a record's count line announces (never negative).
size_t CountOf(const std::string& line) {
    // strtol stops at the line end, so "3\r\n" gives 3. Text that is not a number gives 0, and a
    // negative count also becomes 0.
    long n = std::strtol(line.c_str(), nullptr, 10);
    return n > 0 ? (size_t)n : 0;
}

// The records of "mail.em" in file order.
void ParseMail(const std::vector<std::string>& lines, std::vector<MailRow>* out) {
    // Each record is 7 fixed lines (number, name, trip, date, file, action, count), followed by as
    // many text lines as the count says.
    size_t i = 0;
    while (i < lines.size()) {
        MailRow r;
        std::string* fixed[7] = {&r.number, &r.name, &r.trip, &r.date, &r.file, &r.action, &r.lines};
        size_t k = 0;
        for (; k < 7 && i < lines.size(); ++k, ++i) *fixed[k] = lines[i];
        // When the file ends partway through the fixed lines, the partial record is still pushed
        // with an empty text. GetCountMailData counts it too.
        if (k == 7) {
            size_t n = CountOf(r.lines);
            // The text lines keep their line ends. A count larger than the lines left simply takes
            // what remains.
            for (size_t t = 0; t < n && i < lines.size(); ++t, ++i) r.text += lines[i];
        }
        out->push_back(r);
    }
}

// One field of a packet body up to its "\n", cut to `maxBytes`; empty fields
// count. False when the "\n" is missing.
struct FieldCursor {
    const char* p;
    const char* end;
    // The cursor always moves past the whole field, even when the kept part is cut. For example, a
    // 300-byte file name read with a maximum of 259 keeps at most 259 bytes and does not fail.
    bool Next(std::string* out, size_t maxBytes) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
        if (!nl) return false;
        size_t len = (size_t)(nl - p);
        out->assign(p, sjis::CutLength(p, len, maxBytes));
        p = nl + 1;
        return true;
    }
};

// This always returns false, so `MissingField(h, n) || Drop(sock)` goes on to close the connection
// and yields true. The tag reads like "RecvSimpleMessage() 4".
bool MissingField(const char* handler, int n) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "%s %d", handler, n);
    REPORT_LONG(tag);
    return false;
}

bool IsAddress(const std::string& ip) {
    std::uint32_t a;
    // Only a dotted IPv4 text that plat::ParseIPv4 accepts counts.
    return !ip.empty() && plat::ParseIPv4(ip.c_str(), &a);
}

bool IsSizeText(const std::string& s) {
    // The size travels as a grouped number such as "1,234,567". Only digits and commas are
    // allowed, up to 31 characters.
    if (s.empty() || s.size() > 31) return false;
    for (char c : s)
        if (!(c >= '0' && c <= '9') && c != ',') return false;
    return true;
}

// This counts the decimal digits of a non-negative value: 0 gives 1, 999 gives 3, 1000 gives 4.
int Digits(long v) {
    int d = 1;
    while (v >= 10) {
        v /= 10;
        ++d;
    }
    return d;
}

// The most text bytes after a message's fixed part of `prefix` bytes: the
// body is prefix, length line, text and the final "\n".
int MaxTextAfter(int prefix) {
    // Every t is tried, and the largest one that fits is kept. For a body limit of 100 and a
    // prefix of 2, t = 94 gives 2+2+1+94+1 = 100 and fits, while 95 does not. If even t = 0 does
    // not fit, the result is 0.
    int best = 0;
    for (int t = 0; t <= kMessageBodyMax; ++t)
        if (prefix + Digits(t) + 1 + t + 1 <= kMessageBodyMax) best = t;
    return best;
}

std::string AttachmentGroup(const std::string& name, std::uint64_t size, std::int32_t fid,
                            const char* peerIp = nullptr) {
    char idText[16];
    // `fid` is at most 32767 here, so "%d" fits in the 16 bytes.
    std::snprintf(idText, sizeof idText, "%d", (int)fid);
    // There are five lines, each ending in "\n": file name, grouped size, file ID, and then the IP
    // and TCP port that AddressToTell gives for `peerIp`. RecvSimpleMessage reads them in this
    // order.
    return name + "\n" + CommaNumber(size) + "\n" + idText + "\n" + AddressToTell(peerIp).ip + "\n" + AddressToTell(peerIp).tcpPort + "\n";
}

// The socket named by a chooser line "%d: ..." and its address. False after
// the message.
bool RecipientAddress(const char* line, std::string* ip, std::string* port) {
    // The digits before the first ':' of a chooser line are the socket value. A line without a ':'
    // or with no digits before it is refused.
    const char* colon = line ? std::strchr(line, ':') : nullptr;
    std::string sockText = colon ? std::string(line, (size_t)(colon - line)) : std::string();
    if (sockText.empty() || !numtext::IsDigits(sockText.c_str())) {
        Msg("ソケットの取得に失敗しました。\r\n送信相手を確認してください。", "エラー", QMB_ICONWARNING);
        return false;
    }
    // The digits are taken as the socket's raw value. CULAddress then has to know it, or the send
    // stops here.
    plat::Socket sock = (plat::Socket)std::strtoull(sockText.c_str(), nullptr, 10);
    char ipBuf[41], portBuf[12];
    if (!CULAddress(sock, ipBuf, sizeof ipBuf, portBuf, sizeof portBuf) || !ipBuf[0]) {
        Msg("IP/PORTの取得に失敗しました。\r\n送信相手を確認してください。", "エラー", QMB_ICONWARNING);
        return false;
    }
    *ip = ipBuf;
    *port = portBuf;
    return true;
}

// Connects to (ip, port) for a message and leaves `message` as the
// connection's pending text.
bool QueueMessage(const std::string& ip, const std::string& port, const std::string& message) {
    // MyConnect returns 0 on failure. Only on success is the connection listed as
    // CUL_SIMPLE_MESSAGE and given the text. The text is sent later, when StepMessage runs
    // SendMessageFromSock.
    plat::Socket s = MyConnect(ip.c_str(), port.c_str());
    if (s == 0) return false;
    AddCUL(port.c_str(), ip.c_str(), s, CUL_SIMPLE_MESSAGE);
    SetPendingText(s, message.c_str());
    return true;
}

void Finished(bool sent) {
    // The frontend may be absent, for example when no window is attached. Then the outcome is just
    // not reported.
    if (g_frontend) g_frontend->MessageSendFinished(sent);
}

// The message connection `sock` ends from this side.
bool Drop(plat::Socket sock) {
    // This returns true so that a handler can `return Drop(sock)` and have it mean "the connection
    // and its entry are gone".
    CloseChatConnection(sock);
    return true;
}

}  // namespace

// The result is that of SendMessageFromSock, which closes the connection in every case.
bool StepMessage(plat::Socket sock) { return SendMessageFromSock(sock); }

bool StepFileRequest(plat::Socket sock) {
    // On success the connection stays open (false) for the peer's "32" answer. When there is no
    // file ID or the request cannot be sent, it is closed.
    if (SendFileRequestSM(sock)) return false;
    return Drop(sock);
}

namespace {

// The index is std::tm's tm_wday, where 0 is Sunday.
const char* const kWeekdays[7] = {"日", "月", "火", "水", "木", "金", "土"};

}  // namespace

std::string MailFilePath() {
    // This uses the Windows path separator. The path is empty when no account folder is set, and
    // every reader and writer below then fails.
    return g_my.cAccountDir[0] ? std::string(g_my.cAccountDir) + "\\mail.em" : std::string();
}

std::string MailDoneFilePath() {
    // "mail.zm" holds one line per record whose action has been run. SetMailData appends to it and
    // GetDownloadMailInfo searches it.
    return g_my.cAccountDir[0] ? std::string(g_my.cAccountDir) + "\\mail.zm" : std::string();
}

// ---------------------------------------------------------------------------
// The mailbox file
// ---------------------------------------------------------------------------

int GetCountMailData() {
    std::vector<std::string> lines;
    // A missing "mail.em" counts as an empty mailbox (0). Only a file that cannot be opened gives
    // -1.
    if (!ReadTextLines(MailFilePath(), &lines, true)) {
        ReportCode("エラー発生： GetCountMailData()\r\nmail.enがオープンできませんでした。\r\nエラーコード：%ld\r\n",
                   "エラー発生");
        return -1;
    }
    std::vector<MailRow> rows;
    ParseMail(lines, &rows);
    return (int)rows.size();
}

bool AddMailData(const char* fileName, const char* text, const char* name, const char* trip,
                 const char* action) {
    return AddMailDataAt(fileName, text, name, trip, action, std::time(nullptr));
}

bool AddMailDataAt(const char* fileName, const char* text, const char* name, const char* trip,
                   const char* action, std::time_t when) {
    // The new record's number is the count plus one. Records are only appended, so the numbers
    // rise in file order.
    int count = GetCountMailData();
    if (count < 0) return false;
    std::tm lt = {};
    // If localtime fails, the all-zero fields are used, which gives a date of "1900/01/00".
    if (std::tm* p = std::localtime(&when)) lt = *p;
    std::string body = text ? text : "";
    int lineCount = 1;
    // The count is the newlines in the first 2299 bytes plus one. "a\nb" gives 2, and an empty
    // text gives 1, because the text is always followed by "\r\n".
    for (size_t i = 0; i < body.size() && i < 2299; ++i)
        if (body[i] == '\n') ++lineCount;
    char head[160];
    // The head buffer is reused for the count line below.
    std::snprintf(head, sizeof head, "%d\r\n", count + 1);
    std::string rec = head;
    rec += std::string(name ? name : "") + "\r\n";
    rec += std::string(trip ? trip : "") + "\r\n";
    char date[64];
    // Unlike the other fields, the date line ends in "\n" alone. It reads back as "  \n", and
    // MailViewerText relies on that to put a line break after the date.
    std::snprintf(date, sizeof date, "%4d/%02d/%02d (%s) %02d:%02d:%02d  \n", lt.tm_year + 1900,
                  lt.tm_mon + 1, lt.tm_mday, kWeekdays[(lt.tm_wday % 7 + 7) % 7], lt.tm_hour, lt.tm_min,
                  lt.tm_sec);
    rec += date;
    rec += std::string(fileName ? fileName : "") + "\r\n";
    rec += std::string(action ? action : "") + "\r\n";
    std::snprintf(head, sizeof head, "%d\r\n", lineCount);
    rec += head;
    rec += body + "\r\n";
    // The record goes through ToDisk, so its "\r\n" line ends read back as "\r\n" and the text's
    // own "\n" as "\n".
    if (!AppendText(MailFilePath(), rec)) {
        ReportCode("エラー発生： mail.enがオープンできませんでした。\r\nエラーコード：%ld\r\n", "エラー発生");
        return false;
    }
    return true;
}

bool ReadMailData(std::vector<MailRow>* rows) {
    if (!g_my.cAccountDir[0]) {
        // The check is done here so that a missing account is reported by its own message, not as
        // an open failure.
        ReportLong("mail", 150, "g_my.cAccountDirが不正です。");
        return false;
    }
    std::vector<std::string> lines;
    if (!ReadTextLines(MailFilePath(), &lines, true)) {
        ReportCode("エラー発生：ReadMailData()が失敗しました。\r\nメールファイルをオープンできません。\r\nエラーコード %ld\r\n",
                   "エラー発生");
        return false;
    }
    std::vector<MailRow> inOrder;
    ParseMail(lines, &inOrder);
    // Rows are returned newest first. GetInfoMailData counts `row` the same way.
    rows->assign(inOrder.rbegin(), inOrder.rend());
    return true;
}

bool GetInfoMailData(int row, std::string* number, std::string* action) {
    std::vector<std::string> lines;
    if (!ReadTextLines(MailFilePath(), &lines, true)) {
        ReportCode("エラー発生：GetInfoMailData()が失敗しました。\r\nメールファイルをオープンできません。\r\nエラーコード %ld\r\n",
                   "エラー発生");
        return false;
    }
    std::vector<MailRow> rows;
    ParseMail(lines, &rows);
    if (row < 0 || row >= (int)rows.size()) return false;
    // Row 0 is the last record in the file, matching the reversed order of ReadMailData.
    const MailRow& r = rows[rows.size() - 1 - (size_t)row];
    if (number) *number = r.number;
    if (action) *action = r.action;
    return true;
}

bool SetMailData(const char* number) {
    // The number is appended as given. A number taken from a MailRow still ends in "\r\n", so each
    // number gets a line of its own.
    if (!AppendText(MailDoneFilePath(), number ? number : "")) {
        ReportCode("エラー発生：　SetMailData()にてfopen()が失敗しました。エラーコード %ld", "エラー");
        return false;
    }
    return true;
}

bool GetDownloadMailInfo(const char* number) {
    std::vector<std::string> lines;
    if (!ReadTextLines(MailDoneFilePath(), &lines, true)) {
        ReportCode("エラー発生：　GetDownloadMailInfo()にてfopen()が失敗しました。エラーコード %ld", "エラー");
        return false;
    }
    const std::string want = number ? number : "";
    // Up to 255 characters of each line are compared with `number`, line end included. "3\r\n"
    // from the mailbox therefore matches the "3\r\n" line stored by SetMailData.
    for (const std::string& l : lines)
        if (l.compare(0, 255, want, 0, 255) == 0) return true;
    return false;
}

bool DeleteAllMail(bool ask) {
    // The question defaults to No, so only an explicit Yes deletes.
    if (ask && Msg("受信ボックスのメッセージを全て削除します。よろしいですか？", "確認",
                   QMB_YESNO | QMB_ICONQUESTION | QMB_DEFBUTTON2 | QMB_SETFOREGROUND) != QID_YES)
        return false;
    const std::string done = MailDoneFilePath(), mail = MailFilePath();
    // Without an account folder both paths are empty and nothing is removed.
    if (done.empty()) return false;
    if (plat::FileExists(done.c_str())) plat::RemoveFile(done.c_str());
    if (plat::FileExists(mail.c_str())) plat::RemoveFile(mail.c_str());
    // True only when neither file is left, whether or not either existed before.
    return !plat::FileExists(done.c_str()) && !plat::FileExists(mail.c_str());
}

bool SaveMailText(const char* path, const char* text) {
    // An empty or null path fails with the same report as an open failure.
    FILE* f = path && *path ? plat::OpenFile(path, "wb") : nullptr;
    if (!f) {
        ReportCode("エラー発生：テキストを保存できませんでした。\r\nエラーコード %ld\r\n", "Error");
        return false;
    }
    // At most 5000 bytes are written, cut by sjis::CutLength. Binary mode writes line ends exactly
    // as they are in `text`.
    size_t len = text ? sjis::CutLength(text, std::strlen(text), 5000) : 0;
    bool ok = std::fwrite(text ? text : "", 1, len, f) == len;
    if (std::fclose(f) != 0 || !ok) {
        Msg("Error CloseHandle", "Error");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The viewer
// ---------------------------------------------------------------------------

std::string MailViewerText(const MailRow& r) {
    // The stored name, trip and file lines still end in "\r\n" and the date line in "\n". So each
    // field lands on a line of its own without extra breaks here.
    return "名前 :\t" + r.name + "トリップ :\t" + r.trip + "日付 :\t" + r.date + "添付ファイル名 :  " +
           r.file + "\n" + "メッセージ : " + "\n" + r.text;
}

MailAction MailActionOf(const MailRow& row) {
    MailAction a;
    a.done = false;
    // A friend request is stored with the trip "システム", which reads back with its "\r\n". That trip
    // line alone marks the record.
    if (row.trip.compare(0, std::strlen("システム\r\n"), "システム\r\n") == 0) {
        a.kind = MAIL_ACTION_FRIEND;
        a.done = GetDownloadMailInfo(row.number.c_str());
        a.label = a.done ? "実行済み" : "フレンド登録を許可する";
    } else if (row.file == "\r\n" || row.file.empty()) {
        a.kind = MAIL_ACTION_NONE;
        a.label = "ファイルを受信する";
    } else {
        a.kind = MAIL_ACTION_FILE;
        a.done = GetDownloadMailInfo(row.number.c_str());
        a.label = a.done ? "実行済み" : "ファイルを受信する";
    }
    return a;
}

bool RunMailAction(const char* number, const char* fileName, const char* action) {
    std::vector<std::string> parts;
    // The stored action still ends in "\r\n". That line end is stripped before splitting, so the
    // last part is a clean port.
    std::string act = action ? action : "";
    while (!act.empty() && (act.back() == '\n' || act.back() == '\r')) act.pop_back();
    size_t start = 0;
    // The split always yields at least one part, so parts[0] below exists even for an empty
    // action.
    for (;;) {
        size_t semi = act.find(';', start);
        parts.push_back(act.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    std::string num = number ? number : "";
    std::string file = fileName ? fileName : "";
    while (!file.empty() && (file.back() == '\n' || file.back() == '\r')) file.pop_back();
    bool isFriend = parts[0] == "FRIEND";
    std::string ip, port, fid;
    // "FRIEND;ip;port" comes from a friend request. "<size> Byte;fid;ip;port" comes from an
    // attachment. Too few parts leave ip and port empty, and the check below then refuses them.
    if (isFriend && parts.size() >= 3) {
        ip = parts[1];
        port = parts[2];
    } else if (!isFriend && parts.size() >= 4) {
        // At most 14 characters are kept, and the ID must lie in 0..32767, the range a "1" message
        // was accepted with.
        fid = parts[1].substr(0, 14);
        ip = parts[2];
        port = parts[3];
    }
    long fileId = 0;
    if (!IsAddress(ip) || !numtext::Port(port.c_str()) ||
        (!isFriend && !numtext::ParseRange(fid.c_str(), 0, 32767, &fileId))) {
        Msg("このメッセージの送信元の情報が読めません。\r\nメールファイルが壊れている可能性があります。", "エラー",
            QMB_ICONWARNING);
        return false;
    }
    if (!isFriend) {
        char q[1200];
        // parts[0] is the size text with its " Byte" suffix, shown to the user as the file size.
        std::snprintf(q, sizeof q, "次のファイルを受信しますか？\n\n<ファイル名>\n%s\n<ファイルサイズ>\n%s\n",
                      file.c_str(), parts[0].c_str());
        if (Msg(q, "確認", QMB_YESNO) != QID_YES) return false;
    }
    // The record counts as done from here on, even when the connection below fails.
    SetMailData(num.c_str());
    plat::Socket s = MyConnect(ip.c_str(), port.c_str());
    if (s == 0) return false;
    // A friend record reconnects as CUL_FRIEND_REQUEST. An attachment record reconnects as
    // CUL_SIMPLE_MESSAGE_FILE, whose step StepFileRequest sends "31".
    AddCUL(port.c_str(), ip.c_str(), s, isFriend ? CUL_FRIEND_REQUEST : CUL_SIMPLE_MESSAGE_FILE);
    // SendFileRequestSM takes this number back with TakePendingNumber.
    if (!isFriend) SetPendingNumber(s, (std::int32_t)fileId);
    return true;
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

int MaxMessageText(const char* fileName) {
    // These 2 bytes are the kind line, "0\n" for plain text and "1\n" with an attachment.
    int prefix = 2;  // "0\n" / "1\n"
    if (fileName) {
        // The widest attachment line group: the largest size and file ID.
        prefix += (int)std::max(AttachmentGroup(fileName, (std::uint64_t)kMaxFileSize, 32767).size(),
                                AttachmentGroup(fileName, (std::uint64_t)kMaxFileSize, 32767, kAnyInternetPeer).size());
    }
    return MaxTextAfter(prefix);
}

std::vector<std::string> MessageRecipientLines() {
    std::vector<std::string> lines;
    CULChooserLines(&lines);
    return lines;
}

bool SendSimpleMessage(const char* recipient, const char* text, const char* filePath) {
    const std::string body = text ? text : "";
    const std::string path = filePath ? filePath : "";
    long long size = 0;
    std::string fileName;
    if (!path.empty()) {
        size = plat::FileSize(path.c_str());
        // A size of 0 or less, which includes a file that cannot be sized, is refused, and so is a
        // folder.
        if (size <= 0 || plat::DirExists(path.c_str())) {
            Msg("フォルダや0Byteのファイルは送信できません", "エラー", QMB_ICONWARNING);
            return false;
        }
        if (size > kMaxFileSize) {
            Msg("2GB以上のファイルは送信できません。", "エラー", QMB_ICONWARNING);
            return false;
        }
        fileName = FileNameOfPath(path.c_str());
    }
    int limit = MaxMessageText(path.empty() ? nullptr : fileName.c_str());
    // The limit counts bytes, not characters, as the message says.
    if ((int)body.size() > limit) {
        char m[300];
        std::snprintf(m, sizeof m,
                      "メッセージが長すぎます。\r\n1通のメッセージに書けるのは%dバイト（全角文字は1文字2バイト）までです。\r\n今のメッセージは%dバイトです。",
                      limit, (int)body.size());
        Msg(m, "エラー", QMB_ICONWARNING);
        return false;
    }
    std::string ip, port;
    if (!RecipientAddress(recipient, &ip, &port)) return false;

    char lenLine[24];
    // The length line lets RecvSimpleMessage take the text without relying on the final "\n".
    std::snprintf(lenLine, sizeof lenLine, "%d\n", (int)body.size());
    // A plain message is "0\n", the length line and the text. It is reported as finished as soon
    // as it is queued.
    if (path.empty()) {
        bool queued = QueueMessage(ip, port, "0\n" + std::string(lenLine) + body);
        Finished(queued);
        return queued;
    }
    // The lambda captures by value, so it stays usable when HashFileThread calls it after this
    // function has returned.
    auto publish = [=](const std::string& hash, const char* failure) {
        // The file is listed with ROOM_NONE. RecvFileRequestSM serves only files listed that way.
        std::int32_t fid = MyFileInsertFront(fileName.c_str(), path.c_str(), (std::uint32_t)size, ROOM_NONE,
                                             hash.empty() ? nullptr : hash.c_str());
        if (fid < 0) {
            Msg(failure, "エラー", QMB_ICONWARNING);
            Finished(false);
            return false;
        }
        std::string message = "1\n" + AttachmentGroup(fileName, (std::uint64_t)size, fid, ip.c_str()) + lenLine + body;
        bool queued = QueueMessage(ip, port, message);
        // If the message cannot be queued, the listed file is removed again, so no ID is left that
        // no message names.
        if (!queued) DeleteMyFile(fid);
        Finished(queued);
        return queued;
    };
    // When `fileRejume` is off, no hash is computed and the entry is listed without one.
    if (!g_my.fileRejume)
        return publish("", "エラー発生：SetFileTransferSMes()1が失敗しました。\r\nメッセージを送信できませんでした。");
    // With hashing, publishing happens in the callback, and an empty hash means the hash failed.
    // The return value only says whether hashing began; the frontend learns the outcome through
    // Finished.
    bool started = HashFileThread(path, [publish](const std::string& hash) {
        if (hash.empty()) {
            Msg("エラー発生：SetFileTransferSMes()2が失敗しました。\r\nメッセージを送信できませんでした。", "エラー",
                QMB_ICONWARNING);
            Finished(false);
            return;
        }
        publish(hash, "エラー発生：SetFileTransferSMes()2が失敗しました。\r\nメッセージを送信できませんでした。");
    });
    if (!started) {
        Msg("エラー発生：SetFileTransferSMes()2が失敗しました。\r\nメッセージを送信できませんでした。", "エラー",
            QMB_ICONWARNING);
        Finished(false);
    }
    return started;
}

bool SendFriendRequest(const char* member) {
    std::string ip, port;
    if (!RecipientAddress(member, &ip, &port)) return false;
    // The member's trip is noted, so that its answer "33" is taken later.
    char trip[11] = "";
    // strtoull stops at the ':' of the chooser line, so this is the same socket that
    // RecipientAddress read.
    CULNameTrip((plat::Socket)std::strtoull(member, nullptr, 10), nullptr, 0, trip, sizeof trip);
    if (!NoteFriendRequest(trip)) {
        Msg("フレンド申請を記録できませんでした。\r\n送信相手を確認してください。", "エラー", QMB_ICONWARNING);
        return false;
    }
    // "2\nip\nport" has no final "\n". SendMessageFromSock appends one, and that lets the receiver
    // find the end of the port field.
    return QueueMessage(ip, port, std::string("2\n") + AddressToTell(ip.c_str()).ip + "\n" + AddressToTell(ip.c_str()).tcpPort);
}

namespace {

// The text a message carries, without its kind, attachment and length lines.
std::string TextOfMessage(const std::string& message) {
    size_t at = 0;
    // A "1" message has five attachment lines between its kind line and its length line, so seven
    // lines are skipped instead of two.
    const bool withFile = message.compare(0, 2, "1\n") == 0;
    for (int skip = withFile ? 7 : 2; skip > 0 && at != std::string::npos; --skip) {
        at = message.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    // For "0\n5\nhello" the result is "hello". A message with fewer lines than are skipped gives
    // an empty text.
    return at == std::string::npos ? std::string() : message.substr(at);
}

}  // namespace

bool SendMessageFromSock(plat::Socket sock) {
    CULNode* c = FindCUL(sock);
    // The chat history keeps what was sent, and to whom.
    const std::string to = c ? std::string(c->name) + "(" + c->trip + ")" : std::string();
    // The name, trip and text are copied before the pending buffer is freed and the connection
    // dropped, because the node is gone after Drop.
    const std::string said = c && c->pending ? TextOfMessage(c->pending) : std::string();
    // This final "\n" is the one MaxTextAfter counts into the body.
    std::string text = c && c->pending ? std::string(c->pending) + "\n" : std::string();
    if (c) {
        std::free(c->pending);
        c->pending = nullptr;
        c->pendingLen = 0;
    }
    if (text.empty()) return Drop(sock);
    int sent = SendEncryptedPacket(sock, "30", text.data(), (int)text.size());
    // The socket error is taken before Drop, so that closing the socket cannot change it.
    int err = plat::SockError();
    // The connection is closed whether or not the send succeeded, and the result is always true.
    Drop(sock);
    if (sent < 0) {
        ReportShort("SendMessageFromSock()エラー", err);
        return true;
    }
    char trip[32] = "";
    // The own trip is kept encrypted in memory and is decrypted only into this local buffer for
    // the history.
    DecryptTrip(trip);
    HistoryAppend(HISTORY_MESSAGE, 0, "", g_my.name, trip, ("[送信] " + to + " へ\r\n" + said).c_str());
    Msg("送信完了しました。\r\n\r\n", "確認", QMB_ICONINFORMATION);
    return true;
}

bool SendFileRequestSM(plat::Socket sock) {
    char name[32] = "";
    CULNameTrip(sock, name, sizeof name, nullptr, 0);
    // This is the file ID that RunMailAction stored. A negative value means none was stored, and
    // StepFileRequest then closes the connection.
    std::int32_t fid = TakePendingNumber(sock);
    if (fid < 0) return false;
    // The receive entry is created before asking. Its number goes out in "31", and the "32" answer
    // must name it again.
    std::int32_t tfid = InsertRecvFNode(name, ROOM_NONE, ROOM_NONE, fid, sock);
    if (tfid < 0) {
        Msg("エラー：InsertRecvFNode()が失敗しました。", "エラー");
        return false;
    }
    char body[96];
    // The name is the last field and has no "\n". RecvFileRequestSM adds one before it reads the
    // body.
    std::snprintf(body, sizeof body, "%d\n%d\n%s", (int)fid, (int)tfid, g_my.name);
    if (SendEncryptedPacket(sock, "31", body, (int)std::strlen(body)) < 0) {
        char text[200];
        std::snprintf(text, sizeof text, "エラーが発生しました。SendFileRequestSM()\n\nエラー番号\t： %d",
                      plat::SockError());
        Msg(text, "SendFileRequestSM()エラー", QMB_ICONWARNING);
        // Without a sent request, nothing would ever answer for this entry, so it is removed.
        DeleteFNodeFromTFID(tfid);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

bool RecvSimpleMessage(const char* body, int bodyLen, plat::Socket sock) {
    CULNode* c = FindCUL(sock);
    if (!c) {
        Msg("簡易メッセージを受信できませんでした。", "エラー発生", QMB_ICONWARNING);
        return Drop(sock);
    }
    // A message comes on a connection of its own, never on one of a room.
    if (c->nRIDa != 0 || c->nType != CUL_ACCEPTED) {
        TellStdout("RecvSimpleMessage(): a message on a connection that serves something else dropped.");
        return false;
    }
    // These are copied so a friend request can replace them with the system sender, and so they
    // outlive the connection entry after Drop.
    std::string name = c->name, trip = c->trip;
    const char* h = "RecvSimpleMessage()";
    FieldCursor r{body, body + bodyLen};
    std::string kind;
    // The kind is cut to 2 bytes. Kinds other than "0", "1" and "2" are stored with an empty text
    // and no action.
    if (!r.Next(&kind, 2)) return MissingField(h, 1) || Drop(sock);
    std::string fileName, action, text;
    if (kind == "2") {
        std::string ip, port;
        if (!r.Next(&ip, 40)) return MissingField(h, 2) || Drop(sock);
        if (!r.Next(&port, 9)) return MissingField(h, 3) || Drop(sock);
        if (!IsAddress(ip) || !numtext::Port(port.c_str())) {
            TellStdout("RecvSimpleMessage(): a friend request with an unusable address dropped.");
            return Drop(sock);
        }
        char t[400];
        std::snprintf(t, sizeof t,
                      "\r\n%s (%s) からフレンド登録の申請が届いています。\r\nフレンド登録する場合は、下記の[許可する]ボタンをクリックしてください。\r\n",
                      name.c_str(), trip.c_str());
        text = t;
        name = "システムメッセージ";
        trip = "システム";
        // RunMailAction later splits this on ';' and reconnects to the address the requester told.
        action = "FRIEND;" + ip + ";" + port;
    } else if (kind == "0" || kind == "1") {
        if (kind == "1") {
            std::string file, size, fid, ip, port;
            if (!r.Next(&file, 259)) return MissingField(h, 4) || Drop(sock);
            if (!r.Next(&size, 31)) return MissingField(h, 5) || Drop(sock);
            if (!r.Next(&fid, 14)) return MissingField(h, 6) || Drop(sock);
            if (!r.Next(&ip, 40)) return MissingField(h, 7) || Drop(sock);
            if (!r.Next(&port, 9)) return MissingField(h, 8) || Drop(sock);
            long id = 0;
            // The fields are checked before anything is stored, so a record with an attachment
            // always carries an action that RunMailAction can read.
            if (!IsSizeText(size) || !numtext::ParseRange(fid.c_str(), 0, 32767, &id) || !IsAddress(ip) ||
                !numtext::Port(port.c_str())) {
                TellStdout("RecvSimpleMessage(): a message with an unusable attachment dropped.");
                return Drop(sock);
            }
            // The name the peer gives passes through SafeFileName before it is shown or used as a
            // file name.
            fileName = SafeFileName(file.c_str());
            // The first part keeps " Byte". RunMailAction shows it as the size and does not parse
            // it.
            action = size + " Byte;" + fid + ";" + ip + ";" + port;
        }
        std::string lenText;
        if (!r.Next(&lenText, 14)) return MissingField(h, 9) || Drop(sock);
        long n = 0;
        if (!numtext::ParseRange(lenText.c_str(), 0, 0x7FFFFFFFL, &n)) {
            TellStdout("RecvSimpleMessage(): a message with an unusable length dropped.");
            return Drop(sock);
        }
        size_t avail = (size_t)(r.end - r.p);
        // The text is the smaller of the announced length and the bytes left. A length of 10 with
        // only 6 bytes left keeps 6. The final "\n" the sender adds lies beyond an exact length
        // and is not kept.
        size_t take = (size_t)n < avail ? (size_t)n : avail;
        // An embedded NUL ends the text, because AddMailData takes it as a C string.
        if (const void* zero = std::memchr(r.p, '\0', take)) take = (size_t)(static_cast<const char*>(zero) - r.p);
        take = sjis::CutLength(r.p, take, kKeptText);
        text.assign(r.p, take);
    }
    // Any other kind is kept with an empty text.
    bool stored = AddMailData(fileName.c_str(), text.c_str(), name.c_str(), trip.c_str(), action.c_str());
    // The connection is closed whether or not the message was stored.
    Drop(sock);
    if (stored)
        HistoryAppend(HISTORY_MESSAGE, 0, "", name.c_str(), trip.c_str(),
                      (fileName.empty() ? text : "[添付ファイル] " + fileName + "\r\n" + text).c_str());
    if (stored && g_frontend) g_frontend->MessageArrived(name.c_str(), trip.c_str());
    return true;
}

bool RecvFileRequestSM(const char* body, int bodyLen, plat::Socket sock) {
    CULNode* c = FindCUL(sock);
    // Only an accepted connection outside any room may ask for an attachment. Otherwise it is left
    // open and untouched.
    if (!c || c->nRIDa != 0 || c->nType != CUL_ACCEPTED) {
        TellStdout("RecvFileRequestSM(): an attachment request on a connection that serves something else dropped.");
        return false;
    }
    const char* h = "RecvFileRequestSM()";
    std::string fid, tfid, name;
    // The last field ends the body without a "\n".
    std::string padded(body, (size_t)bodyLen);
    // The "31" body ends with the name and no "\n". The added "\n" lets the cursor read the name
    // like the other fields.
    padded += '\n';
    FieldCursor r{padded.data(), padded.data() + padded.size()};
    if (!r.Next(&fid, 14)) return MissingField(h, 1);
    if (!r.Next(&tfid, 14)) return MissingField(h, 2);
    if (!r.Next(&name, 31)) return MissingField(h, 3);
    long fileId = 0, peerTfid = 0;
    if (!numtext::ParseRange(fid.c_str(), 0, 32767, &fileId) ||
        !numtext::ParseRange(tfid.c_str(), 0, 32767, &peerTfid)) {
        TellStdout("RecvFileRequestSM(): an unusable attachment request dropped.");
        return Drop(sock);
    }
    // Only a file attached to a message is given out here, never one of a room.
    MyFileNode file;
    // -2 stays when the file ID is unknown or belongs to a room, and the answer is then "NO".
    std::int32_t result = -2;
    SendInfo info;
    if (RetMyFile((std::int32_t)fileId, &file) && file.nRID == ROOM_NONE)
        result = InsertSendFNode(ROOM_NONE, name.c_str(), ROOM_NONE, (std::int32_t)fileId,
                                 (std::int32_t)peerTfid, c->ip, sock, &info);
    if (result >= 0) {
        // The entry kept this connection's key. The receiver closes the
        // connection after "32"; should it not, the connection ends when
        // the file connection is bound to the entry (or the entry goes).
        const std::uint64_t serial = c->serial;
        // The file entries are guarded by this lock while the bind hook is set.
        Guard lk(FileListsLock());
        if (FNode* n = RetNodeFromTFID(result)) n->atBind = [serial] {
            CULNode* m = FindCULBySerial(serial);
            if (m && m->nRIDa == 0 && m->nType == CUL_ACCEPTED) CloseChatConnection(m->sock);
        };
    }
    char out[512];
    if (result < 0)
        std::snprintf(out, sizeof out, "NO\n%ld\n", peerTfid);
    else
        std::snprintf(out, sizeof out, "OK\n%s\n%ld\n%d\n%d\n%s\n%s\n", info.cName, (long)info.dwFSize,
                      (int)info.nTFIDa, (int)info.nTFIDb, AddressToTell(c->ip).tcpPortFile, info.cHash);
    if (SendEncryptedPacket(sock, "32", out, (int)std::strlen(out)) < 0)
        ReportShort("RecvFileRequestSM()エラー", plat::SockError());
    // The connection stays open (false) because the asker closes it after "32".
    return false;
}

bool RecvFileRequestSMResponse(const char* body, int bodyLen, plat::Socket sock) {
    // Only a connection this side opened to fetch an attachment may deliver "32".
    if (CULType(sock) != CUL_SIMPLE_MESSAGE_FILE) {
        TellStdout("RecvFileRequestSM(): an attachment answer on a connection that did not ask dropped.");
        return Drop(sock);
    }
    const char* h = "RecvFileRequestSM()";
    FieldCursor r{body, body + bodyLen};
    std::string word;
    if (!r.Next(&word, 7)) return MissingField(h, 1) || Drop(sock);
    if (word == "NO") {
        std::string tfid;
        if (!r.Next(&tfid, 14)) return MissingField(h, 2) || Drop(sock);
        long own = 0;
        if (numtext::ParseRange(tfid.c_str(), 0, 32767, &own)) {
            Guard lk(FileListsLock());
            FNode* n = RetNodeFromTFID((std::int32_t)own);
            // The entry is removed only when it came on this connection, is a receiving entry, and
            // has no file socket yet. An answer therefore removes only the entry this connection
            // asked for.
            if (n && FNodeCameOn(n, sock) && !n->SOCKET && n->bRecv) DeleteFNodeFromTFID((std::int32_t)own);
        }
        return Drop(sock);
    }
    std::string name, size, peerTfid, tfid, port, hash;
    if (!r.Next(&name, 255)) return MissingField(h, 3) || Drop(sock);
    if (!r.Next(&size, 63)) return MissingField(h, 4) || Drop(sock);
    if (!r.Next(&peerTfid, 14)) return MissingField(h, 5) || Drop(sock);
    if (!r.Next(&tfid, 14)) return MissingField(h, 6) || Drop(sock);
    if (!r.Next(&port, 9)) return MissingField(h, 7) || Drop(sock);
    if (!r.Next(&hash, 64)) return MissingField(h, 8) || Drop(sock);
    long sizeValue = 0, peer = 0, own = 0;
    // The size must fit the 32-bit range that the sender checked, from 1 to kMaxFileSize.
    bool ok = word == "OK" && numtext::ParseRange(size.c_str(), 1, kMaxFileSize, &sizeValue) &&
              numtext::ParseRange(peerTfid.c_str(), 0, 32767, &peer) &&
              numtext::ParseRange(tfid.c_str(), 0, 32767, &own) && numtext::Port(port.c_str());
    if (ok) {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromTFID((std::int32_t)own);
        // This is the same ownership check as for "NO". An entry that is already connected or
        // belongs to another connection is not reused.
        ok = n && FNodeCameOn(n, sock) && !n->SOCKET && n->bRecv;
    }
    if (!ok) {
        TellStdout("RecvFileRequestSM(): an unusable attachment answer dropped.");
        return Drop(sock);
    }
    char ip[41] = "";
    // The peer's IP is read before Drop, because the connection entry is gone afterwards.
    CULAddress(sock, ip, sizeof ip, nullptr, 0);
    // The entry has this connection's key already: the message connection is
    // closed and deleted now, whatever follows.
    Drop(sock);
    // The download goes to the sender's IP at the file port from the answer. `own` is this side's
    // entry and `peer` is the sender's.
    OpenDownload(ip, port.c_str(), (std::uint32_t)sizeValue, (std::int32_t)own, name.c_str(),
                 (std::int32_t)peer, hash.c_str());
    return true;
}
