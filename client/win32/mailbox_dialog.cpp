// The mailbox window (dialog 106): the inbox list of received messages,
// "新規作成" and "全て削除", and a tab control with the transfer pane
// (dialog 9, transfer_pane.cpp) and the message viewer (dialog 108,
// mail_viewer.cpp). Created hidden at start-up; closing it only hides it.
#include "ui.h"  // windows.h first

#include <commctrl.h>

#include <string>
#include <vector>

#include "dlgutil.h"
#include "messages/mailfile.h"
#include "messages_resource.h"
#include "messages_win.h"
#include "resource.h"
#include "text.h"

namespace ui {

namespace {

// The messages the inbox list shows, newest first (row i is s_rows[i]).
std::vector<MailRow> s_rows;

enum { TAB_TRANSFERS = 0, TAB_MESSAGE = 1 };

void ShowCurrentPane(HWND dlg) {
    int tab = static_cast<int>(SendDlgItemMessageW(dlg, IDC_MAIL_TAB, TCM_GETCURSEL, 0, 0));
    ShowWindow(TransferPane(), tab == TAB_TRANSFERS ? SW_SHOW : SW_HIDE);
    ShowWindow(MailViewer(), tab == TAB_MESSAGE ? SW_SHOW : SW_HIDE);
}

void StretchTextColumn(HWND dlg);

void Layout(HWND dlg) {
    auto S = [dlg](int px) { return Scaled(dlg, px); };
    RECT rc;
    GetClientRect(dlg, &rc);
    int w = rc.right, h = rc.bottom;
    Place(dlg, IDC_MAIL_LIST, S(5), S(35), w - S(7), S(170));
    Place(dlg, IDC_MAIL_NEW, w - S(170), S(10), S(80), S(20));
    Place(dlg, IDC_MAIL_DELETEALL, w - S(85), S(10), S(80), S(20));
    Place(dlg, IDC_MAIL_TAB, S(5), S(210), w - S(7), h - S(212));
    for (HWND pane : {TransferPane(), MailViewer()}) {
        if (!pane) continue;
        SetWindowPos(pane, HWND_TOP, S(10), S(235), w - S(17) < 0 ? 0 : w - S(17), h - S(243) < 0 ? 0 : h - S(243), 0);
    }
    StretchTextColumn(dlg);
    Repaint(dlg);
}

// A cell shows its field without the line end it is stored with.
std::wstring Cell(const std::string& field) {
    std::string s = field;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return Wide(s);
}

// The text of a message in one cell: its lines joined by blanks.
std::wstring TextCell(const std::string& text) {
    std::wstring w = Wide(text), out;
    for (wchar_t c : w) {
        if (c == L'\r') continue;
        out += c == L'\n' ? L' ' : c;
    }
    size_t from = out.find_first_not_of(L' ');
    if (from == std::wstring::npos) return L"";
    return out.substr(from, out.find_last_not_of(L' ') - from + 1);
}

void FillList(HWND dlg) {
    HWND list = GetDlgItem(dlg, IDC_MAIL_LIST);
    std::vector<MailRow> rows;
    ReadMailData(&rows);  // a file that cannot be read leaves the list empty (after its message)
    s_rows = rows;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t i = 0; i < s_rows.size(); ++i) {
        const MailRow& r = s_rows[i];
        std::wstring name = Cell(r.name);
        LVITEMW it;
        ZeroMemory(&it, sizeof it);
        it.mask = LVIF_TEXT;
        it.iItem = static_cast<int>(i);
        it.pszText = const_cast<wchar_t*>(name.c_str());
        int item = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
        if (item < 0) continue;
        SetCell(list, item, 1, Cell(r.trip));
        SetCell(list, item, 2, Cell(r.date));
        SetCell(list, item, 3, Cell(r.file));
        SetCell(list, item, 4, TextCell(r.text));
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

// Each column as wide as its header or the widest text it shows; the text of
// the message takes what is left (the viewer shows it whole).
const ListColumn kInboxColumns[] = {
    {L"名前", L"ＷＷＷＷＷＷＷＷＷＷ"},
    {L"トリップ", L"WWWWWWWWWW"},
    {L"日付", L"2026/12/31 (水) 23:59:59"},
    {L"添付", L"ABCDEFGHIJKLMNOPQRSTUVWX.zip"},
    {L"本文", L"本文"},
};
enum { INBOX_TEXT_COLUMN = 4, INBOX_TEXT_MIN = 200 };

int s_inboxWidth = 0;

void InitList(HWND dlg) {
    HWND list = GetDlgItem(dlg, IDC_MAIL_LIST);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    s_inboxWidth = AddFittedColumns(list, kInboxColumns, ARRAYSIZE(kInboxColumns));
    int text = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, INBOX_TEXT_COLUMN, 0));
    if (text < INBOX_TEXT_MIN) {
        SendMessageW(list, LVM_SETCOLUMNWIDTH, INBOX_TEXT_COLUMN, INBOX_TEXT_MIN);
        s_inboxWidth += INBOX_TEXT_MIN - text;
    }
}

// The window as wide as the wider list needs (the transfer list sits 27
// pixels narrower than the client area, the inbox 7), within the work area.
void FitWidthToLists(HWND dlg) {
    int want = WindowWidthForList(dlg, GetDlgItem(dlg, IDC_MAIL_LIST), s_inboxWidth, 7);
    HWND pane = TransferPane();
    if (pane) {
        int forTransfers = WindowWidthForList(dlg, GetDlgItem(pane, IDC_XFER_LIST), TransferColumnsWidth(), 27);
        if (forTransfers > want) want = forTransfers;
    }
    RECT work, r;
    GetWindowRect(dlg, &r);
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) && want > work.right - work.left)
        want = work.right - work.left;
    if (want > r.right - r.left)
        SetWindowPos(dlg, nullptr, 0, 0, want, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The text column takes the width the others leave.
void StretchTextColumn(HWND dlg) {
    HWND list = GetDlgItem(dlg, IDC_MAIL_LIST);
    RECT rc;
    GetClientRect(list, &rc);
    int others = 0;
    for (int i = 0; i < INBOX_TEXT_COLUMN; ++i)
        others += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
    int rest = rc.right - others;
    SendMessageW(list, LVM_SETCOLUMNWIDTH, INBOX_TEXT_COLUMN, rest > INBOX_TEXT_MIN ? rest : INBOX_TEXT_MIN);
}

void InitTabs(HWND dlg) {
    HWND tab = GetDlgItem(dlg, IDC_MAIL_TAB);
    const wchar_t* names[] = {L"ファイル転送", L"メッセージ"};
    for (int i = 0; i < 2; ++i) {
        TCITEMW item;
        ZeroMemory(&item, sizeof item);
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(names[i]);
        SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    CreateTransferPane(dlg);
    CreateMailViewer(dlg);
}

int SelectedRow(HWND dlg) {
    return static_cast<int>(
        SendDlgItemMessageW(dlg, IDC_MAIL_LIST, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void DeleteAll(HWND dlg) {
    if (!DeleteAllMail(true)) return;
    ViewerClear();
    FillList(dlg);
}

void OnOk(HWND dlg) {
    HWND focus = GetFocus();
    HWND pane = TransferPane();
    // Enter on the transfer list (the dialog manager makes it IDOK).
    if (pane && focus == GetDlgItem(pane, IDC_XFER_LIST)) {
        TransferPaneOpenSelected(pane);
        return;
    }
    int row = SelectedRow(dlg);
    if (row >= 0) OpenInboxRow(row);
}

}  // namespace

void RefreshInbox() {
    if (g_mailbox) FillList(g_mailbox);
}

void OpenInboxRow(int row) {
    if (!g_mailbox || row < 0 || static_cast<size_t>(row) >= s_rows.size()) return;
    ViewerShow(s_rows[static_cast<size_t>(row)]);
    SendDlgItemMessageW(g_mailbox, IDC_MAIL_TAB, TCM_SETCURSEL, TAB_MESSAGE, 0);
    ShowCurrentPane(g_mailbox);
}

INT_PTR CALLBACK MailboxDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        InitList(dlg);
        InitTabs(dlg);
        FitWidthToLists(dlg);
        CentreOnWorkArea(dlg);
        Layout(dlg);
        ShowCurrentPane(dlg);
        return TRUE;
    case WM_SIZE:
        Layout(dlg);
        return TRUE;
    case WM_SHOWWINDOW:
        if (wp) {
            FillList(dlg);
            ShowCurrentPane(dlg);
        }
        return FALSE;
    case WM_NOTIFY: {
        const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lp);
        if (hdr->idFrom == IDC_MAIL_TAB && hdr->code == TCN_SELCHANGE) {
            ShowCurrentPane(dlg);
            return TRUE;
        }
        if (hdr->idFrom == IDC_MAIL_LIST && hdr->code == NM_DBLCLK) {
            OpenInboxRow(reinterpret_cast<const NMITEMACTIVATE*>(lp)->iItem);
            return TRUE;
        }
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDCANCEL:
            ShowWindow(dlg, SW_HIDE);
            break;
        case IDOK:
            OnOk(dlg);
            break;
        case IDC_MAIL_NEW:
            if (g_main) SendMessageW(g_main, WM_COMMAND, MAKEWPARAM(IDM_SEND_MESSAGE, 0), 0);
            break;
        case IDC_MAIL_DELETEALL:
            DeleteAll(dlg);
            break;
        }
        return TRUE;
    case WM_CLOSE:
        ShowWindow(dlg, SW_HIDE);
        return TRUE;
    }
    return FALSE;
}

}  // namespace ui
