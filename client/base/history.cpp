// The chat history on disk: the line format, the daily files, their pruning
// and reading.
#include "base/history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/frontend.h"
#include "base/myrecord.h"
#include "common/sjis.h"
#include "platform/platform.h"

namespace {

// Stopped after a failure to write, until the user switches the history on again.
bool g_stopped = false;

// The order must follow HistoryKind, because HistoryAppendAt picks a kind's word by its enum
// value. ParseHistoryLine accepts a line only when its kind field is one of these words.
const char* const kKindWords[] = {"chat", "member", "notice", "message", "friend"};

// Tab, CR and LF all lie below 0x40, so none of them can be the second byte of a pair. A backslash
// (0x5C) can be.
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// True when a double-byte character starts at `i`.
bool PairAt(const std::string& s, size_t i) {
    // A lead byte at the end of the string, or one followed by a byte outside the trail range, is
    // not a pair. The size check keeps s[i + 1] inside the string.
    return sjis::IsLead((unsigned char)s[i]) && i + 1 < s.size() && IsTrail((unsigned char)s[i + 1]);
}

// Always writes four characters with uppercase digits. Unescape reads either case.
void AppendHex(std::string* out, unsigned char c) {
    static const char kDigits[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += kDigits[c >> 4];
    *out += kDigits[c & 15];
}

// After escaping, a field holds no tab, CR or LF, so each record stays on one line. For example,
// the bytes a, TAB, b, CR, LF, c become the text a\tb\nc with real backslashes.
std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        // Pairs are tested before the backslash case, so a trail byte 0x5C inside a double-byte
        // character is copied as it is, not doubled.
        if (PairAt(s, i)) {
            out.append(s, i, 2);
            ++i;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r' || c == '\n') {
            out += "\\n";
            // A CR LF pair becomes one "\n", and so does a lone CR or a lone LF. Unescape turns
            // each "\n" back into "\r\n", so breaks come back in one form.
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (c < 0x20 || c == 0x7F || sjis::IsLead(c)) {
            // A lead byte that gets here has no valid trail, since PairAt failed. Writing it as
            // \xHH keeps it from pairing with the next byte when the line is read back.
            AppendHex(&out, c);  // a control byte, or a lead byte without its trail
        } else {
            out += (char)c;
        }
    }
    return out;
}

// The -1 result lets Unescape leave a \x without two hex digits as plain text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses Escape, testing pairs first in the same way, so a trail byte 0x5C is never taken for an
// escape.
std::string Unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (PairAt(s, i)) {
            out.append(s, i, 2);
            ++i;
            continue;
        }
        // A backslash as the last byte of a field has nothing to escape and is copied as it is.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char e = s[i + 1];
        if (e == 'n') {
            out += "\r\n";
            ++i;
        } else if (e == 't') {
            out += '\t';
            ++i;
        } else if (e == '\\') {
            out += '\\';
            ++i;
        } else if (e == 'x' && i + 3 < s.size() && HexValue(s[i + 2]) >= 0 && HexValue(s[i + 3]) >= 0) {
            out += (char)(HexValue(s[i + 2]) * 16 + HexValue(s[i + 3]));
            i += 3;
        } else {
            // For an unknown escape the backslash is kept and i is not advanced. The next byte is
            // then handled on the next pass, so "\q" comes back as "\q".
            out += '\\';
        }
    }
    return out;
}

