// Live lines of the console: on a terminal, a few lines redrawn in place just
// above the input line (a running transfer's progress bar, a hash being
// computed). Everything printed goes above them: Out takes them off the
// screen, writes, and draws them again below what it wrote.
//
// While they are on the screen they are the `g_drawn` lines right above the
// cursor's line, and the cursor is at the start of its line (the line editor
// has taken its input line off first).
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cli/cli.h"
#include "platform/platform.h"

namespace {

std::map<std::string, std::string> g_lines;  // key -> text (UTF-8)
int g_drawn = 0;                             // lines of them on the screen now
bool g_atLineStart = true;                   // the last output ended its line

int Columns() {
    winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Decodes one UTF-8 character at `s[i]`; its length into `len`.
unsigned Decode(const std::string& s, size_t i, size_t* len) {
    unsigned char c = (unsigned char)s[i];
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + (size_t)n > s.size()) n = 1;
    unsigned cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | ((unsigned char)s[i + (size_t)k] & 0x3F);
    *len = (size_t)n;
    return cp;
}

// Columns a character takes: two for the wide East Asian ranges.
int Width(unsigned cp) {
    if (cp < 0x20) return 0;
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
        (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000)
        return 2;
    return 1;
}

// `text` cut to at most `cols` columns.
std::string Fit(const std::string& text, int cols) {
    std::string out;
    int used = 0;
    for (size_t i = 0; i < text.size();) {
        size_t len;
        int w = Width(Decode(text, i, &len));
        if (used + w > cols) break;
        out.append(text, i, len);
        used += w;
        i += len;
    }
    return out;
}

void Draw() {
    if (g_drawn > 0 || g_lines.empty() || !g_atLineStart) return;
    const int cols = Columns() - 1;  // never the last column: no wrap
    std::string all;
    for (const auto& l : g_lines) all += Fit(l.second, cols) + "\033[K\n";
    std::fwrite(all.data(), 1, all.size(), stdout);
    std::fflush(stdout);
    g_drawn = (int)g_lines.size();
}

void Erase(int extraRows) {
    const int rows = g_drawn + extraRows;
    if (rows <= 0) return;
    char esc[32];
    std::snprintf(esc, sizeof esc, "\033[%dA\r\033[J", rows);
    std::fputs(esc, stdout);
    std::fflush(stdout);
    g_drawn = 0;
}

}  // namespace

bool LiveLinesOn() {
    static const bool on = [] {
        const char* term = std::getenv("TERM");
        if (term && std::strcmp(term, "dumb") == 0) return false;
        return isatty(1) != 0;
    }();
    return on;
}

void LiveSet(const std::string& key, const std::string& sjis) {
    if (!LiveLinesOn()) return;
    std::string text = plat::SjisToUtf8(sjis);
    auto it = g_lines.find(key);
    if (it != g_lines.end() && it->second == text) return;
    EditorHide();
    Erase(0);
    g_lines[key] = text;
    Draw();
    EditorShow();
}

void LiveRemove(const std::string& key) {
    if (!LiveLinesOn() || g_lines.find(key) == g_lines.end()) return;
    EditorHide();
    Erase(0);
    g_lines.erase(key);
    Draw();
    EditorShow();
}

bool LiveHas(const std::string& key) { return g_lines.find(key) != g_lines.end(); }

void LiveHide() { Erase(0); }

void LiveShow(bool atLineStart) {
    g_atLineStart = atLineStart;
    Draw();
}

void LiveInputEnded() { g_atLineStart = true; }

void LiveLineEntered(const std::string& shownInput) {
    if (g_drawn == 0) return;
    // The editor has moved below the input line: the live lines are above
    // it. They go, the input line is written again where they were, and they
    // come back below it with the next output.
    int width = 0;
    for (size_t i = 0; i < shownInput.size();) {
        if (shownInput[i] == '\033') {  // a colour: no columns
            while (i < shownInput.size() && !std::isalpha((unsigned char)shownInput[i]) ) ++i;
            ++i;
            continue;
        }
        size_t len;
        width += Width(Decode(shownInput, i, &len));
        i += len;
    }
    const int cols = Columns();
    const int rows = width == 0 ? 1 : (width + cols - 1) / cols;
    Erase(rows);
    std::string echo = shownInput + "\n";
    std::fwrite(echo.data(), 1, echo.size(), stdout);
    std::fflush(stdout);
    g_atLineStart = true;
}

void LiveClear() {
    Erase(0);
    g_lines.clear();
}
