// The console client: a front-end that shows the engine's windows and
// message boxes as lines on the terminal and reads commands from it.
#pragma once

#include <cstdint>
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
    void RunNetworkSettings() override;
    void QuitLoop(int exitCode) override;
    void HideAllWindows() override;
    void* CreateChatWindow(std::int32_t roomNo, bool bringToTop, bool flash) override;
    bool DestroyChatWindow(void* hwnd) override;
    long RoomLine(std::int32_t roomNo, const RoomLineInfo& line) override;
    void RoomMembersChanged(std::int32_t roomNo, int cur, int max) override;
    bool AskRoomPassword(std::int32_t roomNo, char* out, std::size_t size) override;
    void SearchAddRow(std::int32_t no, const char* name, const char* count, const char* lock,
                      const char* response) override;

private:
    bool entryVisible_ = false;
    std::string mainInfo_;  // the name and trip line last shown
    long lines_ = 0;        // room lines printed so far (their ids)
};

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
