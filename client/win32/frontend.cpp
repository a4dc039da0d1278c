// The Win32 front-end: the engine's view of the client's windows.
#include "ui.h"  // windows.h first

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "app/entry.h"
#include "base/chatslots.h"
#include "base/prefs.h"
#include "base/loglayout.h"
#include "dlgutil.h"
#include "messages_win.h"
#include "resource.h"
#include "rooms/roomlog.h"
#include "rooms_win.h"
#include "text.h"

namespace ui {

HINSTANCE g_inst = nullptr;
// The show command of the first showing; ShowEntryWindow and ShowMainWindow replace SW_HIDE by
// SW_SHOWNORMAL.
int g_showCmd = SW_SHOWNORMAL;
HWND g_entry = nullptr;
HWND g_main = nullptr;
HWND g_mailbox = nullptr;
HWND g_about = nullptr;

// The windows DialogMessage offers each message to, so that their keyboard navigation works; each
// handle at most once.
static std::vector<HWND> s_modeless;

// A null handle or one already listed is ignored.
void AddModeless(HWND dlg) {
    if (!dlg) return;
    for (HWND h : s_modeless)
        if (h == dlg) return;
    s_modeless.push_back(dlg);
}

void SetDialogIcons(HWND dlg) {
    SendMessageW(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(BigIcon()));
    SendMessageW(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(SmallIcon()));
}

// Creates the dialog only when the slot is empty, then shows it, brings it forward and focuses
// control focusId; if creation fails the slot stays empty and nothing is shown.
void ShowModelessOnce(HWND* slot, int id, DLGPROC proc, int focusId) {
    if (!*slot) {
        HWND dlg = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(id), nullptr, proc, 0);
        if (!dlg) return;
        *slot = dlg;
        AddModeless(dlg);
        SetDialogIcons(dlg);
    }
    ShowWindow(*slot, SW_SHOW);
    SetForegroundWindow(*slot);
    SetFocus(GetDlgItem(*slot, focusId));
}

// Removes the first match only; a handle not in the list leaves it unchanged.
void RemoveModeless(HWND dlg) {
    for (size_t i = 0; i < s_modeless.size(); ++i) {
        if (s_modeless[i] == dlg) {
            s_modeless.erase(s_modeless.begin() + static_cast<long>(i));
            return;
        }
    }
}

bool DialogMessage(MSG* msg) {
    // A dialog may close while handling the message: walk a copy.
    std::vector<HWND> dialogs = s_modeless;
    for (HWND h : dialogs) {
        // IsWindow skips handles destroyed without being removed from the list.
        if (IsWindow(h) && IsDialogMessageW(h, msg)) return true;
    }
    return false;
}

HICON BigIcon() {
    // Loaded on the first call and kept for the whole run, so g_inst must be set before; a failed
    // load stays null.
    static HICON icon = static_cast<HICON>(
        LoadImageW(g_inst, MAKEINTRESOURCEW(IDI_QUORVIN), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    return icon;
}

HICON SmallIcon() {
    static HICON icon = static_cast<HICON>(
        LoadImageW(g_inst, MAKEINTRESOURCEW(IDI_QUORVIN), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    return icon;
}

int Box(const wchar_t* text, const wchar_t* title, UINT flags) {
    HWND owner = GetActiveWindow();
    // A hidden active window is not used as owner; the box then has none.
    if (owner && !IsWindowVisible(owner)) owner = nullptr;
    return MessageBoxW(owner, text, title, flags);
}

using SetLayeredFn = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);

// SetLayeredWindowAttributes is looked up by name at run time, once; the result, found or null, is
// kept, so the program still runs where user32 lacks it.
static SetLayeredFn LayeredFn() {
    static bool looked = false;
    static SetLayeredFn fn = nullptr;
    if (!looked) {
        looked = true;
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        if (user32) fn = reinterpret_cast<SetLayeredFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "SetLayeredWindowAttributes")));
    }
    return fn;
}

bool LayeredWindowsAvailable() { return LayeredFn() != nullptr; }

bool ApplyAlpha(HWND hwnd, BYTE alpha) {
    SetLayeredFn fn = LayeredFn();
    if (!fn) return false;
    // The colour key is ignored with LWA_ALPHA; alpha 255 is opaque. The call fails, giving false,
    // on a window without WS_EX_LAYERED.
    return fn(hwnd, 0, alpha, LWA_ALPHA) != 0;
}

