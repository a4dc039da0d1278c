// The room windows of the Win32 front-end: the chat window of each room, room
// creation, room search, the search by address and the password of a locked
// room. The Frontend methods and the main window's room commands call these.
// Every open room window registers itself with the modeless-dialog registry
// of ui.h (AddModeless), so the message loop offers it every message.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/frontend.h"

namespace ui {

// Main-window command 1008 "検索": opens the search dialog (111) unless it is
// open; either way its list gets the focus.
void OpenSearchDialog();
// Main-window command 1032 "作成": opens the creation dialog (110) unless it
// is open; either way its name field gets the focus.
void OpenCreateDialog();

// Frontend::CreateChatWindow: the chat window (dialog 103) of room `roomNo`,
// centred on the work area and shown; brought to the top and/or flashed when
// asked. nullptr when it cannot be created.
HWND CreateChatWindowWin(std::int32_t roomNo, bool bringToTop, bool flash);
// Frontend::DestroyChatWindow.
bool DestroyChatWindowWin(HWND chat);
// Frontend::RoomLine: lays the line out with the window's log counters
// (base/loglayout.h), appends it to the log of `chat` and colours it; reports a cut
// chat line and a failed character format. Returns the next log position
// plus one (the line's id), or -1 when `chat` is not a chat window.
long RoomLineWin(HWND chat, const RoomLineInfo& line);
// The log counters of a chat window (the debug view prints them); nullptr
// when `chat` is not one.
const struct LogCounters* ChatLogCounters(HWND chat);
// Frontend::RoomLinkChanged: the link of line `lineId` now reads `link` (as
// long as before; a link only while it begins with a backslash), and the word
// ending one character before it `wordBefore` when given.
void RoomLinkChangedWin(HWND chat, long lineId, const char* link, const char* wordBefore);
// Frontend::RoomProgress: the 20 characters before the final line break of
// the line `lineId` now read `bar`, in their colour.
void RoomProgressWin(HWND chat, long lineId, const char* bar);
// A room's download was received and saved as `savedAs`: a line after the
// completion notice, in `colour`, with the links "ファイルを開く" and
// "保存先のフォルダを開く" (they open the file, or its folder with the file
// selected; a file gone or of a type without a program is told).
void RoomDownloadSavedWin(HWND chat, const char* savedAs, std::uint32_t colour);
// The open chat windows, and the room of one.
std::vector<HWND> ChatWindows();
std::int32_t RoomOfChatWindow(HWND chat);
// Frontend::SetMemberCount: the text of the member button.
void SetMemberCountWin(HWND chat, const char* text);

// Frontend::SearchAddRow: a found room for the open search dialog.
void SearchAddRowWin(std::int32_t no, const char* name, const char* count, const char* lock,
                     const char* response);
// Frontend::AskRoomPassword: the modal password dialog (113).
bool AskRoomPasswordWin(std::int32_t roomNo, char* out, std::size_t size);

// Offers `msg` to the open room windows (chat windows, search, creation);
// true when one of them took it. The registry of ui.h does this already for
// the main loop; this is for loops of their own (modal helpers, tests).
bool RoomDialogMessage(MSG* msg);

// Dialog procedures.
INT_PTR CALLBACK ChatDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK CreateRoomDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK SearchRoomDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK RoomPasswordDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK SearchAddressDlgProc(HWND, UINT, WPARAM, LPARAM);

// The open creation and search dialogs (nullptr when closed).
HWND CreateDialogWindow();
HWND SearchDialogWindow();

}  // namespace ui
