// The tray notices of friends and messages: icon 1033 with the balloon of a
// new message while the mailbox window is hidden, icon 1036 with the balloon
// of a friend on line, and what a click on them does. Each icon is removed
// before it is added again, so a burst of messages or friends leaves one
// icon whose balloon the latest replaced.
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
    if (AddTrayIcon(g_main, TRAY_FRIEND, L"Quorvin", L"Quorvin", text.c_str(), 5000))
        s_friendFailTold = false;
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
        if (event == WM_LBUTTONUP || event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONUSERCLICK)
            RemoveTrayIcon(main, TRAY_FRIEND);
        return true;
    }
    return false;
}

}  // namespace ui