// Only trailing breaks are removed. Breaks inside the text stay and are escaped.
std::string WithoutFinalBreaks(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The day number of a date (days since 1970-01-01, proleptic Gregorian).
long DayNumber(int y, int m, int d) {
    // January and February count as months of the previous year, so each counted year starts in
    // March and its leap day falls at the end. Worked example for 1970-01-01: y=1969, era=4,
    // yoe=369, doy=306, doe=135080, so 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, not toward zero.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // Counts the day of the year from March 1. March gives 0; February (m=2, so 2+9=11) starts at
    // (153*11+2)/5 = 337.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::tm LocalTm(std::time_t t) {
    std::tm tm = {};
    // The result is copied at once because std::localtime returns a shared static buffer that the
    // next call overwrites. If localtime fails, the tm stays all zero.
    if (std::tm* p = std::localtime(&t)) tm = *p;
    return tm;
}

std::string DayText(const std::tm& tm) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// The day of a file name "YYYY-MM-DD.txt" as a day number; false for any other name.
bool DayOfFileName(const std::string& name, long* day) {
    if (name.size() != 14 || name.compare(10, 4, ".txt") != 0 || name[4] != '-' || name[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (name[i] < '0' || name[i] > '9') return false;
    int y = std::atoi(name.substr(0, 4).c_str());
    int m = std::atoi(name.substr(5, 2).c_str());
    int d = std::atoi(name.substr(8, 2).c_str());
    // Only the ranges 1–12 and 1–31 are checked. A name such as 2023-02-31 passes, and DayNumber
    // counts it as March 3.
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    *day = DayNumber(y, m, d);
    return true;
}

// The history files of the folder, newest day first.
std::vector<std::string> DayFiles() {
    std::vector<std::string> names, days;
    plat::ListFiles(HistoryFolder().c_str(), &names);
    long day = 0;
    for (const std::string& n : names)
        if (DayOfFileName(n, &day)) days.push_back(n);
    // The dates are zero-padded and fixed-width, so sorting the names as text in reverse puts the
    // newest day first.
    std::sort(days.rbegin(), days.rend());
    return days;
}

// The lines of a file without their line breaks; empty lines left out.
std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    FILE* f = plat::OpenFile(path.c_str(), "rb");
    // A file that cannot be opened gives no lines, the same as an empty day.
    if (!f) return lines;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        std::string line = data.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are skipped, so they never reach RecordOfLine and never show as empty
        // records.
        if (!line.empty()) lines.push_back(line);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return lines;
}

// A line that does not parse becomes a record with an empty kind and the raw bytes in text.
// HistoryDisplayText then shows it as it stands.
HistoryRecord RecordOfLine(const std::string& line) {
    HistoryRecord r;
    if (!ParseHistoryLine(line, &r)) {
        r = HistoryRecord();
        r.text = line;
    }
    return r;
}

// Sets the stop for the rest of the run and tells the user once. The path is shown only for a
// write failure other than a full disk.
void Stop(plat::AppendResult why, const std::string& path) {
    g_stopped = true;  // before the box: a modal box lets more lines in
    std::string text =
        why == plat::APPEND_DISK_FULL
            ? "ディスクに空きがないため、チャットログの保存を停止しました。\r\n"
              "空きを作ってから、チャットログの保存の設定を入れ直すと再開します。"
            : "チャットログを書き込めないため、保存を停止しました。\r\n" + path;
    // With no front-end the history still stops; only the box is left out.
    if (g_frontend) Msg(text.c_str(), "エラー", QMB_ICONWARNING);
}

}  // namespace

std::string HistoryLineOf(const HistoryRecord& r) {
    std::string line;
    // Six escaped fields, each followed by a tab, then the text: seven fields and six tabs, the
    // exact count ParseHistoryLine requires.
    const std::string* fields[] = {&r.when, &r.kind, &r.roomNo, &r.roomName, &r.name, &r.trip};
    for (const std::string* f : fields) {
        line += Escape(*f);
        line += '\t';
    }
    // Final breaks are removed before escaping. Otherwise the line would end in an escaped "\n"
    // before its real CR LF.
    line += Escape(WithoutFinalBreaks(r.text));
    line += "\r\n";
    return line;
}

bool ParseHistoryLine(const std::string& lineIn, HistoryRecord* out) {
    std::string line = lineIn;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A tab is never a trail byte, so the fields split at every tab.
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        size_t tab = line.find('\t', pos);
        // Every tab cuts a field, empty ones included, so a tab followed directly by another tab
        // gives an empty field between them.
        fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) break;
        pos = tab + 1;
    }
    if (fields.size() != 7) return false;
    const std::string& when = fields[0];
    // Only the stamp's length and three separators are checked. Its digits are not.
    if (when.size() != 19 || when[4] != '-' || when[10] != ' ' || when[13] != ':') return false;
    bool known = false;
    for (const char* k : kKindWords) known = known || fields[1] == k;
    if (!known) return false;
    // The record is built in a local and assigned only at the end, so *out is left untouched on
    // every false return. The stamp and kind are kept as they stand; the other five fields are
    // unescaped.
    HistoryRecord r;
    r.when = when;
    r.kind = fields[1];
    r.roomNo = Unescape(fields[2]);
    r.roomName = Unescape(fields[3]);
    r.name = Unescape(fields[4]);
    r.trip = Unescape(fields[5]);
    r.text = Unescape(fields[6]);
    *out = r;
    return true;
}

std::string HistoryDisplayText(const HistoryRecord& r, bool withDate) {
    if (r.kind.empty()) return r.text;
    // substr(11) drops "YYYY-MM-DD " and leaves "HH:MM:SS".
    std::string out = withDate ? r.when : r.when.substr(11);
    out += ' ';
    if (!r.roomNo.empty()) out += "[#" + r.roomNo + " " + r.roomName + "] ";
    if (r.kind == "message") out += "[メッセージ] ";
    if (r.kind == "friend") out += "[フレンド] ";
    std::string who = r.name;
    if (!r.trip.empty()) who += "(" + r.trip + ")";
    // Chat and message records show "who: ". Member and friend records run the name straight into
    // the text. Notice records show no name at all.
    if (r.kind == "chat" || r.kind == "message") out += who + ": ";
    else if (r.kind != "notice") out += who;
    // Continued lines of a text stand indented under the first.
    std::string text = r.text;
    // Two spaces are inserted after each "\r\n", and the search resumes at p + 4, past the break
    // and the inserted spaces. For example, "a\r\nb" becomes "a\r\n  b".
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 4))
        text.insert(p + 2, "  ");
    return out + text;
}

