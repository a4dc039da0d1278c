// The console client: a front-end that shows the engine's windows and
// message boxes as lines on the terminal and reads commands from it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/frontend.h"

// Command-line options.
struct CliOptions {
    std::string name;     // --name (Shift-JIS)
    std::string tripKey;  // --trip-key (Shift-JIS)
    bool haveName = false;
    bool haveKey = false;
    int answer = QID_NO;  // --yes / --no: the answer to questions when stdin is not a terminal
};
extern CliOptions g_cliOptions;

// True when stdin is a terminal (questions are then asked on it).
bool CliInteractive();

// Prints Shift-JIS text as UTF-8 on stdout; "\r\n" becomes "\n". `Print`
// adds a line break when the text does not end with one.
void Out(const std::string& sjis);
void Print(const std::string& sjis);
// A line typed in UTF-8 as the engine takes it (Shift-JIS); the characters
// that Shift-JIS cannot carry become "?", and the user is told which.
std::string TypedLine(const std::string& utf8);

// Reads one line of input (Shift-JIS, without its line break), waiting for
// it. False at the end of the input.
bool ReadLine(std::string* line);
// Prints `prompt` (when interactive) and reads a line.
bool Prompt(const std::string& prompt, std::string* line, bool hidden = false);
// Asks a yes/no question: on the terminal, or answered by --yes/--no.
bool AskYesNo(const std::string& question);

class CliFrontend : public Frontend {
public:
    int MessageBox(const char* text, const char* title, unsigned flags) override;
    int CreateWindows() override;
    void ShowEntryWindow(bool show) override;
    bool EntryWindowVisible() override;
    void ShowMainWindow() override;
    void RefreshMainInfo(const char* line) override;
    void PortMappingChanged(const char* text) override;
    void RunNetworkSettings() override;
    void QuitLoop(int exitCode) override;
    void HideAllWindows() override;
    void* CreateChatWindow(std::int32_t roomNo, bool bringToTop, bool flash) override;
    bool DestroyChatWindow(void* hwnd) override;
    long RoomLine(std::int32_t roomNo, const RoomLineInfo& line) override;
    void RoomLinkChanged(std::int32_t roomNo, long lineId, const char* link,
                         const char* wordBefore) override;
    void RoomProgress(std::int32_t roomNo, long lineId, const char* bar) override;
    void RoomMembersChanged(std::int32_t roomNo, int cur, int max) override;
    void OfferShown(const OfferInfo& info) override;
    void OfferChanged(const OfferInfo& info) override;
    void TransferStarted(const TransferInfo& info) override;
    void TransferProgress(const TransferInfo& info) override;
    void TransferTask(const TransferInfo& info) override;
    void TransferEnded(const TransferInfo& info) override;
    bool AskRoomPassword(std::int32_t roomNo, char* out, std::size_t size) override;
    void SearchAddRow(std::int32_t no, const char* name, const char* count, const char* lock,
                      const char* response) override;
    void FriendsChanged() override;
    void FriendOnline(const char* name, const char* trip) override;
    void MessageArrived(const char* name, const char* trip) override;
    void MessageSendFinished(bool sent) override;

private:
    bool entryVisible_ = false;
    std::string mainInfo_;  // the name and trip line last shown
    long lines_ = 0;        // room lines printed so far (their ids)
};

// `s` without the spaces and tabs at its ends.
inline std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A command's number: 1 to 9 decimal digits and nothing else.
inline bool ParseNumber(const std::string& s, long* out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    *out = std::atol(s.c_str());
    return true;
}

// A path typed on the console (Shift-JIS) as the engine takes it: without
// quotes, "~/" expanded, absolute, with "\" between the folders (path.cpp).
std::string CliEnginePath(std::string path);

// A chat window of the console: the room it shows.
struct CliChatWindow {
    std::int32_t roomNo;
};

// ---------------------------------------------------------------------------
// Commands (commands.cpp): one table of {name, handler, help}.
// ---------------------------------------------------------------------------

struct CliCommand {
    const char* name;                      // "/quit"
    void (*handler)(const std::string& args);  // the text after the name, trimmed (Shift-JIS)
    const char* help;                      // one line (Shift-JIS)
};
const std::vector<CliCommand>& CliCommands();
// Runs one input line: a command, or a hint when it is not one.
void RunCommandLine(const std::string& line);
// "終了": stops the main window's timers and ends the loop.
void CliExit();

