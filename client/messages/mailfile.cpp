// The mailbox file "mail.em" and the done list "mail.zm" of the account.
#include "messages/mailfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/frontend.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "common/sjis.h"
#include "platform/platform.h"

namespace {

// "\n" as the C runtime's text mode writes it on Windows.
std::string ToDisk(const std::string& text) {
    // Each "\n" gains a CR before it, so "5\r\n" becomes "5\r\r\n" on disk. The reserve guesses
    // one newline per 16 bytes and only saves reallocations.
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
    // An empty path means no account is open, and that fails even when `missingIsEmpty` is set.
    if (path.empty()) return false;
    FILE* f = plat::OpenFile(path.c_str(), "rb");
    // With `missingIsEmpty`, a file that does not exist reads as zero lines and succeeds. A file
    // that exists but cannot be opened fails.
    if (!f) return missingIsEmpty && !plat::FileExists(path.c_str()) && !path.empty();
    std::string all;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
    std::string cur;
    for (size_t i = 0; i < all.size(); ++i) {
        // A CR directly before LF is dropped, undoing ToDisk: the disk bytes "5\r\r\n" read back
        // as the line "5\r\n". A lone CR anywhere else is kept.
        if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') continue;
        cur += all[i];
        if (all[i] == '\n') {
            lines->push_back(cur);
            cur.clear();
        }
    }
    // A last line without "\n" is still returned, so a file cut short loses no bytes.
    if (!cur.empty()) lines->push_back(cur);
    return true;
}

// Opens in binary append mode and converts the text itself, so the disk form is the same on every
// system. False when opening, writing or closing fails.
bool AppendText(const std::string& path, const std::string& text) {
    FILE* f = path.empty() ? nullptr : plat::OpenFile(path.c_str(), "ab");
    if (!f) return false;
    std::string disk = ToDisk(text);
    bool ok = std::fwrite(disk.data(), 1, disk.size(), f) == disk.size();
    return std::fclose(f) == 0 && ok;
}

// The text lines a record's count line announces (never negative).
size_t CountOf(const std::string& line) {
    // strtol stops at the first non-digit, so "3\r\n" gives 3. Text that does not start with a
    // number gives 0 text lines, and so does a negative count.
    long n = std::strtol(line.c_str(), nullptr, 10);
    return n > 0 ? (size_t)n : 0;
}

// The records of "mail.em" in file order.
void ParseMail(const std::vector<std::string>& lines, std::vector<MailRow>* out) {
    size_t i = 0;
    while (i < lines.size()) {
        MailRow r;
        std::string* fixed[7] = {&r.number, &r.name, &r.trip, &r.date, &r.file, &r.action, &r.lines};
        size_t k = 0;
        // The seven fixed lines are taken in MailRow's order. A file ending mid-record leaves k
        // below 7 and the remaining fields empty.
        for (; k < 7 && i < lines.size(); ++k, ++i) *fixed[k] = lines[i];
        if (k == 7) {
            size_t n = CountOf(r.lines);
            // The count line decides how many following lines are text: with "2\r\n", the lines
            // "a\n" and "b\r\n" join into "a\nb\r\n". Text lines missing at the end of the file
            // are simply not read.
            for (size_t t = 0; t < n && i < lines.size(); ++t, ++i) r.text += lines[i];
        }
        // Even a partial last record is kept, so it counts in GetCountMailData.
        out->push_back(r);
    }
}

const char* const kWeekdays[7] = {"日", "月", "火", "水", "木", "金", "土"};

}  // namespace

std::string MailFilePath() {
    return g_my.cAccountDir[0] ? std::string(g_my.cAccountDir) + "\\mail.em" : std::string();
}

std::string MailDoneFilePath() {
    return g_my.cAccountDir[0] ? std::string(g_my.cAccountDir) + "\\mail.zm" : std::string();
}

// ---------------------------------------------------------------------------
// The mailbox file
// ---------------------------------------------------------------------------

int GetCountMailData() {
    std::vector<std::string> lines;
    if (!ReadTextLines(MailFilePath(), &lines, true)) {
        ReportCode("エラー発生： GetCountMailData()\r\nmail.enがオープンできませんでした。\r\nエラーコード：%ld\r\n",
                   "エラー発生");
        return -1;
    }
    std::vector<MailRow> rows;
    ParseMail(lines, &rows);
    // The count is the number of parsed records. AddMailDataAt numbers the next record count + 1,
    // so after DeleteAllMail the numbering starts again at 1.
    return (int)rows.size();
}

bool AddMailData(const char* fileName, const char* text, const char* name, const char* trip,
                 const char* action) {
    return AddMailDataAt(fileName, text, name, trip, action, std::time(nullptr));
}

