// The layout of the entries of a room's log.
#include "loglayout.h"

#include <cstdlib>
#include <cstring>

#include "common/sjis.h"

namespace {

// Copies `text` into `out`, writing every line break (lone "\r", lone "\n" or
// "\r\n") as "\r\n" and keeping double-byte characters whole.
void NormaliseBreaks(const char* text, std::string* out) {
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)text[i];
        // A double-byte character's two bytes are copied as they stand and are never read as a
        // break.
        if (sjis::CharLen(text, i, n) == 2) {
            out->push_back((char)c);
            out->push_back(text[++i]);
        } else if (c == '\r') {
            out->append("\r\n");
            // A CR LF pair in the input gives one break, not two.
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
    while (i < s->size()) {
        size_t step = 1;
        unsigned char c = (unsigned char)(*s)[i];
        if (sjis::CharLen(s->data(), i, s->size()) == 2) step = 2;
        else if (c == '\r' && i + 1 < s->size() && (*s)[i + 1] == '\n') step = 2;
        // Stops before the first step that would pass max, so a pair is kept or dropped whole. For
        // example, with max = 5 and four single bytes followed by a double-byte character, 4 bytes
        // are kept.
        if (i + step > max) break;
        i += step;
        keep = i;
    }
    s->resize(keep);
    return true;
}

int CountBreaks(const std::string& s) {
    int n = 0;
    // Counts CR LF pairs only. After NormaliseBreaks every break has that form.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\r' && s[i + 1] == '\n') ++n;
    return n;
}

}  // namespace

LogEntry LayOutLogEntry(LogCounters* c, int kind, const char* text, const char* extra) {
    if (!text) text = "";
    if (!extra) extra = "";

    std::string body;
    NormaliseBreaks(text, &body);
    LogEntry e;
    if (kind == LOG_CHAT) {
        e.text = std::string(extra) + " : " + body;
    } else if (kind == LOG_MEMBER) {
        e.text = std::string(extra) + body;
    } else {
        e.text = body;
    }
    e.cut = CutEntry(&e.text, LOG_ENTRY_MAX);
    // The body is cut separately, so the system-kind count below also sees at most LOG_ENTRY_MAX
    // bytes.
    CutEntry(&body, LOG_ENTRY_MAX);

    const int entryChars = sjis::CharCount(e.text.data(), e.text.size());  // "\r\n" = 2
    const int breaks = CountBreaks(e.text);
    const int shownChars = entryChars - breaks;                          // "\r\n" = 1
    e.start = c->chatStrLen - c->tkai - c->co;

    int colourLen = 0;
    e.twips = 200;
    if (kind == LOG_CHAT) {
        // The characters of the name plus the three of " : ".
        colourLen = sjis::CharCount(extra, std::strlen(extra)) + 3;
    } else if (kind == LOG_MEMBER) {
        bool endsWithBreak = e.text.size() >= 2 && e.text.compare(e.text.size() - 2, 2, "\r\n") == 0;
        // A final break is left out of the coloured range. For example, five characters plus a
        // final break give shownChars = 6 and colourLen = 5.
        colourLen = shownChars - (endsWithBreak ? 1 : 0);
    } else {
        e.twips = 170;
        int textChars = sjis::CharCount(body.data(), body.size());
        // The text's characters, with a break counting two, minus the count and minus 2. For
        // example, a body of 10 with extra "3" gives 5. A non-numeric extra reads as 0.
        colourLen = textChars - std::atoi(extra) - 2;
    }
    // The coloured length is clamped between 0 and the entry's shown characters.
    if (colourLen < 0) colourLen = 0;
    if (colourLen > shownChars) colourLen = shownChars;
    e.colourLen = colourLen;

    // The next start moves on by entryChars - 1 - (breaks - 1), which equals shownChars. For
    // example, 10 characters holding 2 breaks move it by 8.
    c->chatStrLen += entryChars;
    c->co += 1;
    c->tkai += breaks - 1;
    return e;
}