bool AddTrayIcon(HWND owner, UINT id, const wchar_t* tip, const wchar_t* balloonTitle,
                 const wchar_t* balloonText, UINT timeoutMs) {
    // Any icon with this id is removed first, so a repeated add replaces it instead of failing
    // NIM_ADD.
    RemoveTrayIcon(owner, id);
    NOTIFYICONDATAW nid;
    ZeroMemory(&nid, sizeof nid);
    nid.cbSize = sizeof nid;
    nid.hWnd = owner;
    nid.uID = id;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    nid.uCallbackMessage = WM_QUORVIN_TRAY;
    nid.hIcon = SmallIcon();
    // lstrcpynW cuts the tip, title and text to their fields, terminator included.
    lstrcpynW(nid.szTip, tip, ARRAYSIZE(nid.szTip));
    if (balloonTitle) lstrcpynW(nid.szInfoTitle, balloonTitle, ARRAYSIZE(nid.szInfoTitle));
    if (balloonText) lstrcpynW(nid.szInfo, balloonText, ARRAYSIZE(nid.szInfo));
    nid.uTimeout = timeoutMs;
    nid.dwInfoFlags = NIIF_INFO | NIIF_NOSOUND;
    return Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
}

void RemoveTrayIcon(HWND owner, UINT id) {
    NOTIFYICONDATAW nid;
    ZeroMemory(&nid, sizeof nid);
    nid.cbSize = sizeof nid;
    nid.hWnd = owner;
    nid.uID = id;
    Shell_NotifyIconW(NIM_DELETE, &nid);
}

// --- Frontend --------------------------------------------------------------

int Win32Frontend::MessageBox(const char* text, const char* title, unsigned flags) {
    return Box(Wide(text).c_str(), Wide(title).c_str(), flags);
}

int Win32Frontend::CreateWindows() {
    // The one-time set-up must come before the first CreateDialogParamW: common controls
    // registered, COM initialised, and the rich edit library loaded so its window class exists.
    static bool controlsReady = false;
    if (!controlsReady) {
        controlsReady = true;
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
        InitCommonControlsEx(&icc);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The rich-edit controls of the about dialog, the mailbox and the chat windows.
        LoadLibraryW(L"riched20.dll");
    }

    g_entry = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_ENTRY), nullptr, EntryDlgProc, 0);
    // The result says which window failed (1 entry, 2 main, 3 mailbox); windows already created
    // are kept.
    if (!g_entry) return 1;
    CentreOnWorkArea(g_entry);
    AddModeless(g_entry);

    g_main = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainDlgProc, 0);
    if (!g_main) return 2;
    AddModeless(g_main);

    g_mailbox = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_MAILBOX), nullptr, MailboxDlgProc, 0);
    if (!g_mailbox) return 3;
    AddModeless(g_mailbox);

    // Icons are set once all three windows exist.
    for (HWND h : {g_entry, g_main, g_mailbox}) {
        SetDialogIcons(h);
    }
    return 0;
}

void Win32Frontend::ShowEntryWindow(bool show) {
    if (!g_entry) return;
    if (!show) {
        ShowWindow(g_entry, SW_HIDE);
        return;
    }
    // SW_HIDE as the first show command would leave the entry window unseen.
    ShowWindow(g_entry, g_showCmd == SW_HIDE ? SW_SHOWNORMAL : g_showCmd);
    SetForegroundWindow(g_entry);
}

bool Win32Frontend::EntryWindowVisible() { return g_entry && IsWindowVisible(g_entry); }