bool AddMailDataAt(const char* fileName, const char* text, const char* name, const char* trip,
                   const char* action, std::time_t when) {
    int count = GetCountMailData();
    // The read failure has already been reported, and nothing is appended.
    if (count < 0) return false;
    std::tm lt = {};
    // If localtime fails, the zeroed tm stays, giving "1900/01/00 (日) 00:00:00".
    if (std::tm* p = std::localtime(&when)) lt = *p;
    std::string body = text ? text : "";
    int lineCount = 1;
    // Only "\n" in the first 2299 bytes count. "a\nb" gives 2, matching the two lines "a\n" and
    // "b\r\n" that ParseMail reads back.
    for (size_t i = 0; i < body.size() && i < 2299; ++i)
        if (body[i] == '\n') ++lineCount;
    char head[160];
    std::snprintf(head, sizeof head, "%d\r\n", count + 1);
    std::string rec = head;
    rec += std::string(name ? name : "") + "\r\n";
    rec += std::string(trip ? trip : "") + "\r\n";
    char date[64];
    std::snprintf(date, sizeof date, "%4d/%02d/%02d (%s) %02d:%02d:%02d  \n", lt.tm_year + 1900,
                  lt.tm_mon + 1, lt.tm_mday, kWeekdays[(lt.tm_wday % 7 + 7) % 7], lt.tm_hour, lt.tm_min,
                  lt.tm_sec);
    rec += date;
    rec += std::string(fileName ? fileName : "") + "\r\n";
    rec += std::string(action ? action : "") + "\r\n";
    std::snprintf(head, sizeof head, "%d\r\n", lineCount);
    rec += head;
    // The text's own "\n" become line ends on disk as well, which is why the count line has to
    // cover them.
    rec += body + "\r\n";
    if (!AppendText(MailFilePath(), rec)) {
        ReportCode("エラー発生： mail.enがオープンできませんでした。\r\nエラーコード：%ld\r\n", "エラー発生");
        return false;
    }
    return true;
}

bool ReadMailData(std::vector<MailRow>* rows) {
    // Checked before reading, so a missing account gets its own message rather than the file
    // error.
    if (!g_my.cAccountDir[0]) {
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
    // Reversed so that row 0 is the newest record, as GetInfoMailData also assumes.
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
    // Rows count from the newest: with 5 records, row 1 is file index 3.
    const MailRow& r = rows[rows.size() - 1 - (size_t)row];
    if (number) *number = r.number;
    if (action) *action = r.action;
    return true;
}

bool SetMailData(const char* number) {
    // The number line as read already ends in "\r\n". Each entry therefore lands on its own line
    // and reads back in the same form that GetDownloadMailInfo compares.
    if (!AppendText(MailDoneFilePath(), number ? number : "")) {
        ReportCode("エラー発生：　SetMailData()にてfopen()が失敗しました。エラーコード %ld", "エラー");
        return false;
    }
    return true;
}

bool GetDownloadMailInfo(const char* number) {
    std::vector<std::string> lines;
    // A read failure also returns false, after its message, just like "not done".
    if (!ReadTextLines(MailDoneFilePath(), &lines, true)) {
        ReportCode("エラー発生：　GetDownloadMailInfo()にてfopen()が失敗しました。エラーコード %ld", "エラー");
        return false;
    }
    const std::string want = number ? number : "";
    for (const std::string& l : lines)
        if (l.compare(0, 255, want, 0, 255) == 0) return true;
    return false;
}

bool DeleteAllMail(bool ask) {
    if (ask && Msg("受信ボックスのメッセージを全て削除します。よろしいですか？", "確認",
                   QMB_YESNO | QMB_ICONQUESTION | QMB_DEFBUTTON2 | QMB_SETFOREGROUND) != QID_YES)
        return false;
    const std::string done = MailDoneFilePath(), mail = MailFilePath();
    // Both paths are empty together, when no account is open.
    if (done.empty()) return false;
    if (plat::FileExists(done.c_str())) plat::RemoveFile(done.c_str());
    if (plat::FileExists(mail.c_str())) plat::RemoveFile(mail.c_str());
    // Success means neither file exists afterwards, whether or not there was one to delete.
    return !plat::FileExists(done.c_str()) && !plat::FileExists(mail.c_str());
}

bool SaveMailText(const char* path, const char* text) {
    // "wb" replaces any earlier content. A null or empty path goes straight to the error message.
    FILE* f = path && *path ? plat::OpenFile(path, "wb") : nullptr;
    if (!f) {
        ReportCode("エラー発生：テキストを保存できませんでした。\r\nエラーコード %ld\r\n", "Error");
        return false;
    }
    // A null text writes an empty file. Otherwise sjis::CutLength limits the bytes written to
    // 5000.
    size_t len = text ? sjis::CutLength(text, std::strlen(text), 5000) : 0;
    bool ok = std::fwrite(text ? text : "", 1, len, f) == len;
    if (std::fclose(f) != 0 || !ok) {
        // A failed write and a failed close both end here, after the file has been closed.
        Msg("Error CloseHandle", "Error");
        return false;
    }
    return true;
}
