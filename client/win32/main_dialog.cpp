// The main window (dialog 102): name and trip, the friend tree
// (friend_tree.cpp), menu 103, transparency and topmost, and the tray icon
// with its menu (the notices of messages and friends: tray_notices.cpp).
#include "ui.h"  // windows.h first

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>

#include "app/app.h"
#include "app/entry.h"
#include "base/constants.h"
#include "base/chatslots.h"
#include "base/prefs.h"
#include "dlgutil.h"
#include "messages_resource.h"
#include "messages_win.h"
#include "resource.h"
#include "rooms_win.h"
#include "text.h"

namespace ui {

// Holds the id of the "TaskbarCreated" message, zero until OnInit registers it. MainDlgProc
// compares each message with it before its switch, because a registered message id is known only
// at run time and cannot be a case label.
static UINT s_taskbarCreated = 0;
// The tooltip of the main tray icon, used both at start-up and when the icon is added again after
// the taskbar returns.
static const wchar_t* const kTitle = L"Quorvin 0.98.2β";

// The four hide-level menu items, given to InitHideLevel at start-up and to ChooseHideLevel when
// any of the four is chosen. g_windowPrefs.windowHideLevel keeps which one is chosen.
static const HideLevelMenu kHideLevels = {
    {IDM_HIDE_LEVEL_1, IDM_HIDE_LEVEL_2, IDM_HIDE_LEVEL_3, IDM_HIDE_LEVEL_4}};

static void Layout(HWND dlg) {
    auto S = [dlg](int px) { return Scaled(dlg, px); };
    RECT rc;
    GetClientRect(dlg, &rc);
    int w = rc.right, h = rc.bottom;
    Place(dlg, IDC_MAIN_INFO, S(5), S(10), w - S(10), S(18));
    Place(dlg, IDC_MAIN_ROOMGROUP, S(5), S(30), S(160), S(47));
    Place(dlg, IDC_MAIN_SEARCH, S(20), S(50), S(60), S(20));
    Place(dlg, IDC_MAIN_CREATE, S(85), S(50), S(60), S(20));
    Place(dlg, IDC_MAIN_MESBOX, S(170), S(50), S(55), S(20));
    Place(dlg, IDC_MAIN_TREE, S(5), S(85), w - S(10), h - S(115));
    Place(dlg, IDC_MAIN_PORTMAP, S(5), h - S(25), w - S(10), S(20));
    Repaint(dlg);
}

// OnInit and the TaskbarCreated handler both call this, so the re-added icon is the same TRAY_MAIN
// icon with the same tooltip.
static bool AddMainTrayIcon(HWND dlg) {
    return AddTrayIcon(dlg, TRAY_MAIN, kTitle, nullptr, nullptr, 0);
}

// Called each time the window is shown, so the line is rebuilt from MainInfoLine whenever it comes
// into view; the text must fit in 128 bytes.
static void RefreshInfo(HWND dlg) {
    char line[128];
    MainInfoLine(line, sizeof line);
    SetDlgItemTextW(dlg, IDC_MAIN_INFO, Wide(line).c_str());
}

// Does nothing before the mailbox window exists. SW_SHOW alone would leave a minimized window
// iconic, so it is also restored. Focus goes to the inbox list so Enter and the arrow keys act on
// its rows.
static void ShowMailbox() {
    if (!g_mailbox) return;
    ShowWindow(g_mailbox, SW_SHOW);
    if (IsIconic(g_mailbox)) ShowWindow(g_mailbox, SW_RESTORE);
    SetForegroundWindow(g_mailbox);
    SetFocus(GetDlgItem(g_mailbox, IDC_MAIL_LIST));
}

// Runs once, from WM_INITDIALOG. It sets g_main before building the friend tree, the menu checks
// and the tray icon.
static void OnInit(HWND dlg) {
    g_main = dlg;
    if (!s_taskbarCreated) s_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    SetWindowTextW(dlg, Wide(QUORVIN_VERSION_TITLE).c_str());

    RefreshFriendTree();

    // The check marks start from the stored options, and ToggleOption keeps them in step
    // afterwards.
    InitHideLevel(dlg, kHideLevels, g_windowPrefs.windowHideLevel);
    CheckItem(dlg, IDM_FILE_ENCRYPT, GetOption(OPT_FILE_ENCRYPT));
    CheckItem(dlg, IDM_FILE_REJUME, GetOption(OPT_FILE_RESUME));
    CheckItem(dlg, IDM_AUTO_RESUME, GetOption(OPT_AUTO_RESUME));
    CheckItem(dlg, IDM_AUTO_ENTRY, GetOption(OPT_AUTO_ENTRY));
    CheckItem(dlg, IDM_CHAT_LOG_SAVE, GetOption(OPT_CHAT_LOG));

    // The saved rectangle holds four edges, so the size is worked out from them. Example: left 100
    // and right 400 give a width of 300.
    const int* rect = g_windowPrefs.mainRect;
    MoveWindow(dlg, rect[RECT_LEFT], rect[RECT_TOP], rect[RECT_RIGHT] - rect[RECT_LEFT],
               rect[RECT_BOTTOM] - rect[RECT_TOP], FALSE);
    Layout(dlg);

    // Only a saved topmost state needs a call; the window starts out not topmost.
    if (g_windowPrefs.topWindow) ApplyTopmost(dlg, IDM_TOPMOST, true);
    // A failed tray icon is reported with a warning, but start-up carries on.
    if (!AddMainTrayIcon(dlg))
        Box(L"エラー発生：Shell_NotifyIcon()1が失敗しました。", L"エラー", MB_ICONWARNING);
}

// Saves the rectangle only when the window is not minimized, because a minimized window's
// rectangle is not the size to restore. The tray icons are removed while dlg still exists, since
// each is keyed to it. DestroyWindow then leads to WM_DESTROY, which ends the frontend loop.
static void Exit(HWND dlg) {
    if (!IsIconic(dlg)) {
        RECT r;
        GetWindowRect(dlg, &r);
        int* rect = g_windowPrefs.mainRect;
        rect[RECT_TOP] = r.top;
        rect[RECT_RIGHT] = r.right;
        rect[RECT_LEFT] = r.left;
        rect[RECT_BOTTOM] = r.bottom;
    }
    RemoveTrayIcon(dlg, TRAY_MESSAGE);
    RemoveTrayIcon(dlg, TRAY_FRIEND);
    RemoveTrayIcon(dlg, TRAY_MAIN);
    MainWindowExit();
    if (!DestroyWindow(dlg)) Box(L"DestroyWindow()が失敗しました。", L"エラー", MB_OK);
}

static void OpenDownloadFolder(HWND dlg) {
    ShellExecuteW(dlg, L"open", Wide(DownloadFolder()).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// A check-mark item of the menu that switches one of the user's options.
static void ToggleOption(HWND dlg, UINT id, ClientOption option) {
    // Reads the stored option rather than the menu check, so the option is the one source of
    // truth. The flipped value is then written to both the option and the check mark.
    bool on = !GetOption(option);
    SetOption(option, on);
    CheckItem(dlg, id, on);
}

// The tray menu is tracked with dlg as its owner, so its choices arrive here as WM_COMMAND, as the
// buttons and menu do. IDCANCEL (Escape) only hides the window.
static void OnCommand(HWND dlg, UINT id) {
    switch (id) {
    case IDCANCEL:
        ShowWindow(dlg, SW_HIDE);
        break;
    case IDC_MAIN_SEARCH:
        OpenSearchDialog();
        break;
    case IDC_MAIN_CREATE:
        OpenCreateDialog();
        break;
    case IDC_MAIN_MESBOX:
    case IDM_OPEN_MAILBOX:
        ShowMailbox();
        break;
    case IDM_EXIT:
        Exit(dlg);
        break;
    case IDM_TRAY_EXIT:
        // From the tray the windows of the open rooms may be out of sight:
        // leaving them all is asked first, with "No" as the default.
        if (ChatSlotsInUse() > 0 &&
            Box(L"入室中のルームがあります。\r\nすべてのルームから退室してQuorvinを終了しますか？", L"確認",
                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            break;
        // Reached when no room is in use, or when the user answered Yes.
        Exit(dlg);
        break;
    case IDM_SEND_MESSAGE:
        // -100 fills the recipients with every connection.
        OpenSendMessageDialog(-100);
        break;
    case IDM_FRIEND_DELETE:
        DeleteSelectedFriend();
        break;
    case IDM_TOPMOST:
        ToggleTopmost(dlg, IDM_TOPMOST, &g_windowPrefs.topWindow);
        break;
    case IDM_HIDE_LEVEL_1:
    case IDM_HIDE_LEVEL_2:
    case IDM_HIDE_LEVEL_3:
    case IDM_HIDE_LEVEL_4:
        ChooseHideLevel(dlg, kHideLevels, id, &g_windowPrefs.windowHideLevel);
        break;
    case IDM_OPEN_DOWNLOAD:
        OpenDownloadFolder(dlg);
        break;
    case IDM_FILE_REJUME:
        ToggleOption(dlg, id, OPT_FILE_RESUME);
        break;
    case IDM_FILE_ENCRYPT:
        ToggleOption(dlg, id, OPT_FILE_ENCRYPT);
        break;
    case IDM_AUTO_RESUME:
        ToggleOption(dlg, id, OPT_AUTO_RESUME);
        break;
    case IDM_AUTO_ENTRY:
        ToggleOption(dlg, id, OPT_AUTO_ENTRY);
        break;
    case IDM_CHAT_LOG_SAVE:
        ToggleOption(dlg, id, OPT_CHAT_LOG);
        break;
    case IDM_OPEN_CHAT_LOG:
        OpenChatHistory(dlg);
        break;
    case IDM_NETSETTINGS:
        if (g_frontend) g_frontend->RunNetworkSettings();
        break;
    case IDM_DEBUG_VIEW:
        OpenDebugView();
        break;
    case IDM_INTERFACES:
        // Modal: the call returns only after the interfaces dialog closes.
        DialogBoxParamW(g_inst, MAKEINTRESOURCEW(IDD_INTERFACES), dlg, InterfacesDlgProc, 0);
        break;
    case IDM_ABOUT:
        // The about box is modeless and kept in g_about. Choosing it again while it is open
        // creates no second one.
        if (!g_about) {
            g_about = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_ABOUT), dlg, AboutDlgProc, 0);
            if (g_about) {
                AddModeless(g_about);
                ShowWindow(g_about, SW_SHOW);
            }
        }
        break;
    }
}

// MessageTrayEvent handles the message and friend icons first. The main icon responds only once
// the entry window is absent or hidden.
static void OnTray(HWND dlg, UINT id, UINT event) {
    if (MessageTrayEvent(dlg, id, event)) return;
    if (id != TRAY_MAIN) return;
    bool entered = !(g_entry && IsWindowVisible(g_entry));
    if (!entered) return;
    if (event == WM_LBUTTONUP) {
        ShowWindow(dlg, SW_SHOWNORMAL);
        SetForegroundWindow(dlg);
        SetFocus(GetDlgItem(dlg, IDC_MAIN_TREE));
    } else if (event == WM_RBUTTONUP) {
        // The window must be foreground before TrackPopupMenu, and a WM_NULL is posted after it,
        // so the menu closes when the user clicks elsewhere.
        SetForegroundWindow(dlg);
        HMENU menu = LoadMenuW(g_inst, MAKEINTRESOURCEW(IDM_TRAY));
        if (!menu) return;
        POINT pt;
        GetCursorPos(&pt);
        // Without TPM_RETURNCMD the choice arrives as WM_COMMAND to dlg and goes through
        // OnCommand.
        TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, dlg, nullptr);
        PostMessageW(dlg, WM_NULL, 0, 0);
        DestroyMenu(menu);
    }
}

INT_PTR CALLBACK MainDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    if (s_taskbarCreated && msg == s_taskbarCreated) {
        // Explorer restarted: the tray icon has to be added again.
        AddMainTrayIcon(dlg);
        return TRUE;
    }
    switch (msg) {
    case WM_INITDIALOG:
        OnInit(dlg);
        return TRUE;
    case WM_SIZE:
        Layout(dlg);
        return TRUE;
    case WM_SHOWWINDOW:
        if (wp) RefreshInfo(dlg);
        return FALSE;
    case WM_SYSCOMMAND:
        // The low four bits of wParam are masked off before comparing. Minimizing hides the window
        // to the tray, and returning TRUE keeps the normal minimize from running.
        if ((wp & 0xFFF0) == SC_MINIMIZE) {
            ShowWindow(dlg, SW_HIDE);
            SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        ShowWindow(dlg, SW_HIDE);
        return TRUE;
    case WM_COMMAND:
        OnCommand(dlg, LOWORD(wp));
        return TRUE;
    case WM_QUORVIN_TRAY:
        OnTray(dlg, static_cast<UINT>(wp), static_cast<UINT>(lp));
        return TRUE;
    case WM_QUORVIN_NEW_MESSAGE:
        // A balloon appears only while the mailbox is hidden; an open inbox already shows the new
        // message.
        if (g_mailbox && !IsWindowVisible(g_mailbox)) ShowMessageBalloon();
        return TRUE;
    case WM_NOTIFY:
        if (FriendTreeNotify(dlg, reinterpret_cast<const NMHDR*>(lp))) {
            // A dialog procedure's return value only says whether it handled the message, so the
            // notification's own result goes through DWLP_MSGRESULT.
            SetWindowLongPtrW(dlg, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    // Clearing g_main tells other code the main window is gone, and QuitLoop(0) ends the
    // application's loop.
    case WM_DESTROY:
        RemoveModeless(dlg);
        g_main = nullptr;
        if (g_frontend) g_frontend->QuitLoop(0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace ui
