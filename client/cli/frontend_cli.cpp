// The console front-end: windows and message boxes as terminal lines.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/entry.h"
#include "base/boundedcopy.h"
#include "cli/cli.h"
#include "platform/platform.h"
#include "cli/messages_cli.h"
#include "cli/transfers_cli.h"
#include "rooms/rooms_ui.h"

int CliFrontend::MessageBox(const char* text, const char* title, unsigned flags) {
    std::string line = std::string("[") + (title ? title : "") + "] " + (text ? text : "");
    if ((flags & 0xF) == QMB_YESNO) return AskYesNo(line) ? QID_YES : QID_NO;
    if ((flags & 0xF) == QMB_OKCANCEL) return AskYesNo(line) ? QID_OK : QID_CANCEL;
    unsigned icon = flags & 0xF0;
    PrintStyled(line, icon == QMB_ICONERROR || icon == QMB_ICONWARNING ? STYLE_ERROR
                                                                       : STYLE_NOTICE);
    return QID_OK;
}

// The console has no windows to make: its "main window" is the terminal.
int CliFrontend::CreateWindows() { return 0; }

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

void CliFrontend::PortMappingChanged(const char* text) {
    if (text) Print(text);
}

void CliFrontend::RunNetworkSettings() {
    if (CliInteractive()) EditNetSettingsInteractive();
    else ShowNetSettings();
}

void CliFrontend::QuitLoop(int exitCode) { plat::Quit(exitCode); }

void CliFrontend::HideAllWindows() {}

void* CliFrontend::CreateChatWindow(std::int32_t roomNo, bool bringToTop, bool flash) {
    CliChatWindow* w = new CliChatWindow{roomNo};
    SetCurrentRoom(roomNo);  // a room entered or created becomes the current one
    Print(CliRoomTag(roomNo) + "チャットを開きました。");
    return w;
}

bool CliFrontend::DestroyChatWindow(void* hwnd) {
    CliChatWindow* w = static_cast<CliChatWindow*>(hwnd);
    if (!w) return false;
    CurrentRoomClosed(w->roomNo);
    TransfersOnRoomClosed(w->roomNo);
    Print(CliRoomTag(w->roomNo) + "チャットを閉じました。");
    delete w;
    return true;
}

// A room line prints as one terminal line per line of its text, each behind
// the room's tag; a chat line starts with "speaker : ", a member line with
// the member's label. In colour the speaker's name has the room's colour for
// it, arrivals and departures are grey and notices stand apart.
long CliFrontend::RoomLine(std::int32_t roomNo, const RoomLineInfo& line) {
    std::string tag = CliRoomTag(roomNo);
    std::string text = line.text ? line.text : "";
    std::string who = line.who ? line.who : "";
    if (line.kind == LINE_CHAT) text = who + " : " + text;
    else if (line.kind == LINE_MEMBER) text = who + text;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string piece = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // The line with the chat window's link is the window's: the console
        // says what to type instead (the offer's line that follows).
        if (line.link && *line.link && piece.find(line.link) != std::string::npos) piece.clear();
        if (line.kind == LINE_CHAT && pos == 0 && !who.empty() && piece.size() >= who.size())
            piece = Coloured(who, line.colour) + piece.substr(who.size());
        else if (line.kind == LINE_MEMBER)
            piece = Styled(piece, STYLE_GREY);
        else if (line.kind == LINE_NOTICE)
            piece = Styled(piece, STYLE_NOTICE);
        if (!piece.empty()) Print(tag + piece);
        if (end == std::string::npos) break;
        pos = end + 1;
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    return ++lines_;
}

// The links are the chat window's: the console acts on offers by number.
void CliFrontend::RoomLinkChanged(std::int32_t, long, const char*, const char*) {}
void CliFrontend::RoomProgress(std::int32_t, long, const char*) {}

void CliFrontend::OfferShown(const OfferInfo& info) { TransfersOnOfferShown(info); }
void CliFrontend::OfferChanged(const OfferInfo& info) { TransfersOnOfferChanged(info); }
void CliFrontend::TransferStarted(const TransferInfo& info) { TransfersOnStarted(info); }
void CliFrontend::TransferProgress(const TransferInfo& info) { TransfersOnProgress(info); }
void CliFrontend::TransferTask(const TransferInfo& info) { TransfersOnTask(info); }
void CliFrontend::TransferEnded(const TransferInfo& info) { TransfersOnEnded(info); }

void CliFrontend::RoomMembersChanged(std::int32_t roomNo, int cur, int max) {
    char text[32];
    snprintf(text, sizeof text, "%d/%d人", cur, max);
    Print(CliRoomTag(roomNo) + "人数: " + text);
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
    Print(CliRoomTag(roomNo) + "この部屋はロックされています。");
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

// The console has no friend tree to rebuild: /friends reads the list when asked.
void CliFrontend::FriendsChanged() {}

void CliFrontend::FriendOnline(const char* name, const char* trip) {
    MessagesOnFriendOnline(name, trip);
}

void CliFrontend::MessageArrived(const char* name, const char* trip) {
    MessagesOnMessageArrived(name, trip);
}

void CliFrontend::MessageSendFinished(bool sent) { MessagesOnSendFinished(sent); }