void Win32Frontend::ShowMainWindow() {
    if (!g_main) return;
    // Read before the entry window is hidden at the end of this method.
    bool fromEntry = EntryWindowVisible();
    if (fromEntry) {
        // The main window takes the entry window's place.
        RECT r;
        GetWindowRect(g_entry, &r);
        MoveWindow(g_main, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        ShowWindow(g_main, SW_SHOW);
    } else {
        // Automatic entry: the main window opens where it was last time.
        ShowWindow(g_main, g_showCmd == SW_HIDE ? SW_SHOWNORMAL : g_showCmd);
    }
    // On top of the others; "always on top" is applied again now that the
    // window is visible (some systems drop it for a window never shown).
    bool topmost = g_windowPrefs.topWindow;
    SetWindowPos(g_main, topmost ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(g_main);
    // The entry window is hidden last, once the main window already stands in its place.
    if (fromEntry) ShowWindow(g_entry, SW_HIDE);
}

void Win32Frontend::RefreshMainInfo(const char* line) {
    if (g_main) SetDlgItemTextW(g_main, IDC_MAIN_INFO, Wide(line).c_str());
}

void Win32Frontend::PortMappingChanged(const char* text) {
    if (g_main && text) SetDlgItemTextW(g_main, IDC_MAIN_PORTMAP, Wide(text).c_str());
}

void Win32Frontend::RunNetworkSettings() {
    // Modal and owned by the main window; returns when the dialog closes.
    DialogBoxParamW(g_inst, MAKEINTRESOURCEW(IDD_NETSETTINGS), g_main, NetSettingsDlgProc, 0);
}

// Posts WM_QUIT, so the loop ends after the messages already queued.
void Win32Frontend::QuitLoop(int exitCode) { PostQuitMessage(exitCode); }

void Win32Frontend::HideAllWindows() {
    // Hidden, not destroyed; the list is unchanged.
    for (HWND h : s_modeless)
        if (IsWindow(h)) ShowWindow(h, SW_HIDE);
}

// The room windows (rooms_win.h).
void* Win32Frontend::CreateChatWindow(std::int32_t roomNo, bool bringToTop, bool flash) {
    return CreateChatWindowWin(roomNo, bringToTop, flash);
}
bool Win32Frontend::DestroyChatWindow(void* hwnd) { return DestroyChatWindowWin(static_cast<HWND>(hwnd)); }
long Win32Frontend::RoomLine(std::int32_t roomNo, const RoomLineInfo& line) {
    return RoomLineWin(static_cast<HWND>(ChatWindowOfRoom(roomNo)), line);
}
void Win32Frontend::RoomMembersChanged(std::int32_t roomNo, int cur, int max) {
    char text[32];
    // For example cur 3 and max 10 give "3/10人"; snprintf cuts longer text to the 32 bytes.
    snprintf(text, sizeof text, "%d/%d人", cur, max);
    SetMemberCountWin(static_cast<HWND>(ChatWindowOfRoom(roomNo)), text);
}
void Win32Frontend::RoomLinkChanged(std::int32_t roomNo, long lineId, const char* link, const char* wordBefore) {
    RoomLinkChangedWin(static_cast<HWND>(ChatWindowOfRoom(roomNo)), lineId, link, wordBefore);
}
void Win32Frontend::RoomProgress(std::int32_t roomNo, long lineId, const char* bar) {
    RoomProgressWin(static_cast<HWND>(ChatWindowOfRoom(roomNo)), lineId, bar);
}
// The transfer pane (mailbox_dialog.cpp).
void Win32Frontend::TransferStarted(const TransferInfo& t) {
    TransferRowAddedWin(t.row, t.count, t.fileName, t.peer, t.task);
}
void Win32Frontend::TransferProgress(const TransferInfo& t) {
    TransferRowProgressWin(t.row, t.count, t.percent, t.remaining, t.rate);
}
void Win32Frontend::TransferTask(const TransferInfo& t) { TransferRowTaskWin(t.row, t.task); }
void Win32Frontend::TransferEnded(const TransferInfo& t) {
    // Received means a download that ended XFER_DONE with a non-empty saved path.
    const bool received = !t.sending && t.outcome == XFER_DONE && t.savedAs && *t.savedAs;
    // A room's download offers its file and folder in the room's log; a
    // message's attachment tells the viewer, whatever the outcome.
    if (received && t.room >= 0)
        RoomDownloadSavedWin(static_cast<HWND>(ChatWindowOfRoom(t.room)), t.savedAs, LOG_COLOUR_FILE);
    // Every ended download without a room goes to the viewer, whether it succeeded or not.
    if (!t.sending && t.room == TRANSFER_NO_ROOM) ViewerAttachmentEnded(t);
    if (t.row < 0) return;  // it never had a row
    TransferRowTaskWin(t.row, t.task);
    // Failed and sent transfers pass an empty path.
    TransferRowFinishedWin(t.row, received ? t.savedAs : "");
}
void Win32Frontend::TransferTotals(long sendRate, long recvRate) { TransferTotalsWin(sendRate, recvRate); }
void Win32Frontend::NetworkUnavailable() {
    // The main window hides, as its cancel button does.
    if (g_main) PostMessageW(g_main, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
}
void Win32Frontend::SearchAddRow(std::int32_t no, const char* name, const char* count, const char* lock,
                                 const char* response) {
    SearchAddRowWin(no, name, count, lock, response);
}
bool Win32Frontend::AskRoomPassword(std::int32_t roomNo, char* out, std::size_t size) {
    return AskRoomPasswordWin(roomNo, out, size);
}

// Friends and messages (messages_win.h).
void Win32Frontend::FriendsChanged() { RefreshFriendTree(); }
// The second argument of each of these three is not used.
void Win32Frontend::FriendOnline(const char* name, const char*) { FriendOnlineWin(name); }
void Win32Frontend::MessageArrived(const char*, const char*) { MessageArrivedWin(); }
void Win32Frontend::MessageSendFinished(bool sent) { SendMessageFinishedWin(sent); }

}  // namespace ui
