// The password of a locked room (dialog 113, modal): asked while entering a
// room whose host announced it locked.
#include "ui.h"  // windows.h first

#include <cstring>
#include <string>

#include "rooms_resource.h"
#include "rooms_win.h"
#include "text.h"

namespace ui {

namespace {

// Lives on AskRoomPasswordWin's stack during the modal call and is passed to the dialog as its
// init parameter. The dialog writes text only on OK.
struct PasswordAsk {
    std::int32_t roomNo;
    std::string text;
};

}  // namespace

INT_PTR CALLBACK RoomPasswordDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        // The PasswordAsk pointer is kept in DWLP_USER so that IDOK can write the text.
        SetWindowLongPtrW(dlg, DWLP_USER, lp);
        SendMessageW(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(SmallIcon()));
        SetForegroundWindow(dlg);
        SetFocus(GetDlgItem(dlg, IDC_PASSWORD_TEXT));
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            wchar_t buf[64] = L"";
            GetDlgItemTextW(dlg, IDC_PASSWORD_TEXT, buf, ARRAYSIZE(buf));
            // The text is converted and shortened by SjisCut to 14. An empty result keeps the
            // dialog open with a message.
            std::string text = SjisCut(Sjis(buf), 14);
            if (text.empty()) {
                MessageBoxW(dlg, L"パスワードが入力されていません。", L"確認", MB_OK);
                return TRUE;
            }
            reinterpret_cast<PasswordAsk*>(GetWindowLongPtrW(dlg, DWLP_USER))->text = text;
            EndDialog(dlg, IDOK);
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

bool AskRoomPasswordWin(std::int32_t roomNo, char* out, std::size_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    PasswordAsk ask{roomNo, std::string()};
    HWND owner = GetActiveWindow();
    // A hidden active window is not used as the owner; the dialog then has no owner.
    if (owner && !IsWindowVisible(owner)) owner = nullptr;
    INT_PTR r = DialogBoxParamW(g_inst, MAKEINTRESOURCEW(IDD_ROOM_PASSWORD), owner, RoomPasswordDlgProc,
                                reinterpret_cast<LPARAM>(&ask));
    // On cancel or an empty text the result is false, and out stays an empty string.
    if (r != IDOK || ask.text.empty()) return false;
    // The text is cut to size - 1 so that the terminator still fits, and memcpy copies the
    // terminator too.
    std::string text = SjisCut(ask.text, size - 1);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace ui
