// The console's line editor: GNU readline through its callback interface, so
// the client's own loop keeps running while the user types. Readline reads a
// key whenever the loop sees the terminal readable; lines printed meanwhile
// take the input line off the screen and draw it again below them.
#include <langinfo.h>
#include <readline/history.h>
#include <readline/readline.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/platform.h"
#include "rooms/rooms_ui.h"

namespace {

bool g_active = false;
bool g_inHandler = false;  // a finished line is being run (the terminal is cooked)
bool g_hidden = false;     // the input line is off the screen for output
bool g_suspended = false;  // a question reads the terminal itself
void (*g_onLine)(const std::string&) = nullptr;
void (*g_onEnd)() = nullptr;
std::string g_prompt;

// Readline ignores what lies between these when it measures the prompt.
const char kIgnoreStart[] = "\001";
const char kIgnoreEnd[] = "\002";

// "[1] #15964 談話室 2/5> ", or "> " outside every room (UTF-8): the room's
// short local number, then its own number.
std::string PromptText() {
    std::int32_t no = CurrentRoom();
    if (no <= 0) return "> ";
    RoomSummary r;
    std::string name, count;
    if (JoinedRoom(no, &r)) {
        name = r.name;
        char c[32];
        std::snprintf(c, sizeof c, " %d/%d", r.cur, r.max);
        count = c;
    } else {
        char n[64] = "";
        RoomNameOf(no, n, sizeof n);
        name = n;
    }
    int shortNo = ShortRoomNumber(no);
    std::string head = (shortNo > 0 ? "[" + std::to_string(shortNo) + "] " : std::string()) + "#" +
                       std::to_string((int)no) + " " + plat::SjisToUtf8(name);
    if (ColourOn())
        head = std::string(kIgnoreStart) + "\033[1m" + kIgnoreEnd + head + kIgnoreStart +
               "\033[0m" + kIgnoreEnd;
    return head + count + "> ";
}

void UpdatePrompt() {
    std::string p = PromptText();
    if (p == g_prompt) return;
    g_prompt = p;
    rl_set_prompt(g_prompt.c_str());
}

// --- completion ---------------------------------------------------------

std::vector<std::string> g_candidates;
size_t g_next = 0;

char* NextCandidate(const char* text, int state) {
    if (state == 0) g_next = 0;
    size_t len = std::strlen(text);
    while (g_next < g_candidates.size()) {
        const std::string& c = g_candidates[g_next++];
        if (c.compare(0, len, text) == 0) return strdup(c.c_str());
    }
    return nullptr;
}

void AddRoomNumbers() {
    for (const RoomSummary& r : JoinedRooms()) g_candidates.push_back(std::to_string((int)r.no));
}

// The member names of a room (UTF-8), this user's included.
void AddMemberNames(std::int32_t roomNo) {
    if (roomNo <= 0) return;
    for (const std::string& line : RoomMemberLines(roomNo)) {
        // "name ( trip )" for this user, "name( trip )" for the others.
        size_t paren = line.rfind('(');
        if (paren == std::string::npos) continue;
        std::string name = line.substr(0, paren);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) g_candidates.push_back(plat::SjisToUtf8(name));
    }
}

bool RoomWord(const std::string& cmd) {
    return cmd == "/say" || cmd == "/leave" || cmd == "/members" || cmd == "/room" || cmd == "/r";
}

char** Complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;  // never file names
    std::vector<std::string> words;
    std::istringstream in(std::string(rl_line_buffer, (size_t)start));
    for (std::string w; in >> w;) words.push_back(w);
    g_candidates.clear();
    if (words.empty() && (text[0] == '/' || text[0] == '\0')) {
        for (const CliCommand& c : CliCommands()) g_candidates.push_back(c.name);
        if (text[0] == '\0') AddMemberNames(CurrentRoom());
    } else if (!words.empty() && words[0][0] == '/' && words[0].compare(0, 2, "//") != 0) {
        const std::string& cmd = words[0];
        if (words.size() == 1 && RoomWord(cmd)) {
            AddRoomNumbers();
        } else if (words.size() == 1 && cmd == "/enter") {
            int n = FoundRoomCount();
            for (int i = 0; i < n; ++i) g_candidates.push_back(std::to_string(i));
        } else if (words.size() == 1 && cmd == "/search") {
            g_candidates.push_back("stop");
        } else if (cmd == "/netconf") {
            for (const char* k : {"ip=", "tcp=", "file=", "server=", "sport=", "portmap=", "defaults"})
                g_candidates.push_back(k);
        } else if (cmd == "/say" && words.size() >= 2) {
            AddMemberNames(std::atoi(words[1].c_str()));
        }
        // "=" ends a key, not a word to complete further.
        if (cmd == "/netconf") rl_completion_append_character = '\0';
    } else {
        AddMemberNames(CurrentRoom());
    }
    return rl_completion_matches(text, NextCandidate);
}

// --- lines ----------------------------------------------------------------

void OnEditedLine(char* line) {
    if (!line) {
        // Ctrl-D on an empty line: the end of the input.
        std::fputs("\n", stdout);
        std::fflush(stdout);
        rl_callback_handler_remove();
        g_active = false;
        if (g_onEnd) g_onEnd();
        return;
    }
    std::string text = line;
    std::free(line);
    if (text.find_first_not_of(" \t") != std::string::npos) {
        HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1)
                                              : nullptr;
        if (!last || text != last->line) add_history(text.c_str());
    }
    // The live lines stood above the input line just ended: they move below it.
    std::string shown;
    for (char c : g_prompt)
        if (c != kIgnoreStart[0] && c != kIgnoreEnd[0]) shown += c;
    LiveLineEntered(shown + text);
    g_inHandler = true;
    g_onLine(TypedLine(text));
    g_inHandler = false;
    LiveShow(true);
    if (g_active) UpdatePrompt();
}

}  // namespace

bool EditorActive() { return g_active; }

void EditorStart(void (*onLine)(const std::string&), void (*onEnd)()) {
    if (g_active) return;
    // The client writes UTF-8 whatever the locale; readline must count the
    // characters of the input the same way.
    if (!std::setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    g_onLine = onLine;
    g_onEnd = onEnd;
    rl_readline_name = "quorvin";
    rl_catch_signals = 0;  // the client's own handlers end it
    rl_catch_sigwinch = 0;
    rl_change_environment = 0;
    rl_outstream = stdout;
    rl_instream = stdin;
    rl_attempted_completion_function = Complete;
    rl_completer_word_break_characters = const_cast<char*>(" \t");
    using_history();
    g_active = true;
    g_prompt = PromptText();
    rl_callback_handler_install(g_prompt.c_str(), OnEditedLine);
}

void EditorStop() {
    if (!g_active) return;
    if (!g_inHandler && !g_hidden && !g_suspended) rl_clear_visible_line();
    std::fflush(stdout);
    rl_callback_handler_remove();
    g_active = false;
}

void EditorOnReadable() {
    if (!g_active) return;
    rl_completion_append_character = ' ';
    rl_callback_read_char();
}

void EditorResize() {
    if (g_active && !g_suspended) rl_resize_terminal();
}

void EditorHide() {
    if (!g_active || g_inHandler || g_suspended || g_hidden) return;
    rl_clear_visible_line();
    std::fflush(stdout);
    g_hidden = true;
}

void EditorShow() {
    if (!g_hidden || g_suspended) return;
    g_hidden = false;
    UpdatePrompt();
    rl_forced_update_display();
}

void EditorSuspend() {
    if (!g_active || g_inHandler || g_suspended) return;
    EditorHide();
    g_suspended = true;
    if (rl_deprep_term_function) rl_deprep_term_function();
}

void EditorResume() {
    if (!g_suspended) return;
    g_suspended = false;
    if (rl_prep_term_function) rl_prep_term_function(1);
    EditorShow();
}
