// The mailbox window (dialog 106): the inbox list, and a tab control with the
// transfer pane (dialog 9) and the message viewer (dialog 108). Created
// hidden at start-up; closing it only hides it.
#include "ui.h"  // windows.h first

#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>

#include <string>

#include "dlgutil.h"
#include "resource.h"
#include "text.h"

namespace ui {

static HWND s_transferPane = nullptr;
static HWND s_viewerPane = nullptr;

static void ShowCurrentPane(HWND dlg) {
    int tab = static_cast<int>(SendDlgItemMessageW(dlg, IDC_MAIL_TAB, TCM_GETCURSEL, 0, 0));
    ShowWindow(s_transferPane, tab == 0 ? SW_SHOW : SW_HIDE);
    ShowWindow(s_viewerPane, tab == 1 ? SW_SHOW : SW_HIDE);
}

static void LayoutMailbox(HWND dlg) {
    RECT rc;
    GetClientRect(dlg, &rc);
    int w = rc.right, h = rc.bottom;
    Place(dlg, IDC_MAIL_LIST, 5, 35, w - 7, 170);
    Place(dlg, IDC_MAIL_NEW, w - 170, 10, 80, 20);
    Place(dlg, IDC_MAIL_DELETEALL, w - 85, 10, 80, 20);
    Place(dlg, IDC_MAIL_TAB, 5, 210, w - 7, h - 212);
    for (HWND pane : {s_transferPane, s_viewerPane}) {
        if (!pane) continue;
        SetWindowPos(pane, HWND_TOP, 10, 235, w - 17 < 0 ? 0 : w - 17, h - 243 < 0 ? 0 : h - 243, 0);
    }
}

static void LayoutViewer(HWND pane) {
    RECT rc;
    GetClientRect(pane, &rc);
    int w = rc.right, h = rc.bottom;
    Place(pane, IDC_VIEW_TEXT, 5, 5, w - 10, h - 40);
    Place(pane, IDC_VIEW_ACTION, 5, h - 30, 130, 20);
    Place(pane, IDC_VIEW_SAVE, w - 105, h - 30, 100, 20);
    Place(pane, IDC_VIEW_ACTIONDATA, 200, h - 30, 30, 20);
    Place(pane, IDC_VIEW_FILENAME, 240, h - 30, 30, 20);
    Place(pane, IDC_VIEW_NUMBER, 280, h - 30, 30, 20);
}

// "テキスト保存": the viewer text (Shift-JIS, at most 5000 bytes) followed by
// its terminating zero byte.
static void SaveViewerText(HWND pane) {
    wchar_t path[MAX_PATH] = L"Mail.txt";
    OPENFILENAMEW ofn;
    ZeroMemory(&ofn, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = pane;
    ofn.lpstrFilter = L"text(*.txt)\0*.txt\0All files(*.*)\0*.*\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = L"txt";
    ofn.lpstrTitle = L"Quorvin...名前を付けて保存";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&ofn)) return;

    HWND edit = GetDlgItem(pane, IDC_VIEW_TEXT);
    int n = GetWindowTextLengthW(edit);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(edit, &text[0], n + 1);
    text.resize(wcslen(text.c_str()));
    std::string bytes = SjisCut(Sjis(text), 5000);
    bytes.push_back('\0');

    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        Box(L"ファイルを保存できませんでした。", L"エラー", MB_ICONWARNING);
        return;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (!CloseHandle(f)) Box(L"Error CloseHandle", L"Error", MB_OK);
    else if (!ok || written != bytes.size())
        Box(L"ファイルを保存できませんでした。", L"エラー", MB_ICONWARNING);
}

static INT_PTR CALLBACK TransferPaneProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

static INT_PTR CALLBACK ViewerPaneProc(HWND pane, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: {
        HWND edit = GetDlgItem(pane, IDC_VIEW_TEXT);
        SendMessageW(edit, EM_AUTOURLDETECT, TRUE, 0);
        SendMessageW(edit, EM_SETEVENTMASK, 0, ENM_LINK | ENM_CHANGE);
        return TRUE;
    }
    case WM_SIZE:
        LayoutViewer(pane);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDC_VIEW_SAVE) {
            SaveViewerText(pane);
            return TRUE;
        }
        if (LOWORD(wp) == IDC_VIEW_TEXT && HIWORD(wp) == EN_CHANGE) {
            // The viewer is usable only while it shows a message.
            HWND edit = GetDlgItem(pane, IDC_VIEW_TEXT);
            EnableWindow(edit, GetWindowTextLengthW(edit) > 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

static void InitList(HWND dlg) {
    HWND list = GetDlgItem(dlg, IDC_MAIL_LIST);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    static const struct {
        const wchar_t* name;
        int width;
    } cols[] = {{L"名前", 100}, {L"トリップ", 60}, {L"日付", 70}, {L"添付", 40}, {L"本文", 200}};
    for (int i = 0; i < 5; ++i) {
        LVCOLUMNW c;
        ZeroMemory(&c, sizeof c);
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.pszText = const_cast<wchar_t*>(cols[i].name);
        c.cx = cols[i].width;
        c.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
    }
}

static void InitTabs(HWND dlg) {
    HWND tab = GetDlgItem(dlg, IDC_MAIL_TAB);
    const wchar_t* names[] = {L"ファイル転送", L"メッセージ"};
    for (int i = 0; i < 2; ++i) {
        TCITEMW item;
        ZeroMemory(&item, sizeof item);
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(names[i]);
        SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    s_transferPane = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_TRANSFER_PANE), dlg, TransferPaneProc, 0);
    s_viewerPane = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_MAIL_VIEWER), dlg, ViewerPaneProc, 0);
}

INT_PTR CALLBACK MailboxDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        InitList(dlg);
        InitTabs(dlg);
        LayoutMailbox(dlg);
        ShowCurrentPane(dlg);
        return TRUE;
    case WM_SIZE:
        LayoutMailbox(dlg);
        return TRUE;
    case WM_SHOWWINDOW:
        if (wp) ShowCurrentPane(dlg);
        return FALSE;
    case WM_NOTIFY: {
        const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lp);
        if (hdr->idFrom == IDC_MAIL_TAB && hdr->code == TCN_SELCHANGE) {
            ShowCurrentPane(dlg);
            return TRUE;
        }
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wp) == IDCANCEL) ShowWindow(dlg, SW_HIDE);
        return TRUE;
    case WM_CLOSE:
        ShowWindow(dlg, SW_HIDE);
        return TRUE;
    }
    return FALSE;
}

}  // namespace ui
