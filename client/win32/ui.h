// Shared state of the Win32 front-end: the instance, the icon, the handles of
// the client's windows, the modeless-dialog registry of the message loop, and
// the dialog procedures (one per file).
#pragma once

#include <windows.h>

#include "base/frontend.h"

namespace ui {

extern HINSTANCE g_inst;
extern int g_showCmd;       // the show command given to the process
extern HWND g_entry;        // dialog 101
extern HWND g_main;         // dialog 102
extern HWND g_mailbox;      // dialog 106
extern HWND g_about;        // dialog 104, while open (nullptr when closed)

// Modeless dialogs that get a chance at every message of the loop.
void AddModeless(HWND dlg);
void RemoveModeless(HWND dlg);
// Offers `msg` to every open modeless dialog; true when one took it.
bool DialogMessage(MSG* msg);

// The large (32x32) and small (16x16) versions of icon 124.
HICON BigIcon();
HICON SmallIcon();
// Gives a window icon 124 in both sizes.
void SetDialogIcons(HWND dlg);
// The one-instance modeless dialogs (room creation, room search): creates
// dialog `id` into `*slot` unless it exists (registered with the loop, with
// icons), then shows it in front with the focus on control `focusId`.
void ShowModelessOnce(HWND* slot, int id, DLGPROC proc, int focusId);

// A message box with UTF-16 texts, owned by the active window of the thread.
int Box(const wchar_t* text, const wchar_t* title, UINT flags);

// Whether layered windows exist (SetLayeredWindowAttributes, looked up at run time).
bool LayeredWindowsAvailable();
// Applies `alpha` (0 transparent .. 255 opaque) to a layered window.
bool ApplyAlpha(HWND hwnd, BYTE alpha);

// Tray icons of the main window (all use icon 124 at 16x16 and message 1034).
bool AddTrayIcon(HWND owner, UINT id, const wchar_t* tip, const wchar_t* balloonTitle,
                 const wchar_t* balloonText, UINT timeoutMs);
void RemoveTrayIcon(HWND owner, UINT id);

// The transfer pane of the mailbox window (dialog 9), made by the mailbox
// window as a child of it; nullptr before.
HWND CreateTransferPane(HWND parent);
HWND TransferPane();
// The sum of the transfer list's column widths, in pixels.
int TransferColumnsWidth();
// Double click or Enter on the pane's list: the received files of the
// selected rows open, up to the first row that has not finished receiving or
// whose file did not open (a file gone or of a type without a program is
// told in a message).
void TransferPaneOpenSelected(HWND pane);
// The rows and totals of the transfer pane (Frontend::Transfer*, TransferTotals).
void TransferRowAddedWin(int row, const char* count, const char* fileName, const char* peer,
                         const char* task);
void TransferRowTaskWin(int row, const char* task);
void TransferRowProgressWin(int row, const char* count, int percent, const char* remaining, const char* rate);
// A row ended; `savedAs` is where a received file was saved ("" otherwise).
void TransferRowFinishedWin(int row, const char* savedAs);
void TransferTotalsWin(long sendRate, long recvRate);

// Main-window command 40039: the debug view (dialog 115), modeless, one at a
// time (brought to the front when open).
void OpenDebugView();

INT_PTR CALLBACK EntryDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK MainDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK AboutDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK MailboxDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK InterfacesDlgProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK NetSettingsDlgProc(HWND, UINT, WPARAM, LPARAM);

// The front-end that the engine talks to.
class Win32Frontend : public Frontend {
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
    void RoomMembersChanged(std::int32_t roomNo, int cur, int max) override;
    void RoomLinkChanged(std::int32_t roomNo, long lineId, const char* link, const char* wordBefore) override;
    void RoomProgress(std::int32_t roomNo, long lineId, const char* bar) override;
    void TransferStarted(const TransferInfo& t) override;
    void TransferProgress(const TransferInfo& t) override;
    void TransferTask(const TransferInfo& t) override;
    void TransferEnded(const TransferInfo& t) override;
    void TransferTotals(long sendRate, long recvRate) override;
    void NetworkUnavailable() override;
    void SearchAddRow(std::int32_t no, const char* name, const char* count, const char* lock,
                      const char* response) override;
    bool AskRoomPassword(std::int32_t roomNo, char* out, std::size_t size) override;
    void FriendsChanged() override;
    void FriendOnline(const char* name, const char* trip) override;
    void MessageArrived(const char* name, const char* trip) override;
    void MessageSendFinished(bool sent) override;
};

}  // namespace ui
