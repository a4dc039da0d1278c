// The tray notices of friends and messages: icon 1033 with the balloon of a
// new message while the mailbox window is hidden, icon 1036 with the balloon
// of a friend on line, and what a click on them does. Each icon is removed
// before it is added again, so a burst of messages or friends leaves one
// icon whose balloon the latest replaced. The friend icon goes when its
// balloon is clicked or times out, and after the balloon's length in any case.
#include "ui.h"  // windows.h first

#include <shellapi.h>

#include <string>

#include "messages_win.h"
#include "resource.h"
#include "text.h"

namespace ui {

namespace {

// A failed Shell_NotifyIcon is told once, not once per message of a burst;
// after an icon was added again it would be told again.
bool s_messageFailTold = false;
bool s_friendFailTold = false;

void TellFailure(bool* told, const wchar_t* text) {
    if (*told) return;
    *told = true;
    Box(text, L"エラー", MB_ICONWARNING);
}

// The friend balloon's length; the icon goes with the balloon, also when the
// shell never says that the balloon timed out.
const UINT kFriendBalloonMs = 5000;
const UINT_PTR kFriendIconTimer = TRAY_FRIEND;

void CALLBACK FriendIconTimeUp(HWND main, UINT, UINT_PTR id, DWORD) {
    KillTimer(main, id);
    RemoveTrayIcon(main, TRAY_FRIEND);
}

}  // namespace

void ShowMessageBalloon() {
    if (!g_main) return;
    if (AddTrayIcon(g_main, TRAY_MESSAGE, L"メッセージが届いています。", L"[Quorvin] メッセージが届きました",
                    L"受信ボックスを開いてください。", 10000))
        s_messageFailTold = false;
    else
        TellFailure(&s_messageFailTold, L"エラー発生：Shell_NotifyIcon()1が失敗しました。");
}

void MessageArrivedWin() {
    RefreshInbox();
    if (g_mailbox && !IsWindowVisible(g_mailbox)) ShowMessageBalloon();
}

void FriendOnlineWin(const char* name) {
    if (!g_main) return;
    std::wstring text = Wide(name ? name : "") + L"がインしました。";
    if (AddTrayIcon(g_main, TRAY_FRIEND, L"Quorvin", L"Quorvin", text.c_str(), kFriendBalloonMs)) {
        s_friendFailTold = false;
        SetTimer(g_main, kFriendIconTimer, kFriendBalloonMs, FriendIconTimeUp);
    }
    else
        TellFailure(&s_friendFailTold, L"エラー発生：Shell_NotifyIcon()2が失敗しました。");
}

bool MessageTrayEvent(HWND main, UINT id, UINT event) {
    if (id == TRAY_MESSAGE) {
        if (event == WM_LBUTTONUP || event == NIN_BALLOONUSERCLICK) {
            SendMessageW(main, WM_COMMAND, MAKEWPARAM(IDC_MAIN_MESBOX, 0), 0);
            RemoveTrayIcon(main, TRAY_MESSAGE);
        }
        return true;
    }
    if (id == TRAY_FRIEND) {
        if (event == WM_LBUTTONUP || event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONUSERCLICK) {
            KillTimer(main, kFriendIconTimer);
            RemoveTrayIcon(main, TRAY_FRIEND);
        }
        return true;
    }
    return false;
}

}  // namespace ui
