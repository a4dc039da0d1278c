// The about dialog (dialog 104): version, author and the acknowledgements,
// with clickable web addresses.
#include "ui.h"  // windows.h first

#include <richedit.h>
#include <shellapi.h>

#include <string>

#include "resource.h"
#include "base/constants.h"
#include "text.h"

namespace ui {

// Builds the dialog's text with "\n" breaks, which the caller turns into "\r\n"; the web addresses
// in it become links through the control's URL detection.
static std::wstring AboutText() {
    std::wstring t = Wide(QUORVIN_VERSION_TITLE);
    t += L"\n";
    t += L"\n作者：Quorvin開発チーム\n";
    t += L"サーバー不要のグループチャットです。\n\n";
    t += L"このソフトはフリーウェアです。\n";
    t += L"自由に楽しくお使いください。\n\n";
    t += L"This product includes software developed by the OpenSSL Project for use in the "
         L"OpenSSL Toolkit. (http://www.openssl.org/)\n";
    t += L"This product includes cryptographic software written by Eric Young (eay@cryptsoft.com)\n";
    t += L"This product includes software written by Tim Hudson (tjh@cryptsoft.com)\n";
    return t;
}

// Reads the clicked link's text from the rich edit and opens it with the shell, retrying through
// the browser when the shell fails.
static void OpenLink(HWND dlg, const ENLINK* link) {
    HWND edit = GetDlgItem(dlg, IDC_ABOUT_TEXT);
    LONG len = link->chrg.cpMax - link->chrg.cpMin;
    // Empty ranges and ranges over 2048 characters are ignored.
    if (len <= 0 || len > 2048) return;
    // One extra character holds the terminator that EM_GETTEXTRANGE writes; the resize below drops
    // the unused rest.
    std::wstring url(static_cast<size_t>(len) + 1, L'\0');
    TEXTRANGEW range;
    range.chrg = link->chrg;
    range.lpstrText = &url[0];
    SendMessageW(edit, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
    url.resize(wcslen(url.c_str()));
    HINSTANCE r = ShellExecuteW(dlg, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW returns a value of 32 or less on failure.
    if (reinterpret_cast<INT_PTR>(r) <= 32)
        ShellExecuteW(dlg, L"Open", L"IExplore", url.c_str(), nullptr, SW_SHOWNORMAL);
    // Collapses the selection to the link's start, so the link is not left highlighted.
    SendMessageW(edit, EM_SETSEL, link->chrg.cpMin, link->chrg.cpMin);
}

static void CloseAbout(HWND dlg) {
    RemoveModeless(dlg);
    // Clears g_about only when it refers to this dialog.
    if (g_about == dlg) g_about = nullptr;
    DestroyWindow(dlg);
}

INT_PTR CALLBACK AboutDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        SetDialogIcons(dlg);
        HWND edit = GetDlgItem(dlg, IDC_ABOUT_TEXT);
        SendMessageW(edit, EM_AUTOURLDETECT, TRUE, 0);
        SendMessageW(edit, EM_SETEVENTMASK, 0, ENM_LINK);
        SetWindowTextW(edit, CrLf(AboutText()).c_str());
        SetFocus(GetDlgItem(dlg, IDCANCEL));
        // FALSE keeps the focus set above, instead of the dialog manager's default.
        return FALSE;
    }
    case WM_NOTIFY: {
        const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lp);
        if (hdr->idFrom == IDC_ABOUT_TEXT && hdr->code == EN_LINK) {
            const ENLINK* link = reinterpret_cast<const ENLINK*>(lp);
            // EN_LINK also arrives for mouse moves and presses; only the button release opens the
            // link.
            if (link->msg == WM_LBUTTONUP) OpenLink(dlg, link);
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) CloseAbout(dlg);
        return TRUE;
    case WM_CLOSE:
        CloseAbout(dlg);
        return TRUE;
    }
    return FALSE;
}

}  // namespace ui
