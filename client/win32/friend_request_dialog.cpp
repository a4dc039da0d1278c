// The friend request dialog (dialog 107, modeless, one at a time), opened
// from a chat window: the room's name, its members to choose from, and
// "申し込む" with its question.
#include "ui.h"  // windows.h first

#include <string>
#include <vector>

#include "messages/mailpackets.h"
#include "messages_resource.h"
#include "messages_win.h"
#include "rooms/rooms_ui.h"
#include "text.h"

namespace ui {

namespace {

// The one open request dialog, or nullptr; cleared when that dialog is destroyed, so the next
// OpenFriendRequestDialog creates a new one.
HWND s_request = nullptr;

void OnInit(HWND dlg, std::int32_t roomNo) {
    // Starts as an empty string, so the room label is empty if nothing is written into it.
    char name[64] = "";
    RoomNameOf(roomNo, name, sizeof name);
    SetDlgItemTextW(dlg, IDC_REQUEST_ROOM, Wide(name).c_str());
    HWND combo = GetDlgItem(dlg, IDC_REQUEST_MEMBER);
    for (const std::string& line : RoomMemberChooserLines(roomNo))
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
    // The first member is chosen; with no members the selection fails and the box stays empty.
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

void Request(HWND dlg) {
    HWND combo = GetDlgItem(dlg, IDC_REQUEST_MEMBER);
    // The combo's current text, so the request goes to exactly what the box shows; the buffer has
    // room for the terminator.
    int n = GetWindowTextLengthW(combo);
    std::vector<wchar_t> buf(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(combo, buf.data(), n + 1);
    std::wstring line = buf.data();
    std::wstring q = line + L" にフレンド登録を申し込みますか？";
    if (Box(q.c_str(), L"確認", MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) != IDYES) return;
    // The dialog closes only when the request was sent; otherwise it stays open to try again.
    if (SendFriendRequest(Sjis(line).c_str())) DestroyWindow(dlg);
}

INT_PTR CALLBACK RequestDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        // lp carries the room number given to CreateDialogParamW.
        OnInit(dlg, static_cast<std::int32_t>(lp));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            Request(dlg);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            DestroyWindow(dlg);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        DestroyWindow(dlg);
        return TRUE;
    case WM_DESTROY:
        RemoveModeless(dlg);
        // Only clears the slot if it still holds this dialog.
        if (s_request == dlg) s_request = nullptr;
        return FALSE;
    }
    return FALSE;
}

}  // namespace

void OpenFriendRequestDialog(std::int32_t roomNo) {
    // When a dialog is already open it is reused as it is: a later call's roomNo is not applied,
    // the dialog is only brought forward.
    if (!s_request) {
        s_request = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_FRIEND_REQUEST), nullptr, RequestDlgProc,
                                       static_cast<LPARAM>(roomNo));
        // On failure the slot stays null and nothing is shown.
        if (!s_request) return;
        AddModeless(s_request);
        SetDialogIcons(s_request);
    }
    ShowWindow(s_request, SW_SHOW);
    SetForegroundWindow(s_request);
    SetFocus(GetDlgItem(s_request, IDC_REQUEST_MEMBER));
}

}  // namespace ui
