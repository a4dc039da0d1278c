// Texts of file transfer.
#include "transfer/filetext.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/sjis.h"

const char kLinkDownload[] = "\\\\_[Click]_\\\\";
const char kLinkStopDownload[] = "\\\\.[Click].\\\\";
const char kLinkStopPublish[] = "\\\\[[Click]]\\\\";
const char kLinkStopped[] = "..STOPPED!!..";

namespace {

// The characters of a text as the chat log counts them: a double-byte
// character is one, a line break ("\r\n", "\r" or "\n") is one ("\n").
std::vector<std::string> Chars(const char* text) {
    std::vector<std::string> out;
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (sjis::CharLen(text, i, n) == 2) {
            out.push_back(std::string(text + i, 2));
            ++i;
        } else if (c == '\r') {
            if (i + 1 < n && text[i + 1] == '\n') ++i;
            out.push_back("\n");
        } else {
            out.push_back(std::string(1, (char)c));
        }
    }
    return out;
}

int CountChars(const std::string& text) { return (int)Chars(text.c_str()).size(); }

std::string Join(const std::vector<std::string>& chars, long from, long to) {
    std::string s;
    if (from < 0) from = 0;
    for (long i = from; i < to && i < (long)chars.size(); ++i) s += chars[(size_t)i];
    return s;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

bool AllDigits(const std::string& s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string FileNameOfPath(const char* path) {
    if (!path) return "";
    // A lead byte before a byte that cannot be a trail byte ("\x81/") is no
    // pair: the byte after it is read on its own, a separator included.
    const size_t len = std::strlen(path);
    size_t start = 0;
    for (size_t i = 0; i < len; i += sjis::CharLen(path, i, len)) {
        if (sjis::CharLen(path, i, len) == 2) continue;
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') start = i + 1;
    }
    return path + start;
}

std::string SafeFileName(const char* name) {
    std::string base = FileNameOfPath(name ? name : "");
    std::string out;
    for (size_t i = 0; i < base.size(); ++i) {
        unsigned char c = (unsigned char)base[i];
        if (sjis::CharLen(base.data(), i, base.size()) == 2) {
            out += base.substr(i, 2);
            ++i;
            continue;
        }
        // A lead byte without its trail byte is no character in any file
        // system's name; it becomes "_" like the other unusable bytes.
        if (c < 0x20 || c == 0x7F || sjis::IsLead(c) || std::strchr("<>\"|?*", (char)c)) out += '_';
        else out += (char)c;
    }
    out = sjis::Cut(out, 255);
    // No trailing dots or spaces (Windows drops them, so "a." would be "a").
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
        // A trail byte is never "." or " ", so this never cuts a character.
        out.pop_back();
    }
    if (out.empty()) return "download";
    // Reserved device names, with or without an extension.
    std::string stem = out.substr(0, out.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::string upper;
    for (char c : stem) upper += (char)std::toupper((unsigned char)c);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    bool reserved = false;
    for (const char* d : kDevices)
        if (upper == d) reserved = true;
    if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
        upper[3] >= '0' && upper[3] <= '9')
        reserved = true;
    if (reserved) out = sjis::Cut("_" + out, 255);
    return out;
}

bool IsHashText(const char* text) {
    if (!text || std::strlen(text) != 64) return false;
    for (const char* p = text; *p; ++p)
        if (!std::isxdigit((unsigned char)*p)) return false;
    return true;
}

std::string HashOrNone(const char* text) {
    if (!IsHashText(text)) return "no hash";
    std::string h = text;
    for (char& c : h) c = (char)std::tolower((unsigned char)c);
    return h;
}

std::string CommaNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string OfferAnnouncement(const char* publisher, const char* fileName, std::uint32_t size,
                              const char* slot5, const char* fileId5) {
    const std::string sz = CommaNumber(size);
    const char* z = "000";
    // The four stretches, measured with "000" for each count.
    std::string c1 = Format(" %s\n [ ファイルサイズ ] : %sByte\n [  リクエストID  ] : %s %s %s %s %s %s\n ダウンロード開始",
                            fileName, sz.c_str(), z, z, z, z, slot5, fileId5);
    std::string c2 = Format("\n [ ファイルサイズ ] : %sByte\n [  リクエストID  ] : %s %s %s %s %s %s\n ダウンロード開始 %s",
                            sz.c_str(), z, z, z, z, slot5, fileId5, kLinkDownload);
    std::string c3 = Format(" %s\n [ ファイル名 ] : %s\n [ ファイルサイズ ] : %sByte\n [  リクエストID  ] : %s %s %s %s %s %s\n ダウンロード開始",
                            publisher, fileName, sz.c_str(), z, z, z, z, slot5, fileId5);
    std::string c4 = Format("\n [ ファイル名 ] : %s\n [ ファイルサイズ ] : %sByte\n [  リクエストID  ] : %s %s %s %s %s %s\n ダウンロード開始 %s",
                            fileName, sz.c_str(), z, z, z, z, slot5, fileId5, kLinkDownload);
    char n1[8], n2[8], n3[8], n4[8];
    std::snprintf(n1, sizeof n1, "%03d", CountChars(c1) % 1000);
    std::snprintf(n2, sizeof n2, "%03d", CountChars(c2) % 1000);
    std::snprintf(n3, sizeof n3, "%03d", CountChars(c3) % 1000);
    std::snprintf(n4, sizeof n4, "%03d", CountChars(c4) % 1000);
    return Format("\r\n [ ユーザー名 ] : %s\r\n [ ファイル名 ] : %s\r\n [ ファイルサイズ ] : %sByte\r\n"
                  " [  リクエストID  ] : %s %s %s %s %s %s\r\n ダウンロード開始 %s \r\n\r\n",
                  publisher, fileName, sz.c_str(), n3, n4, n1, n2, slot5, fileId5, kLinkDownload);
}

std::string OwnAnnouncement(const char* name, const char* fileName, std::uint32_t size,
                            const char* fileId5) {
    return Format("\r\n [ ユーザー名 ] : %s\r\n [ 公開ファイル名 ] : %s\r\n [ 公開ファイルサイズ ] : %sByte\r\n"
                  " [ 公開ファイルID ] : %s\r\n このファイルの公開をやめる %s \r\n\r\n",
                  name, fileName, CommaNumber(size).c_str(), fileId5, kLinkStopPublish);
}

bool ReadAnnouncement(const char* text, const char* kind, AnnouncementRead* out) {
    if (!text || !kind || !out) return false;
    std::vector<std::string> ch = Chars(text);
    const long linkLen = (long)std::strlen(kind);
    const long E = (long)ch.size();
    const long S = E - linkLen;
    if (S < 0 || Join(ch, S, E) != kind) return false;
    const bool publishLink = std::strcmp(kind, kLinkStopPublish) == 0;
    // The file ID ends 16 characters before a stop-publishing link, 11 before
    // the others.
    const long idEnd = S - (publishLink ? 16 : 11);
    out->fileId = Join(ch, idEnd - 5, idEnd);
    if (idEnd - 5 < 0 || !AllDigits(out->fileId, 5)) return false;
    if (std::strcmp(kind, kLinkDownload) != 0) return true;

    // Before the file ID: the slot, then C2, C1, C4, C3, one space apart.
    long at = idEnd - 5 - 1;
    out->slot = Join(ch, at - 5, at);
    if (at - 5 < 0 || !AllDigits(out->slot, 5)) return false;
    at -= 5 + 1;
    long counts[4];  // C2, C1, C4, C3
    for (long& c : counts) {
        std::string d = Join(ch, at - 3, at);
        if (at - 3 < 0 || !AllDigits(d, 3)) return false;
        c = std::atol(d.c_str());
        at -= 3 + 1;
    }
    const long c2 = counts[0], c1 = counts[1], c4 = counts[2], c3 = counts[3];
    if (S - c1 < 0 || E - c2 < S - c1 || S - c3 < 0 || E - c4 < S - c3) return false;
    out->fileName = sjis::Cut(Join(ch, S - c1, E - c2), 1024);
    out->publisher = sjis::Cut(Join(ch, S - c3, E - c4), 48);
    return true;
}

size_t Utf8LengthBound(const std::string& sjisText) {
    size_t n = 0;
    for (size_t i = 0; i < sjisText.size(); ++i) {
        unsigned char c = (unsigned char)sjisText[i];
        if (c < 0x80) {
            n += 1;
        } else {
            // A double-byte character or a half-width katakana: at most three
            // bytes of UTF-8 (every character of the code page is in the BMP).
            if (sjis::CharLen(sjisText.data(), i, sjisText.size()) == 2) ++i;
            n += 3;
        }
    }
    return n;
}

namespace {

// `name` shortened to at most `limit` bytes of UTF-8 (whole characters),
// keeping a short extension.
std::string ShortenKeepingExtension(const std::string& name, size_t limit) {
    if (Utf8LengthBound(name) <= limit) return name;
    std::string ext;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) ext = name.substr(dot);
    // A dot inside a double-byte character is a trail byte: no extension then.
    if (!ext.empty() && sjis::CutLength(name.data(), dot, dot) != dot) ext.clear();
    const std::string stem = name.substr(0, name.size() - ext.size());
    const size_t room = limit - Utf8LengthBound(ext);
    std::string kept;
    size_t used = 0;
    for (size_t i = 0; i < stem.size();) {
        const size_t len = sjis::CharLen(stem.data(), i, stem.size());
        const size_t cost = (unsigned char)stem[i] < 0x80 ? 1 : 3;
        if (used + cost > room) break;
        kept += stem.substr(i, len);
        used += cost;
        i += len;
    }
    // A shortened stem may end in a dot or a space, which Windows drops.
    while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.pop_back();
    if (kept.empty()) kept = "download";
    return kept + ext;
}

}  // namespace

std::string DownloadName(const char* name) {
    // Shortened before it is made safe, so that the extension survives the
    // cut to 255 bytes; made safe, then shortened again if that added to it.
    const std::string bare = FileNameOfPath(name ? name : "");
    std::string safe = SafeFileName(ShortenKeepingExtension(bare, kDownloadNameMax).c_str());
    return ShortenKeepingExtension(safe, kDownloadNameMax);
}
