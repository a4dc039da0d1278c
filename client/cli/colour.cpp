// Colours of the console: the speakers' names in their rooms' colours, grey
// arrivals and departures, notices and errors each in their own colour. Only
// on a terminal, and never when NO_COLOR is set; piped output stays plain.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"

namespace {

const char kReset[] = "\033[0m";

bool TrueColour() {
    static const bool yes = [] {
        const char* c = std::getenv("COLORTERM");
        return c && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
    }();
    return yes;
}

int Square(int v) { return v * v; }

}  // namespace

bool ColourOn() {
    static const bool on = [] {
        const char* no = std::getenv("NO_COLOR");
        if (no && *no) return false;
        const char* term = std::getenv("TERM");
        if (term && std::strcmp(term, "dumb") == 0) return false;
        return isatty(1) != 0;
    }();
    return on;
}

// The 6x6x6 cube (16..231) and the grey ramp (232..255) of the 256-colour
// palette; the first 16 are left out, every terminal sets them its own way.
int Nearest256(int r, int g, int b) {
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    auto nearestLevel = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(levels[i] - v) < std::abs(levels[best] - v)) best = i;
        return best;
    };
    int ri = nearestLevel(r), gi = nearestLevel(g), bi = nearestLevel(b);
    int cube = 16 + 36 * ri + 6 * gi + bi;
    int cubeDist = Square(levels[ri] - r) + Square(levels[gi] - g) + Square(levels[bi] - b);
    int grey = (r + g + b) / 3;
    int gi2 = grey < 8 ? 0 : grey > 238 ? 23 : (grey - 8 + 5) / 10;
    int greyLevel = 8 + 10 * gi2;
    int greyDist = Square(greyLevel - r) + Square(greyLevel - g) + Square(greyLevel - b);
    return greyDist < cubeDist ? 232 + gi2 : cube;
}

std::string Coloured(const std::string& text, std::uint32_t bbggrr) {
    if (!ColourOn() || text.empty()) return text;
    int r = bbggrr & 0xFF, g = (bbggrr >> 8) & 0xFF, b = (bbggrr >> 16) & 0xFF;
    // Black would vanish on most terminals' dark background: the name keeps
    // the terminal's own colour then, in bold like every name.
    if (r == 0 && g == 0 && b == 0) return "\033[1m" + text + kReset;
    char esc[32];
    if (TrueColour()) std::snprintf(esc, sizeof esc, "\033[1;38;2;%d;%d;%dm", r, g, b);
    else std::snprintf(esc, sizeof esc, "\033[1;38;5;%dm", Nearest256(r, g, b));
    return esc + text + kReset;
}

std::string Styled(const std::string& text, CliStyle style) {
    if (!ColourOn() || text.empty()) return text;
    const char* esc = "";
    switch (style) {
    case STYLE_GREY: esc = "\033[90m"; break;
    case STYLE_NOTICE: esc = "\033[36m"; break;
    case STYLE_ERROR: esc = "\033[1;31m"; break;
    case STYLE_STRONG: esc = "\033[1m"; break;
    }
    // A line break stays outside the colour, so the colour ends on its line.
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    return esc + text.substr(0, end) + kReset + text.substr(end);
}

void PrintStyled(const std::string& sjis, CliStyle style) { Print(Styled(sjis, style)); }
