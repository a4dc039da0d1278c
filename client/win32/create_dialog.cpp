// Room creation (dialog 110, "ルーム開設"): name, maximum members, lock box and
// the password twice; OK runs the checks and makes the room, Cancel closes.
#include "ui.h"  // windows.h first

#include <string>
#include <vector>

#include "rooms/rooms_ui.h"
#include "rooms_resource.h"
#include "rooms_win.h"
#include "text.h"

namespace ui {

namespace {

// The open create dialog, or null. It is set at WM_INITDIALOG, and Close clears it only when it
// still names the window being closed.
HWND s_create = nullptr;

// Reads the control's UTF-16 text and returns it converted by Sjis. An empty or absent text leaves
// a buffer holding only the terminator, so the result comes from an empty wide string.
std::string FieldText(HWND dlg, int id) {
    HWND ctl = GetDlgItem(dlg, id);
    int len = GetWindowTextLengthW(ctl);
    std::vector<wchar_t> buf(static_cast<size_t>(len > 0 ? len : 0) + 1, L'\0');
    if (len > 0) GetWindowTextW(ctl, buf.data(), len + 1);
    return Sjis(buf.data());
}

// The two password edits follow the lock box: they are enabled only while it is checked.
void EnablePasswords(HWND dlg) {
    BOOL on = IsDlgButtonChecked(dlg, IDC_CREATE_LOCK) == BST_CHECKED;
    EnableWindow(GetDlgItem(dlg, IDC_CREATE_PASS), on);
    EnableWindow(GetDlgItem(dlg, IDC_CREATE_PASS2), on);
}

void Close(HWND dlg) {
    RemoveModeless(dlg);
    if (s_create == dlg) s_create = nullptr;
    if (!DestroyWindow(dlg)) Box(L"DestroyWindow()が失敗しました。", L"エラー", MB_OK);
}

// Hands all five fields to CreateRoomFromForm. A negative result keeps the dialog open with the
// entries as typed. Any other result closes it, unless the window was already destroyed during the
// call.
void OnOk(HWND dlg) {
    std::string name = SjisCut(FieldText(dlg, IDC_CREATE_NAME), 63);
    std::string maxuser = SjisCut(FieldText(dlg, IDC_CREATE_MAX), 3);
    bool lock = IsDlgButtonChecked(dlg, IDC_CREATE_LOCK) == BST_CHECKED;
    std::string pass = SjisCut(FieldText(dlg, IDC_CREATE_PASS), 15);
    std::string pass2 = SjisCut(FieldText(dlg, IDC_CREATE_PASS2), 15);
    if (CreateRoomFromForm(name.c_str(), maxuser.c_str(), lock, pass.c_str(), pass2.c_str()) < 0) return;
    if (IsWindow(dlg)) Close(dlg);
}

}  // namespace

HWND CreateDialogWindow() { return s_create; }

INT_PTR CALLBACK CreateRoomDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: {
        s_create = dlg;
        char name[64] = "";
        DefaultRoomName(name, sizeof name);
        SetDlgItemTextW(dlg, IDC_CREATE_NAME, Wide(name).c_str());
        // Each opening starts unlocked with 10 members, and EnablePasswords greys the password
        // edits to match.
        SetDlgItemTextW(dlg, IDC_CREATE_MAX, L"10");
        CheckDlgButton(dlg, IDC_CREATE_LOCK, BST_UNCHECKED);
        EnablePasswords(dlg);
        SetFocus(GetDlgItem(dlg, IDC_CREATE_NAME));
        return FALSE;  // the focus is set
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_CREATE_LOCK:
            EnablePasswords(dlg);
            return TRUE;
        case IDOK:
            OnOk(dlg);
            return TRUE;
        case IDCANCEL:
            Close(dlg);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        Close(dlg);
        return TRUE;
    }
    return FALSE;
}

// Passes the address of s_create so ShowModelessOnce can see whether the dialog is already open.
void OpenCreateDialog() { ShowModelessOnce(&s_create, IDD_ROOM_CREATE, CreateRoomDlgProc, IDC_CREATE_NAME); }

}  // namespace ui
