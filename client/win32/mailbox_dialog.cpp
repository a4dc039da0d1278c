// The mailbox window (dialog 106): the inbox list, and a tab control with the
// transfer pane (dialog 9: the transfer rows with their bars, the send and
// receive totals) and the message viewer (dialog 108). Created hidden at
// start-up; closing it only hides it.
#include "ui.h"  // windows.h first

#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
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

// --- the transfer pane -------------------------------------------------------

enum {
    XCOL_NO, XCOL_PEER, XCOL_FILE, XCOL_TASK, XCOL_COUNT, XCOL_PERCENT, XCOL_REMAINING, XCOL_RATE,
};

// The engine's row numbers and the list items that show them.
static std::map<int, int> s_rowItems;

static HWND TransferList() { return s_transferPane ? GetDlgItem(s_transferPane, IDC_XFER_LIST) : nullptr; }

static std::wstring ItemText(HWND list, int item, int col) {
    wchar_t buf[512] = L"";
    LVITEMW it;
    ZeroMemory(&it, sizeof it);
    it.iSubItem = col;
    it.pszText = buf;
    it.cchTextMax = ARRAYSIZE(buf);
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
    return buf;
}

static void SetItemText(HWND list, int item, int col, const std::wstring& text) {
    LVITEMW it;
    ZeroMemory(&it, sizeof it);
    it.iSubItem = col;
    it.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}

static int ItemOfRow(int row) {
    auto it = s_rowItems.find(row);
    return it == s_rowItems.end() ? -1 : it->second;
}

static void LayoutTransferPane(HWND pane) {
    RECT rc;
    GetClientRect(pane, &rc);
    int w = rc.right, h = rc.bottom;
    Place(pane, IDC_XFER_LIST, 5, 20, w - 10, h - 20);
    Place(pane, IDC_XFER_SEND_LABEL, 5, 3, 35, 15);
    Place(pane, IDC_XFER_SEND_RATE, 40, 3, 60, 15);
    Place(pane, IDC_XFER_SEND_UNIT, 100, 3, 35, 15);
    Place(pane, IDC_XFER_RECV_LABEL, 150, 3, 35, 15);
    Place(pane, IDC_XFER_RECV_RATE, 185, 3, 60, 15);
    Place(pane, IDC_XFER_RECV_UNIT, 245, 3, 35, 15);
}

static void InitTransferList(HWND pane) {
    HWND list = GetDlgItem(pane, IDC_XFER_LIST);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    static const struct {
        const wchar_t* name;
        int width;
    } cols[] = {{L"", 10},           {L"通信相手", 100}, {L"ファイル名", 120}, {L"タスク", 70},
                {L"カウント", 40},   {L"転送状況", 70},  {L"残り時間", 50},   {L"転送率(KB/s)", 50}};
    for (int i = 0; i < 8; ++i) {
        LVCOLUMNW c;
        ZeroMemory(&c, sizeof c);
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.pszText = const_cast<wchar_t*>(cols[i].name);
        c.cx = cols[i].width;
        c.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
    }
}