void HistoryAppend(HistoryKind kind, std::int32_t roomNo, const char* roomName, const char* name,
                   const char* trip, const char* text) {
    HistoryAppendAt(kind, roomNo, roomName, name, trip, text, std::time(nullptr));
}

void HistoryAppendAt(HistoryKind kind, std::int32_t roomNo, const char* roomName,
                     const char* name, const char* trip, const char* text, std::time_t when) {
    // Nothing is written while the history is off or stopped, or while no data directory is set.
    if (!HistoryWriting() || !g_my.cDataDir[0]) return;
    std::tm tm = LocalTm(when);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%s %02d:%02d:%02d", DayText(tm).c_str(), tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    HistoryRecord r;
    r.when = stamp;
    // The kind must be one of the five HistoryKind values, since it indexes kKindWords directly.
    r.kind = kKindWords[kind];
    // The room fields are filled only for positive room numbers. Otherwise both stay empty even
    // when a name is passed.
    if (roomNo > 0) {
        r.roomNo = std::to_string(roomNo);
        r.roomName = roomName ? roomName : "";
    }
    r.name = name ? name : "";
    r.trip = trip ? trip : "";
    r.text = text ? text : "";
    // Leading breaks are removed. A text made only of breaks becomes empty.
    const size_t start = r.text.find_first_not_of("\r\n");  // no empty first line either
    r.text.erase(0, start == std::string::npos ? r.text.size() : start);
    const std::string line = HistoryLineOf(r);
    // The file is chosen by the stamp's day, the same path HistoryFilePath(when) gives.
    const std::string path = HistoryFolder() + "\\" + DayText(tm) + ".txt";
    // The folder is made before every append, so a deleted folder is made again. Its result is not
    // checked; a failure shows up as the append's failure.
    plat::MakeDir(HistoryFolder().c_str());
    plat::AppendResult result = plat::AppendToFile(path.c_str(), line.data(), line.size());
    if (result != plat::APPEND_DONE) Stop(result, path);
}

void SetHistoryOn(bool on) {
    g_my.chatLog = on;
    // Only switching the history on clears a stop.
    if (on) g_stopped = false;
}

bool HistoryWriting() { return g_my.chatLog && !g_stopped; }

std::string HistoryFolder() { return std::string(g_my.cDataDir) + "\\log"; }

std::string HistoryFilePath(std::time_t when) {
    return HistoryFolder() + "\\" + DayText(LocalTm(when)) + ".txt";
}

int PruneHistory(int days, std::time_t now) {
    if (days < 1) return 0;
    std::tm tm = LocalTm(now);
    const long today = DayNumber(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::vector<std::string> names;
    plat::ListFiles(HistoryFolder().c_str(), &names);
    int removed = 0;
    long day = 0;
    for (const std::string& n : names) {
        // A day file is removed when today - day > days. For example, with days = 7, the file of
        // the day seven days back stays and the one eight days back goes. Names that are not day
        // files are skipped.
        if (!DayOfFileName(n, &day) || today - day <= days) continue;
        // A removal that fails is not counted.
        if (plat::RemoveFile((HistoryFolder() + "\\" + n).c_str())) ++removed;
    }
    return removed;
}

std::vector<HistoryRecord> HistoryTail(int count, std::time_t now) {
    std::vector<HistoryRecord> out;
    if (count <= 0) return out;
    // Only the file of now's day is read, so just after midnight the tail can be short or empty.
    std::vector<std::string> lines = FileLines(HistoryFilePath(now));
    // The index of the first of the last count lines. For example, with 10 lines and count = 3,
    // from = 7.
    size_t from = lines.size() > (size_t)count ? lines.size() - (size_t)count : 0;
    for (size_t i = from; i < lines.size(); ++i) out.push_back(RecordOfLine(lines[i]));
    return out;
}

std::vector<HistoryRecord> HistorySearch(const std::string& text) {
    std::vector<HistoryRecord> out;
    for (const std::string& name : DayFiles()) {
        std::vector<std::string> lines = FileLines(HistoryFolder() + "\\" + name);
        // Lines are walked backwards, so within a day newer records come first. Together with
        // DayFiles' order, the whole result is newest first.
        for (size_t i = lines.size(); i-- > 0;) {
            HistoryRecord r = RecordOfLine(lines[i]);
            // The search runs on the shown text with the date, so the date, time, room and name
            // can match as well as the text.
            if (sjis::Find(HistoryDisplayText(r, true), text) != std::string::npos) out.push_back(r);
        }
    }
    return out;
}
