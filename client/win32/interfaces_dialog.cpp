// The interface list (dialog 118): every network interface with its address.
#include "resource.h"
#include "app/app.h"
#include "text.h"
#include "ui.h"

namespace ui {

INT_PTR CALLBACK InterfacesDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        // Only the big icon is set for this dialog.
        SendMessageW(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(BigIcon()));
        SetDlgItemTextW(dlg, IDC_IF_TEXT, CrLf(Wide(InterfaceListText())).c_str());
        SetDlgItemTextW(dlg, IDC_IF_NOTE, L"お使いのパソコンのNIC(Network Interface Card)情報一覧です。");
        SetFocus(GetDlgItem(dlg, IDOK));
        // FALSE because focus was set on OK here; TRUE would let the dialog pick its own.
        return FALSE;
    case WM_COMMAND:
        // Either button ends the dialog with its own id as the result.
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(dlg, LOWORD(wp));
        return TRUE;
    case WM_CLOSE:
        EndDialog(dlg, IDCANCEL);
        return TRUE;
    }
    (void)lp;
    return FALSE;
}

}  // namespace ui