// The network settings: printed, and edited on the terminal.
void ShowNetSettings();
void EditNetSettingsInteractive();

// Entering (main.cpp): true while the console asks for the name or the key.
bool EntryPending();

// ---------------------------------------------------------------------------
// The current room (rooms_cli.cpp): where a plain line is said and what the
// prompt shows. 0 when the user is in no room. Also the tag of a room's lines.
// ---------------------------------------------------------------------------

std::int32_t CurrentRoom();
// The short local number of a joined room (1, 2, ... in the order the rooms
// were joined; a number freed by leaving is given again); 0 when not joined.
int ShortRoomNumber(std::int32_t roomNo);
void SetCurrentRoom(std::int32_t roomNo);
// Room `roomNo` closed: when it was the current one, the newest room left
// becomes current.
void CurrentRoomClosed(std::int32_t roomNo);
// Says a plain line (Shift-JIS) in the current room.
void SayInCurrentRoom(const std::string& text);
// "[#3 談話室] ": the tag in front of every line of room `roomNo`.
std::string CliRoomTag(std::int32_t roomNo);

// ---------------------------------------------------------------------------
// Colours (colour.cpp): only when stdout is a terminal and NO_COLOR is not
// set; otherwise every function returns the text unchanged.
// ---------------------------------------------------------------------------

enum CliStyle {
    STYLE_GREY,    // arrivals and departures
    STYLE_NOTICE,  // the client's notices in a room, information boxes
    STYLE_ERROR,   // errors, warnings and refused commands
    STYLE_STRONG,  // the room name in the prompt
};
bool ColourOn();
// `text` in the colour 0x00BBGGRR (24-bit when COLORTERM says the terminal
// has it, else the nearest of the 256 colours).
std::string Coloured(const std::string& text, std::uint32_t bbggrr);
std::string Styled(const std::string& text, CliStyle style);
// The index of the 256-colour palette nearest to r, g, b.
int Nearest256(int r, int g, int b);
// Print in a style.
void PrintStyled(const std::string& sjis, CliStyle style);

// ---------------------------------------------------------------------------
// The line editor (editor.cpp): when stdin and stdout are terminals, after
// entering, input goes through it: history, Tab completion and a prompt with
// the current room. Lines printed meanwhile appear above the input line.
// ---------------------------------------------------------------------------

// True while the editor reads the input.
bool EditorActive();
// Starts it; each finished line (Shift-JIS) goes to `onLine`, the end of the
// input (Ctrl-D on an empty line) to `onEnd`.
void EditorStart(void (*onLine)(const std::string&), void (*onEnd)());
// Gives the terminal back as it was.
void EditorStop();
// stdin is readable.
void EditorOnReadable();
// The terminal changed its size.
void EditorResize();
// Around output: the input line is taken off the screen and drawn again
// below what was printed.
void EditorHide();
void EditorShow();
// Around a question asked on the terminal outside the editor (a yes/no or a
// password): the terminal is back in its usual mode meanwhile.
void EditorSuspend();
void EditorResume();

// ---------------------------------------------------------------------------
// Live lines (live.cpp): on a terminal, lines redrawn in place just above the
// input line (a running transfer's progress, a hash being computed); what is
// printed meanwhile goes above them. When stdout is not a terminal nothing is
// drawn and LiveSet / LiveRemove do nothing.
// ---------------------------------------------------------------------------

bool LiveLinesOn();
// Shows (or redraws) the live line `key` with `sjis` (one line).
void LiveSet(const std::string& key, const std::string& sjis);
void LiveRemove(const std::string& key);
bool LiveHas(const std::string& key);
// Around output (Out): off the screen, and back below the text written
// (only when it ended its line).
void LiveHide();
void LiveShow(bool atLineStart);
// The user ended a line typed outside the editor (a question's answer).
void LiveInputEnded();
// The editor ended the input line `shownInput` (prompt and text, UTF-8) and
// moved below it.
void LiveLineEntered(const std::string& shownInput);
// At exit: off the screen, forgotten.
void LiveClear();
