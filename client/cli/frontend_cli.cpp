// The console front-end: windows and message boxes as terminal lines.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "shell/app.h"
#include "shell/entry.h"
#include "shell/global.h"

namespace {

std::string RoomTag(std::int32_t roomNo) {
    char name[64] = "";
    RoomName(roomNo, name, sizeof name);
    char tag[96];
    snprintf(tag, sizeof tag, "[#%d %s] ", (int)roomNo, name);
    return tag;
}

}  // namespace

int CliFrontend::MessageBox(const char* text, const char* title, unsigned flags) {
    std::string line = std::string("[") + (title ? title : "") + "] " + (text ? text : "");
    if ((flags & 0xF) == QMB_YESNO) return AskYesNo(line) ? QID_YES : QID_NO;
    if ((flags & 0xF) == QMB_OKCANCEL) return AskYesNo(line) ? QID_OK : QID_CANCEL;
    Print(line);
    return QID_OK;
}

int CliFrontend::CreateWindows() {
    // The main window exists from here on; its initialisation opens the UDP
    // socket and makes the connection keys. Without the UDP socket it stays
    // hidden, as the windowed client does.
    MainWindowInit();
    return 0;
}

void CliFrontend::ShowEntryWindow(bool show) { entryVisible_ = show; }

bool CliFrontend::EntryWindowVisible() { return entryVisible_; }

void CliFrontend::ShowMainWindow() {
    entryVisible_ = false;
    char line[128];
    MainInfoLine(line, sizeof line);
    RefreshMainInfo(line);
}

void CliFrontend::RefreshMainInfo(const char* line) {
    // The console shows the line once each time it changes.
    if (!line || mainInfo_ == line) return;
    mainInfo_ = line;
    Print(mainInfo_);
}

void CliFrontend::RunNetworkSettings() {
    if (CliInteractive()) EditNetSettingsInteractive();
    else ShowNetSettings();
}

void CliFrontend::QuitLoop(int exitCode) { plat::Quit(exitCode); }

void CliFrontend::HideAllWindows() {}

void* CliFrontend::CreateChatWindow(std::int32_t roomNo, bool bringToTop, bool flash) {
    CliChatWindow* w = new CliChatWindow{roomNo};
    Print(RoomTag(roomNo) + "チャットを開きました。");
    return w;
}

bool CliFrontend::DestroyChatWindow(void* hwnd) {
    CliChatWindow* w = static_cast<CliChatWindow*>(hwnd);
    if (!w) return false;
    Print(RoomTag(w->roomNo) + "チャットを閉じました。");
    delete w;
    return true;
}

int CliFrontend::AppendLog(void* hwnd, const char* entry, int colourStart, int colourLen,
                           std::uint32_t colour, int twips) {
    CliChatWindow* w = static_cast<CliChatWindow*>(hwnd);
    if (!w || !entry) return 0;
    std::string tag = RoomTag(w->roomNo);
    std::string text = entry;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) Print(tag + line);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return 0;
}

void CliFrontend::SetMemberCount(void* hwnd, const char* text) {
    CliChatWindow* w = static_cast<CliChatWindow*>(hwnd);
    if (!w) return;
    Print(RoomTag(w->roomNo) + "人数: " + (text ? text : ""));
}

// A room found by the running search, as it arrives: its number for /enter,
// name, count, lock mark and answer time.
void CliFrontend::SearchAddRow(std::int32_t no, const char* name, const char* count,
                               const char* lock, const char* response) {
    char line[256];
    snprintf(line, sizeof line, "[検索] %d: %s  %s  %s  %s", (int)no, name ? name : "",
             count ? count : "", lock ? lock : "", response ? response : "");
    Print(line);
}

bool CliFrontend::AskRoomPassword(std::int32_t roomNo, char* out, std::size_t size) {
    if (!CliInteractive() || !out || size == 0) return false;
    Print(RoomTag(roomNo) + "この部屋はロックされています。");
    for (;;) {
        std::string pass;
        if (!Prompt("入室するにはパスワードを入力してください (/cancel で取り消し): ", &pass, true))
            return false;
        if (pass == "/cancel") return false;
        if (pass.empty()) {
            Msg("パスワードが入力されていません。", "確認");
            continue;
        }
        CopyBounded(out, size, pass.c_str(), 14);
        return true;
    }
}
