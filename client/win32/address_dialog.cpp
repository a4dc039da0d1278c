// Search by address (dialog 119, modal over the search dialog): an address
// typed or chosen from the history; OK adds it to the addresses that every
// search pass asks directly.
#include "ui.h"  // windows.h first

#include <string>

#include "rooms/rooms_ui.h"
#include "rooms_resource.h"
#include "rooms_win.h"
#include "text.h"

namespace ui {

namespace {

enum { kHistoryMax = 500 };

void FillHistory(HWND combo) {
    static char lines[kHistoryMax][40];
    int n = AddressHistory(lines, kHistoryMax);
    for (int i = 0; i < n; ++i) {
        std::wstring line = Wide(lines[i]);
        while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
        if (!line.empty()) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
}

void OnOk(HWND dlg) {
    HWND combo = GetDlgItem(dlg, IDC_ADDRESS_COMBO);
    wchar_t buf[128] = L"";
    GetWindowTextW(combo, buf, ARRAYSIZE(buf));
    std::string text = SjisCut(Sjis(buf), 39);
    if (text.empty()) return;
    // Chosen when the text is exactly one of the history's lines.
    bool typed = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(buf)) == CB_ERR;
    if (SearchByAddress(text.c_str(), typed)) EndDialog(dlg, IDOK);
}

}  // namespace

INT_PTR CALLBACK SearchAddressDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        FillHistory(GetDlgItem(dlg, IDC_ADDRESS_COMBO));
        SetFocus(GetDlgItem(dlg, IDC_ADDRESS_COMBO));
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            OnOk(dlg);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dlg, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

}  // namespace ui
