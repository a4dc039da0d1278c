// The main window (dialog 102): name and trip, the friend tree, menu 103,
// transparency and topmost, and the tray icon with its menu.
#include "ui.h"  // windows.h first

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>

#include "resource.h"
#include "rooms_win.h"
#include "shell/app.h"
#include "shell/entry.h"
#include "shell/global.h"
#include "text.h"

namespace ui {

static UINT s_taskbarCreated = 0;
static const wchar_t* const kTitle = L"Quorvin 0.98.2β";

static const struct {
    UINT id;
    const char* level;
} kHideLevels[] = {
    {IDM_HIDE_LEVEL_1, "HIDE_LEVEL_1"},
    {IDM_HIDE_LEVEL_2, "HIDE_LEVEL_2"},
    {IDM_HIDE_LEVEL_3, "HIDE_LEVEL_3"},
    {IDM_HIDE_LEVEL_4, "HIDE_LEVEL_4"},
};

static void CheckItem(HWND dlg, UINT id, bool on) {
    CheckMenuItem(GetMenu(dlg), id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

static void Place(HWND dlg, int id, int x, int y, int w, int h) {
    HWND ctl = GetDlgItem(dlg, id);
    if (ctl) MoveWindow(ctl, x, y, w < 0 ? 0 : w, h < 0 ? 0 : h, TRUE);
}

static void Layout(HWND dlg) {
    RECT rc;
    GetClientRect(dlg, &rc);
    int w = rc.right, h = rc.bottom;
    Place(dlg, IDC_MAIN_INFO, 5, 10, w - 10, 18);
    Place(dlg, IDC_MAIN_ROOMGROUP, 5, 30, 160, 47);
    Place(dlg, IDC_MAIN_SEARCH, 20, 50, 60, 20);
    Place(dlg, IDC_MAIN_CREATE, 85, 50, 60, 20);
    Place(dlg, IDC_MAIN_MESBOX, 170, 50, 55, 20);
    Place(dlg, IDC_MAIN_TREE, 5, 85, w - 10, h - 90);
}

static void AddTreeRoot(HWND tree, const wchar_t* text) {
    TVINSERTSTRUCTW ins;
    ZeroMemory(&ins, sizeof ins);
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = const_cast<wchar_t*>(text);
    SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins));
}

static bool AddMainTrayIcon(HWND dlg) {
    return AddTrayIcon(dlg, TRAY_MAIN, kTitle, nullptr, nullptr, 0);
}

static void RefreshInfo(HWND dlg) {
    char line[128];
    MainInfoLine(line, sizeof line);
    SetDlgItemTextW(dlg, IDC_MAIN_INFO, Wide(line).c_str());
}

static void ShowMailbox() {
    if (!g_mailbox) return;
    ShowWindow(g_mailbox, SW_SHOW);
    if (IsIconic(g_mailbox)) ShowWindow(g_mailbox, SW_RESTORE);
    SetForegroundWindow(g_mailbox);
}

static void OnInit(HWND dlg) {
    g_main = dlg;
    if (!s_taskbarCreated) s_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    SetWindowTextW(dlg, Wide(QUORVIN_VERSION_TITLE).c_str());

    HWND tree = GetDlgItem(dlg, IDC_MAIN_TREE);
    AddTreeRoot(tree, L"　オンライン");
    AddTreeRoot(tree, L"　オフライン");

    HMENU menu = GetMenu(dlg);
    if (LayeredWindowsAvailable()) {
        SetWindowLongPtrW(dlg, GWL_EXSTYLE, GetWindowLongPtrW(dlg, GWL_EXSTYLE) | WS_EX_LAYERED);
        const char* level = "HIDE_LEVEL_4";
        for (const auto& l : kHideLevels)
            if (strcmp(g_my.windowHideLevel, l.level) == 0) level = l.level;
        ApplyHideLevel(dlg, level);
        for (const auto& l : kHideLevels) CheckItem(dlg, l.id, strcmp(level, l.level) == 0);
    } else {
        for (const auto& l : kHideLevels) EnableMenuItem(menu, l.id, MF_BYCOMMAND | MF_GRAYED);
    }
    CheckItem(dlg, IDM_FILE_ENCRYPT, g_my.fileEncrypt);
    CheckItem(dlg, IDM_FILE_REJUME, g_my.fileRejume);
    CheckItem(dlg, IDM_AUTO_ENTRY, g_my.autoEntry);

    int left = atoi(g_my.mainDlgRect[RECT_LEFT]), top = atoi(g_my.mainDlgRect[RECT_TOP]);
    int right = atoi(g_my.mainDlgRect[RECT_RIGHT]), bottom = atoi(g_my.mainDlgRect[RECT_BOTTOM]);
    MoveWindow(dlg, left, top, right - left, bottom - top, FALSE);
    Layout(dlg);

    if (!MainWindowInit()) {
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        return;
    }
    if (strcmp(g_my.topWindow, "true") == 0) {
        SetWindowPos(dlg, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        CheckItem(dlg, IDM_TOPMOST, true);
    }
    if (!AddMainTrayIcon(dlg))
        Box(L"エラー発生：Shell_NotifyIcon()1が失敗しました。", L"エラー", MB_ICONWARNING);
}

static void Exit(HWND dlg) {
    if (!IsIconic(dlg)) {
        RECT r;
        GetWindowRect(dlg, &r);
        snprintf(g_my.mainDlgRect[RECT_TOP], sizeof g_my.mainDlgRect[0], "%ld", r.top);
        snprintf(g_my.mainDlgRect[RECT_RIGHT], sizeof g_my.mainDlgRect[0], "%ld", r.right);
        snprintf(g_my.mainDlgRect[RECT_LEFT], sizeof g_my.mainDlgRect[0], "%ld", r.left);
        snprintf(g_my.mainDlgRect[RECT_BOTTOM], sizeof g_my.mainDlgRect[0], "%ld", r.bottom);
    }
    RemoveTrayIcon(dlg, TRAY_MESSAGE);
    RemoveTrayIcon(dlg, TRAY_FRIEND);
    RemoveTrayIcon(dlg, TRAY_MAIN);
    MainWindowExit();
    if (!DestroyWindow(dlg)) Box(L"DestroyWindow()が失敗しました。", L"エラー", MB_OK);
}

static void SetHideLevel(HWND dlg, UINT id) {
    if (GetMenuState(GetMenu(dlg), id, MF_BYCOMMAND) & MF_CHECKED) return;
    for (const auto& l : kHideLevels) {
        if (l.id != id) continue;
        ApplyHideLevel(dlg, l.level);
        CopyField(g_my.windowHideLevel, l.level);
    }
    for (const auto& l : kHideLevels) CheckItem(dlg, l.id, l.id == id);
}

static void OpenDownloadFolder(HWND dlg) {
    std::string path = std::string(g_my.cDataDir) + "\\download";
    ShellExecuteW(dlg, L"open", Wide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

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
    case IDM_TOPMOST: {
        bool on = strcmp(g_my.topWindow, "true") != 0;
        SetWindowPos(dlg, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        CopyField(g_my.topWindow, on ? "true" : "false");
        CheckItem(dlg, IDM_TOPMOST, on);
        break;
    }
    case IDM_HIDE_LEVEL_1:
    case IDM_HIDE_LEVEL_2:
    case IDM_HIDE_LEVEL_3:
    case IDM_HIDE_LEVEL_4:
        SetHideLevel(dlg, id);
        break;
    case IDM_OPEN_DOWNLOAD:
        OpenDownloadFolder(dlg);
        break;
    case IDM_FILE_REJUME:
        g_my.fileRejume = !g_my.fileRejume;
        CheckItem(dlg, id, g_my.fileRejume);
        break;
    case IDM_FILE_ENCRYPT:
        g_my.fileEncrypt = !g_my.fileEncrypt;
        CheckItem(dlg, id, g_my.fileEncrypt);
        break;
    case IDM_AUTO_ENTRY:
        g_my.autoEntry = !g_my.autoEntry;
        CheckItem(dlg, id, g_my.autoEntry);
        break;
    case IDM_NETSETTINGS:
        if (g_frontend) g_frontend->RunNetworkSettings();
        break;
    case IDM_INTERFACES:
        DialogBoxParamW(g_inst, MAKEINTRESOURCEW(IDD_INTERFACES), dlg, InterfacesDlgProc, 0);
        break;
    case IDM_ABOUT:
        if (!g_my.aboutOpen) {
            g_about = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_ABOUT), dlg, AboutDlgProc, 0);
            if (g_about) {
                g_my.aboutOpen = true;
                AddModeless(g_about);
                ShowWindow(g_about, SW_SHOW);
            }
        }
        break;
    }
}

static void OnTray(HWND dlg, UINT id, UINT event) {
    if (id != TRAY_MAIN) return;
    bool entered = !(g_entry && IsWindowVisible(g_entry));
    if (!entered) return;
    if (event == WM_LBUTTONUP) {
        ShowWindow(dlg, SW_SHOWNORMAL);
        SetForegroundWindow(dlg);
        SetFocus(GetDlgItem(dlg, IDC_MAIN_TREE));
    } else if (event == WM_RBUTTONUP) {
        SetForegroundWindow(dlg);
        HMENU menu = LoadMenuW(g_inst, MAKEINTRESOURCEW(IDM_TRAY));
        if (!menu) return;
        POINT pt;
        GetCursorPos(&pt);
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
    case WM_DESTROY:
        RemoveModeless(dlg);
        g_main = nullptr;
        if (g_frontend) g_frontend->QuitLoop(0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace ui