// The selected rows, in order.
static std::vector<int> SelectedItems(HWND list) {
    std::vector<int> out;
    int i = -1;
    while ((i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0)
        out.push_back(i);
    return out;
}

static bool Received(HWND list, int item) { return ItemText(list, item, XCOL_TASK) == L"受信完了"; }

static void OpenReceivedFile(HWND pane, HWND list, int item) {
    std::wstring path = Wide(DownloadFolder()) + L"\\" + ItemText(list, item, XCOL_FILE);
    ShellExecuteW(pane, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Double click or Enter: the received files of the selected rows, up to the
// first row that has not finished receiving.
static void OpenSelected(HWND pane) {
    HWND list = GetDlgItem(pane, IDC_XFER_LIST);
    for (int item : SelectedItems(list)) {
        if (!Received(list, item)) break;
        OpenReceivedFile(pane, list, item);
    }
}

static void TransferMenu(HWND pane) {
    HMENU menu = LoadMenuW(g_inst, MAKEINTRESOURCEW(IDM_TRANSFER_CONTEXT));
    if (!menu) return;
    HMENU popup = GetSubMenu(menu, 0);
    HWND list = GetDlgItem(pane, IDC_XFER_LIST);
    std::vector<int> selected = SelectedItems(list);
    bool allReceived = !selected.empty();
    for (int item : selected)
        if (!Received(list, item)) allReceived = false;
    if (!allReceived) EnableMenuItem(popup, IDM_XFER_OPEN_FILE, MF_BYCOMMAND | MF_GRAYED);
    POINT pt;
    GetCursorPos(&pt);
    TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, pane, nullptr);
    PostMessageW(pane, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

// Column 5 as a bar of the row's percentage (blue receiving, orange
// sending), column 4 right-aligned on white.
static LRESULT TransferCustomDraw(NMLVCUSTOMDRAW* cd) {
    switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_SUBITEM | CDDS_ITEMPREPAINT:
        break;
    default:
        return CDRF_DODEFAULT;
    }
    if (cd->iSubItem != XCOL_COUNT && cd->iSubItem != XCOL_PERCENT) return CDRF_DODEFAULT;
    HWND list = cd->nmcd.hdr.hwndFrom;
    int item = static_cast<int>(cd->nmcd.dwItemSpec);
    HDC dc = cd->nmcd.hdc;
    RECT r;
    ZeroMemory(&r, sizeof r);
    r.top = cd->iSubItem;
    r.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    std::wstring text = ItemText(list, item, cd->iSubItem);
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    if (cd->iSubItem == XCOL_COUNT) {
        RECT in = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        FillRect(dc, &in, white);
        DrawTextW(dc, text.c_str(), -1, &in, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        return CDRF_SKIPDEFAULT;
    }
    RECT bar = {r.left + 2, r.top + 1, r.right - 1, r.bottom - 2};
    int percent = _wtoi(text.c_str());
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    std::wstring task = ItemText(list, item, XCOL_TASK);
    COLORREF fill = RGB(255, 255, 255);
    if (task.find(L"受信") != std::wstring::npos) fill = RGB(151, 203, 255);
    else if (task.find(L"送信") != std::wstring::npos) fill = RGB(255, 203, 151);
    FillRect(dc, &bar, white);
    RECT done = bar;
    done.right = bar.left + percent * (bar.right - bar.left) / 100;
    HBRUSH brush = CreateSolidBrush(fill);
    FillRect(dc, &done, brush);
    DeleteObject(brush);
    std::wstring label = std::to_wstring(percent) + L"%";
    DrawTextW(dc, label.c_str(), -1, &bar, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return CDRF_SKIPDEFAULT;
}

static INT_PTR CALLBACK TransferPaneProc(HWND pane, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        InitTransferList(pane);
        return TRUE;
    case WM_SIZE:
        LayoutTransferPane(pane);
        return TRUE;
    case WM_NOTIFY: {
        NMHDR* hdr = reinterpret_cast<NMHDR*>(lp);
        if (hdr->idFrom != IDC_XFER_LIST) return FALSE;
        if (hdr->code == NM_CUSTOMDRAW) {
            SetWindowLongPtrW(pane, DWLP_MSGRESULT, TransferCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lp)));
            return TRUE;
        }
        if (hdr->code == NM_DBLCLK || hdr->code == NM_RETURN) {
            OpenSelected(pane);
            return TRUE;
        }
        if (hdr->code == NM_RCLICK) {
            TransferMenu(pane);
            return TRUE;
        }
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wp) == IDM_XFER_OPEN_FILE) {
            HWND list = GetDlgItem(pane, IDC_XFER_LIST);
            std::vector<int> selected = SelectedItems(list);
            if (!selected.empty()) OpenReceivedFile(pane, list, selected[0]);
            return TRUE;
        }
        if (LOWORD(wp) == IDM_XFER_OPEN_FOLDER) {
            if (g_main) SendMessageW(g_main, WM_COMMAND, MAKEWPARAM(IDM_OPEN_DOWNLOAD, 0), 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

void TransferRowAddedWin(int row, const char* count, const char* fileName, const char* peer,
                         const char* task) {
    HWND list = TransferList();
    if (!list) return;
    std::wstring no = std::to_wstring(row);
    LVITEMW it;
    ZeroMemory(&it, sizeof it);
    it.mask = LVIF_TEXT;
    it.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    it.pszText = const_cast<wchar_t*>(no.c_str());
    int item = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    if (item < 0) return;
    s_rowItems[row] = item;
    SetItemText(list, item, XCOL_PEER, Wide(peer));
    SetItemText(list, item, XCOL_FILE, Wide(fileName));
    SetItemText(list, item, XCOL_TASK, Wide(task));
    SetItemText(list, item, XCOL_COUNT, Wide(count));
    SetItemText(list, item, XCOL_PERCENT, L"0");
}

void TransferRowTaskWin(int row, const char* task) {
    int item = ItemOfRow(row);
    if (item >= 0) SetItemText(TransferList(), item, XCOL_TASK, Wide(task));
}

void TransferRowProgressWin(int row, const char* count, int percent, const char* remaining, const char* rate) {
    int item = ItemOfRow(row);
    if (item < 0) return;
    HWND list = TransferList();
    SetItemText(list, item, XCOL_COUNT, Wide(count));
    SetItemText(list, item, XCOL_PERCENT, std::to_wstring(percent));
    SetItemText(list, item, XCOL_REMAINING, Wide(remaining));
    SetItemText(list, item, XCOL_RATE, Wide(rate));
}

void TransferRowFinishedWin(int row) {
    int item = ItemOfRow(row);
    if (item < 0) return;
    HWND list = TransferList();
    SetItemText(list, item, XCOL_REMAINING, L"");
    SetItemText(list, item, XCOL_RATE, L"");
}

void TransferTotalsWin(long sendRate, long recvRate) {
    if (!s_transferPane) return;
    SetDlgItemTextW(s_transferPane, IDC_XFER_SEND_RATE, std::to_wstring(sendRate).c_str());
    SetDlgItemTextW(s_transferPane, IDC_XFER_RECV_RATE, std::to_wstring(recvRate).c_str());
}

// --- the message viewer -------------------------------------------------------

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
        // Enter on the transfer list (the dialog manager makes it IDOK).
        if (LOWORD(wp) == IDOK && s_transferPane && GetFocus() == GetDlgItem(s_transferPane, IDC_XFER_LIST))
            OpenSelected(s_transferPane);
        return TRUE;
    case WM_CLOSE:
        ShowWindow(dlg, SW_HIDE);
        return TRUE;
    }
    return FALSE;
}

}  // namespace ui
