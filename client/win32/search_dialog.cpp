// Room search (dialog 111): the found rooms in list view 1021 (the engine runs
// a search pass every 2000 ms while the dialog is open), "更新" for a short pass, the search by address,
// and entering the chosen room (OK or a double click).
#include "ui.h"  // windows.h first

#include <commctrl.h>

#include <string>

#include "dlgutil.h"
#include "rooms/rooms_ui.h"
#include "rooms_resource.h"
#include "rooms_win.h"
#include "text.h"

namespace ui {

namespace {

HWND s_search = nullptr;

void SetCell(HWND list, int row, int column, const std::wstring& text) {
    LVITEMW item;
    ZeroMemory(&item, sizeof item);
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void Close(HWND dlg) {
    SendDlgItemMessageW(dlg, IDC_SEARCH_LIST, LVM_DELETEALLITEMS, 0, 0);
    StopSearch();
    RemoveModeless(dlg);
    if (s_search == dlg) s_search = nullptr;
    if (!DestroyWindow(dlg)) Box(L"DestroyWindow()が失敗しました。", L"エラー", MB_OK);
}

// The found-room number of the selected row; -1 when none is selected.
std::int32_t SelectedRoom(HWND dlg) {
    HWND list = GetDlgItem(dlg, IDC_SEARCH_LIST);
    int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row < 0) return -1;
    LVITEMW item;
    ZeroMemory(&item, sizeof item);
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
    return static_cast<std::int32_t>(item.lParam);
}

void Enter(HWND dlg) {
    if (!EnterFoundRoom(SelectedRoom(dlg))) return;
    if (IsWindow(dlg)) Close(dlg);
}

void OnInit(HWND dlg) {
    s_search = dlg;
    HWND list = GetDlgItem(dlg, IDC_SEARCH_LIST);
    if (!list) {
        Box(L"ERROR!", L"リストビューウインドウハンドル１の取得失敗。", MB_OK);
    } else {
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        // Each column as wide as its header or the widest text it shows.
        static const ListColumn kColumns[] = {
            {L"ルーム名", L"ＷＷＷＷＷＷＷＷＷＷＷＷ"},
            {L"人数", L"100/100"},
            {L"ロック", L"ロック"},
            {L"応答", L"unknown"},
        };
        AddFittedColumns(list, kColumns, ARRAYSIZE(kColumns));
    }
    if (!StartSearch()) {
        // A search left open elsewhere: this dialog takes it over.
        StopSearch();
        StartSearch();
    }
}

}  // namespace

HWND SearchDialogWindow() { return s_search; }

void SearchAddRowWin(std::int32_t no, const char* name, const char* count, const char* lock,
                     const char* response) {
    if (!s_search) return;
    HWND list = GetDlgItem(s_search, IDC_SEARCH_LIST);
    if (!list) return;
    std::wstring wname = Wide(name ? name : "");
    LVITEMW item;
    ZeroMemory(&item, sizeof item);
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<wchar_t*>(wname.c_str());
    item.lParam = static_cast<LPARAM>(no);
    int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0) return;
    SetCell(list, row, 1, Wide(count ? count : ""));
    SetCell(list, row, 2, Wide(lock ? lock : ""));
    SetCell(list, row, 3, Wide(response ? response : ""));
}

INT_PTR CALLBACK SearchRoomDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        OnInit(dlg);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK:
            Enter(dlg);
            return TRUE;
        case IDCANCEL:
            Close(dlg);
            return TRUE;
        case IDC_SEARCH_REFRESH:
            ShortPass();
            return TRUE;
        case IDC_SEARCH_BY_ADDRESS:
            DialogBoxParamW(g_inst, MAKEINTRESOURCEW(IDD_SEARCH_ADDRESS), dlg, SearchAddressDlgProc, 0);
            return TRUE;
        }
        return FALSE;
    case WM_NOTIFY: {
        const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lp);
        if (hdr->idFrom == IDC_SEARCH_LIST && hdr->code == NM_DBLCLK) {
            Enter(dlg);
            return TRUE;
        }
        return FALSE;
    }
    case WM_CLOSE:
        Close(dlg);
        return TRUE;
    }
    return FALSE;
}

void OpenSearchDialog() { ShowModelessOnce(&s_search, IDD_ROOM_SEARCH, SearchRoomDlgProc, IDC_SEARCH_LIST); }

}  // namespace ui
