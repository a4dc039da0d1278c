// The chat-log writer.
#include "shell/chatlog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/frontend.h"

namespace {

// Shift-JIS lead-byte ranges; a lead byte together with the byte after it makes one character.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Copies `text` into `out`, writing every line break (lone "\r", lone "\n" or
// "\r\n") as "\r\n" and keeping double-byte characters whole.
void NormaliseBreaks(const char* text, std::string* out) {
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)text[i];
        // A lead byte with a byte after it is copied as a pair; a lead byte at the very end is
        // copied as an ordinary byte.
        if (IsLead(c) && i + 1 < n) {
            out->push_back((char)c);
            out->push_back(text[++i]);
        } else if (c == '\r') {
            out->append("\r\n");
            if (i + 1 < n && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out->append("\r\n");
        } else {
            out->push_back((char)c);
        }
    }
}

// Cuts `s` to at most `max` bytes without splitting a double-byte character
// or a "\r\n" pair. True when something was cut.
bool CutEntry(std::string* s, size_t max) {
    if (s->size() <= max) return false;
    size_t i = 0, keep = 0;
    // The walk goes one unit at a time and stops before the first unit that would pass max; for
    // example, "ab" followed by a double-byte character, cut to 3 bytes, keeps 2.
    while (i < s->size()) {
        size_t step = 1;
        unsigned char c = (unsigned char)(*s)[i];
        if (IsLead(c) && i + 1 < s->size()) step = 2;
        else if (c == '\r' && i + 1 < s->size() && (*s)[i + 1] == '\n') step = 2;
        if (i + step > max) break;
        i += step;
        keep = i;
    }
    s->resize(keep);
    return true;
}

int CountBreaks(const std::string& s) {
    int n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\r' && s[i + 1] == '\n') ++n;
    return n;
}

}  // namespace

int LogCharCount(const char* text, size_t len) {
    int n = 0;
    for (size_t i = 0; i < len; ++i) {
        // For example "あ\r\n" is 4 bytes and counts 3: the double-byte character is one, and "\r"
        // and "\n" are one each.
        if (IsLead((unsigned char)text[i]) && i + 1 < len) ++i;
        ++n;
    }
    return n;
}

int LogWrite(ChatSlot* slot, int kind, const char* text, const char* extra,
             std::uint32_t colour) {
    if (!slot) return -1;
    if (!text) text = "";
    if (!extra) extra = "";

    std::string body;
    NormaliseBreaks(text, &body);
    std::string entry;
    if (kind == LOG_CHAT) {
        entry = std::string(extra) + " : " + body;
    } else if (kind == LOG_MEMBER) {
        entry = std::string(extra) + body;
    } else {
        entry = body;
    }
    // Only a cut chat line is reported; the body is cut on its own as well, because the colouring
    // of system lines measures the body.
    if (CutEntry(&entry, LOG_ENTRY_MAX) && kind == LOG_CHAT)
        Msg("ERROR: manageLog -> LogWrite()\n", "エラー");
    CutEntry(&body, LOG_ENTRY_MAX);

    const int entryChars = LogCharCount(entry.data(), entry.size());  // "\r\n" = 2
    const int breaks = CountBreaks(entry);
    const int shownChars = entryChars - breaks;                     // "\r\n" = 1
    // Worked example: a first entry "abc\r\n" adds 5 to chatStrLen, 1 to co and 0 to tkai, so the
    // next start is 5 - 0 - 1 = 4, the four characters shown; each break counts once through co or
    // tkai, and an entry without breaks adds 1 to co and subtracts 1 from tkai.
    const int start = slot->chatStrLen - slot->tkai - slot->co;

    int colourLen = 0;
    int twips = 200;
    if (kind == LOG_CHAT) {
        // The coloured part is the speaker's name plus the 3 characters of " : ".
        colourLen = LogCharCount(extra, std::strlen(extra)) + 3;
    } else if (kind == LOG_MEMBER) {
        bool endsWithBreak = entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "\r\n") == 0;
        colourLen = shownChars - (endsWithBreak ? 1 : 0);
    } else {
        twips = 170;
        int textChars = LogCharCount(body.data(), body.size());
        // For example a 20-character body with extra "5" colours 13 characters; the result is
        // clamped to 0..shownChars below.
        colourLen = textChars - std::atoi(extra) - 2;
    }
    if (colourLen < 0) colourLen = 0;
    if (colourLen > shownChars) colourLen = shownChars;

    slot->chatStrLen += entryChars;
    slot->co += 1;
    slot->tkai += breaks - 1;

    int err = g_frontend->AppendLog(slot->hwnd, entry.c_str(), start, colourLen, colour, twips);
    if (err != 0) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "EM_SETCHARFORMAT失敗です。\r\nnError = %d\r\nGetLastError() = %ld",
                      err, plat::LastError());
        Msg(msg, "Error");
    }
    return start;
}

int AppendToRoom(std::int32_t roomNo, const char* text, const char* textKind) {
    ChatSlot* slot = ChatSlotOfRoom(roomNo);
    if (!slot || !slot->hwnd) return -1;
    LogWrite(slot, LOG_SYSTEM, text, textKind, LOG_COLOUR_FILE);
    // This is the start of the next entry plus one.
    return slot->chatStrLen - slot->co - slot->tkai + 1;
}
