// The transfer pane of the mailbox window (dialog 9): the transfer rows with
// their bars, the send and receive totals, opening received files.
#include "ui.h"  // windows.h first

#include <commctrl.h>
#include <shellapi.h>

#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "transfer/transfer_ui.h"
#include "dlgutil.h"
#include "open_file.h"
#include "resource.h"
#include "text.h"

namespace ui {

// Set by CreateTransferPane; while it is null the engine's updates find no list and do nothing.
static HWND s_transferPane = nullptr;

// Column indices of the list, in the order of kTransferColumns; column 0 holds the engine's row
// number as text.
enum {
    XCOL_NO, XCOL_PEER, XCOL_FILE, XCOL_TASK, XCOL_COUNT, XCOL_PERCENT, XCOL_REMAINING, XCOL_RATE,
};

// The engine's row numbers and the list items that show them.
static std::map<int, int> s_rowItems;
// Where each received file was saved, by the engine's number of its row.
static std::map<int, std::wstring> s_savedAs;

static HWND TransferList() { return s_transferPane ? GetDlgItem(s_transferPane, IDC_XFER_LIST) : nullptr; }

static std::wstring ItemText(HWND list, int item, int col) { return CellText(list, item, col); }
static void SetItemText(HWND list, int item, int col, const std::wstring& text) { SetCell(list, item, col, text); }

// -1 for a row never added, so task, progress and finish updates for it are skipped.
static int ItemOfRow(int row) {
    auto it = s_rowItems.find(row);
    return it == s_rowItems.end() ? -1 : it->second;
}

// Two strips: the send and receive totals along the top, and the list from 20 scaled pixels down
// to the bottom edge, 5 from each side.
static void LayoutTransferPane(HWND pane) {
    auto S = [pane](int px) { return Scaled(pane, px); };
    RECT rc;
    GetClientRect(pane, &rc);
    int w = rc.right, h = rc.bottom;
    Place(pane, IDC_XFER_LIST, S(5), S(20), w - S(10), h - S(20));
    Place(pane, IDC_XFER_SEND_LABEL, S(5), S(3), S(35), S(15));
    Place(pane, IDC_XFER_SEND_RATE, S(40), S(3), S(60), S(15));
    Place(pane, IDC_XFER_SEND_UNIT, S(100), S(3), S(35), S(15));
    Place(pane, IDC_XFER_RECV_LABEL, S(150), S(3), S(35), S(15));
    Place(pane, IDC_XFER_RECV_RATE, S(185), S(3), S(60), S(15));
    Place(pane, IDC_XFER_RECV_UNIT, S(245), S(3), S(35), S(15));
    Repaint(pane);
}

// Each column as wide as its header or the widest text it shows: a row
// number, a name, a file name, the longest task the engine sets, the count of
// the largest file, a percentage, a remaining time and a rate.
static const ListColumn kTransferColumns[] = {
    {L"", L"0000"},
    {L"通信相手", L"ＷＷＷＷＷＷＷＷＷＷ"},
    {L"ファイル名", L"ABCDEFGHIJKLMNOPQRSTUVWX.zip"},
    {L"タスク", L"受信失敗。ハッシュ値が一致しません。"},
    {L"カウント", L" 2,147,483,647 / 2,147,483,647"},
    {L"転送状況", L"100%"},
    {L"残り時間", L"9999:59"},
    {L"転送率(KB/s)", L"2097152"},
};

static int s_columnsWidth = 0;

static void InitTransferList(HWND pane) {
    HWND list = GetDlgItem(pane, IDC_XFER_LIST);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    // The value AddFittedColumns returns is kept for TransferColumnsWidth, which gives 0 until the
    // pane is initialised.
    s_columnsWidth = AddFittedColumns(list, kTransferColumns, ARRAYSIZE(kTransferColumns));
}

int TransferColumnsWidth() { return s_columnsWidth; }

// The selected rows, in order.
static std::vector<int> SelectedItems(HWND list) {
    std::vector<int> out;
    int i = -1;
    // Each call searches after item i, starting from -1 for the first, until the list answers -1.
    while ((i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0)
        out.push_back(i);
    return out;
}

// Both tests compare the whole task text, so a task holding more than these exact strings does not
// match.
static bool Received(HWND list, int item) { return ItemText(list, item, XCOL_TASK) == L"受信完了"; }
static bool Paused(HWND list, int item) { return ItemText(list, item, XCOL_TASK) == L"中断（再開待ち）"; }

// Where the file of a finished row was saved (column 0 holds the engine's
// number of the row); the download folder and the row's name when the engine
// did not say.
static std::wstring SavedPath(HWND list, int item) {
    // Column 0 is parsed back into the engine's row number to find the path recorded by
    // TransferRowFinishedWin.
    auto it = s_savedAs.find(_wtoi(ItemText(list, item, 0).c_str()));
    if (it != s_savedAs.end() && !it->second.empty()) return it->second;
    // Without a recorded path, the download folder joined with the file name shown in the row.
    return Wide(DownloadFolder()) + L"\\" + ItemText(list, item, XCOL_FILE);
}

void TransferPaneOpenSelected(HWND pane) {
    HWND list = GetDlgItem(pane, IDC_XFER_LIST);
    for (int item : SelectedItems(list)) {
        // Opening stops at the first selected row that is not received or whose file fails to
        // open; rows after it stay unopened.
        if (!Received(list, item)) break;
        if (!OpenReceivedFile(pane, SavedPath(list, item))) break;
    }
}

static void TransferMenu(HWND pane) {
    HMENU menu = LoadMenuW(g_inst, MAKEINTRESOURCEW(IDM_TRANSFER_CONTEXT));
    if (!menu) return;
    HMENU popup = GetSubMenu(menu, 0);
    HWND list = GetDlgItem(pane, IDC_XFER_LIST);
    std::vector<int> selected = SelectedItems(list);
    // Open is enabled only when something is selected and every selected row is received; clearing
    // needs at least one paused row among them.
    bool allReceived = !selected.empty();
    for (int item : selected)
        if (!Received(list, item)) allReceived = false;
    if (!allReceived) EnableMenuItem(popup, IDM_XFER_OPEN_FILE, MF_BYCOMMAND | MF_GRAYED);
    bool anyPaused = false;
    for (int item : selected)
        if (Paused(list, item)) anyPaused = true;
    if (!anyPaused) EnableMenuItem(popup, IDM_XFER_CLEAR_PAUSED, MF_BYCOMMAND | MF_GRAYED);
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
        // Asking for item and then sub-item notifications is what lets the two columns below be
        // drawn by hand; every other column is left to the list.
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
    // LVM_GETSUBITEMRECT takes the sub-item in top and the kind of rectangle in left on input.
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
    // The cell's text is clamped to 0..100 so the filled part never leaves its cell.
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    std::wstring task = ItemText(list, item, XCOL_TASK);
    COLORREF fill = RGB(255, 255, 255);
    // Receiving is tested first; a task naming neither leaves the fill white, so no bar shows.
    if (task.find(L"受信") != std::wstring::npos) fill = RGB(151, 203, 255);
    else if (task.find(L"送信") != std::wstring::npos) fill = RGB(255, 203, 151);
    FillRect(dc, &bar, white);
    RECT done = bar;
    // The filled part is proportional: a bar 200 pixels wide at 37 percent fills 74 pixels from
    // its left.
    done.right = bar.left + percent * (bar.right - bar.left) / 100;
    HBRUSH brush = CreateSolidBrush(fill);
    FillRect(dc, &done, brush);
    // The brush is made for each cell and deleted right after, so none outlives the paint.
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
            // A dialog procedure hands a notification's result back through DWLP_MSGRESULT and
            // returns TRUE itself; the CDRF value is passed that way.
            SetWindowLongPtrW(pane, DWLP_MSGRESULT, TransferCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lp)));
            return TRUE;
        }
        // Enter on the list opens the selection like a double click.
        if (hdr->code == NM_DBLCLK || hdr->code == NM_RETURN) {
            TransferPaneOpenSelected(pane);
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
            // Only the first selected row is opened here, unlike a double click.
            if (!selected.empty()) OpenReceivedFile(pane, SavedPath(list, selected[0]));
            return TRUE;
        }
        if (LOWORD(wp) == IDM_XFER_CLEAR_PAUSED) {
            // Column 0 holds the engine's number of the row.
            HWND list = GetDlgItem(pane, IDC_XFER_LIST);
            for (int item : SelectedItems(list))
                if (Paused(list, item)) ClearPausedTransfer(_wtoi(ItemText(list, item, 0).c_str()));
            return TRUE;
        }
        if (LOWORD(wp) == IDM_XFER_OPEN_FOLDER) {
            // Opening the download folder is left to the main window's own command.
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
    // Rows are appended at the end, so the item recorded for the engine's row is its position when
    // inserted.
    it.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    it.pszText = const_cast<wchar_t*>(no.c_str());
    int item = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    // A failed insert records no item, so later updates for that row are skipped.
    if (item < 0) return;
    s_rowItems[row] = item;
    SetItemText(list, item, XCOL_PEER, Wide(peer));
    SetItemText(list, item, XCOL_FILE, Wide(fileName));
    SetItemText(list, item, XCOL_TASK, Wide(task));
    SetItemText(list, item, XCOL_COUNT, Wide(count));
    // Percent starts at "0", which the custom draw paints as an empty bar.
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

void TransferRowFinishedWin(int row, const char* savedAs) {
    // The path is kept even for a row without a list item; an empty or null one records nothing,
    // leaving SavedPath's fallback.
    if (savedAs && *savedAs) s_savedAs[row] = Wide(savedAs);
    int item = ItemOfRow(row);
    if (item < 0) return;
    HWND list = TransferList();
    // A finished row shows no remaining time or rate.
    SetItemText(list, item, XCOL_REMAINING, L"");
    SetItemText(list, item, XCOL_RATE, L"");
}

void TransferTotalsWin(long sendRate, long recvRate) {
    if (!s_transferPane) return;
    // The totals are written as plain decimal numbers; the unit labels beside them stay unchanged.
    SetDlgItemTextW(s_transferPane, IDC_XFER_SEND_RATE, std::to_wstring(sendRate).c_str());
    SetDlgItemTextW(s_transferPane, IDC_XFER_RECV_RATE, std::to_wstring(recvRate).c_str());
}

HWND CreateTransferPane(HWND parent) {
    // Replaces the pane pointer, which becomes null when the dialog cannot be created.
    s_transferPane = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_TRANSFER_PANE), parent, TransferPaneProc, 0);
    return s_transferPane;
}

HWND TransferPane() { return s_transferPane; }

}  // namespace ui
