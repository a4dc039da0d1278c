// Terminal input and output of the console client.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "platform/platform.h"

CliOptions g_cliOptions;

namespace {

std::string g_pending;  // input read but not yet taken as lines
bool g_inputEnded = false;

// Takes one complete line out of the pending input.
bool TakeLine(std::string* line) {
    size_t nl = g_pending.find('\n');
    if (nl == std::string::npos) return false;
    std::string raw = g_pending.substr(0, nl);
    g_pending.erase(0, nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    *line = TypedLine(raw);
    return true;
}

// Reads what stdin has; false at its end.
bool Fill() {
    char buf[4096];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n > 0) {
            g_pending.append(buf, (size_t)n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        g_inputEnded = true;
        return false;
    }
}

}  // namespace

bool CliInteractive() {
    static const int tty = isatty(0);
    return tty != 0;
}

void Out(const std::string& sjis) {
    std::string u = plat::SjisToUtf8(sjis);
    std::string clean;
    clean.reserve(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] == '\r' && i + 1 < u.size() && u[i + 1] == '\n') continue;
        clean += u[i];
    }
    // The input line being edited and the live lines go below what is printed.
    EditorHide();
    LiveHide();
    fwrite(clean.data(), 1, clean.size(), stdout);
    fflush(stdout);
    if (!clean.empty()) LiveShow(clean.back() == '\n');
    EditorShow();
}

std::string TypedLine(const std::string& utf8) {
    // Each character that does not convert by itself (the converter writes
    // "?" for it) is named by its code point: the terminal's text cannot be
    // shown in Shift-JIS.
    std::string named;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > utf8.size()) n = utf8.size() - i;
        std::string ch = utf8.substr(i, n);
        i += n;
        if (c < 0x80 || plat::Utf8ToSjis(ch) != "?") continue;
        unsigned long cp = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : n == 2 ? c & 0x1F : c;
        for (size_t k = 1; k < ch.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
        char code[16];
        std::snprintf(code, sizeof code, "U+%04lX", cp);
        if (named.find(code) != std::string::npos) continue;
        named += named.empty() ? "" : " ";
        named += code;
    }
    if (!named.empty())
        PrintStyled("Shift-JISにない文字を「?」に置き換えました: " + named, STYLE_ERROR);
    return plat::Utf8ToSjis(utf8);
}

void Print(const std::string& sjis) {
    if (!sjis.empty() && sjis.back() == '\n') Out(sjis);
    else Out(sjis + "\n");
}

bool ReadLine(std::string* line) {
    while (!TakeLine(line)) {
        if (g_inputEnded) {
            // A last line without a line break still counts.
            if (g_pending.empty()) return false;
            g_pending += '\n';
            continue;
        }
        if (!Fill()) continue;
    }
    return true;
}

// Called by the loop when stdin is readable: runs every complete line.
// Returns false when the input has ended.
bool PumpInput(void (*onLine)(const std::string&)) {
    bool open = Fill();
    std::string line;
    while (TakeLine(&line)) onLine(line);
    if (!open && !g_pending.empty()) {
        g_pending += '\n';
        while (TakeLine(&line)) onLine(line);
    }
    return open;
}

bool Prompt(const std::string& prompt, std::string* line, bool hidden) {
    bool interactive = CliInteractive();
    // The question reads the terminal in its usual mode, not the editor.
    EditorSuspend();
    if (interactive) Out(prompt);
    termios saved;
    bool masked = false;
    if (interactive && hidden && tcgetattr(0, &saved) == 0) {
        termios t = saved;
        t.c_lflag &= ~(tcflag_t)ECHO;
        masked = tcsetattr(0, TCSANOW, &t) == 0;
    }
    bool ok = ReadLine(line);
    // The answer's line break (echoed by the terminal) ended the prompt's line.
    if (interactive) LiveInputEnded();
    if (masked) {
        tcsetattr(0, TCSANOW, &saved);
        Out("\n");
    }
    EditorResume();
    return ok;
}

bool AskYesNo(const std::string& question) {
    if (!CliInteractive()) {
        bool yes = g_cliOptions.answer == QID_YES;
        Print(question + (yes ? " (y/n) y" : " (y/n) n"));
        return yes;
    }
    for (;;) {
        std::string answer;
        if (!Prompt(question + " (y/n) ", &answer)) return false;
        if (answer == "y" || answer == "Y" || answer == "yes") return true;
        if (answer == "n" || answer == "N" || answer == "no") return false;
    }
}
