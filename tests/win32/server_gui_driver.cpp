// Drives the QuorvinServer dialog from outside for the GUI tests, through
// window messages only (no screen coordinates).
//
//   server_gui_driver wait [SECONDS]      wait until the dialog exists
//   server_gui_driver set ID TEXT         WM_SETTEXT to control ID (ASCII)
//   server_gui_driver click ID            BM_CLICK on button ID
//   server_gui_driver rows                number of list-view rows
//   server_gui_driver text ID             the text of control ID (WM_GETTEXT, as UTF-8)
//   server_gui_driver enabled ID          1 when control ID is enabled
//   server_gui_driver close               WM_CLOSE to the dialog
//   server_gui_driver minimise            WM_SYSCOMMAND SC_MINIMIZE to the dialog
//   server_gui_driver tray-left           the tray icon's left click (message 1026)
//   server_gui_driver visible             1 when the dialog is visible
//   server_gui_driver windows             the top-level windows of the dialog's
//                                         process, a line each: shown or
//                                         hidden, class, title (for a failure's
//                                         report)
//   server_gui_driver box confirm         text of the message box titled "確認",
//                                         which is then closed
// Prints the result on standard output; exit status 1 when the dialog or the
// control is missing.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND Dialog() { return FindWindowW(nullptr, L"Quorvin Server ver1.0"); }

std::string Utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    s.resize(strlen(s.c_str()));
    return s;
}

BOOL CALLBACK PrintWindow(HWND w, LPARAM process) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != (DWORD)process) return TRUE;
    wchar_t cls[128] = L"", title[256] = L"";
    GetClassNameW(w, cls, 128);
    SendMessageTimeoutW(w, WM_GETTEXT, 256, (LPARAM)title, SMTO_ABORTIFHUNG, 1000, nullptr);
    printf("%s %s \"%s\"\n", IsWindowVisible(w) ? "shown" : "hidden", Utf8(cls).c_str(),
           Utf8(title).c_str());
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string cmd = argv[1];
    if (cmd == "wait") {
        int secs = argc > 2 ? atoi(argv[2]) : 20;
        for (int i = 0; i < secs * 10; ++i) {
            HWND d = Dialog();
            if (d && IsWindowVisible(d)) return 0;
            Sleep(100);
        }
        fprintf(stderr, "dialog not found\n");
        return 1;
    }
    if (cmd == "box" && argc > 2) {
        // Titles are named by a word: arguments reach main() in the ANSI code page.
        const wchar_t* title = nullptr;
        if (strcmp(argv[2], "confirm") == 0) title = L"確認";
        if (!title) return 2;
        for (int i = 0; i < 200; ++i) {
            HWND box = FindWindowW(L"#32770", title);
            if (box) {
                wchar_t text[512] = L"";
                HWND label = GetDlgItem(box, 0xFFFF);
                if (label) SendMessageW(label, WM_GETTEXT, 512, (LPARAM)text);
                printf("%s\n", Utf8(text).c_str());
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return 0;
            }
            Sleep(100);
        }
        return 1;
    }
    HWND d = Dialog();
    if (!d) {
        fprintf(stderr, "dialog not found\n");
        return 1;
    }
    if (cmd == "close") {
        PostMessageW(d, WM_CLOSE, 0, 0);
        return 0;
    }
    if (cmd == "minimise") {
        PostMessageW(d, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        return 0;
    }
    if (cmd == "tray-left") {
        PostMessageW(d, WM_USER + 2, 1027, WM_LBUTTONUP);
        return 0;
    }
    if (cmd == "windows") {
        DWORD pid = 0;
        GetWindowThreadProcessId(d, &pid);
        EnumWindows(PrintWindow, (LPARAM)pid);
        return 0;
    }
    if (cmd == "visible") {
        printf("%d\n", IsWindowVisible(d) ? 1 : 0);
        return 0;
    }
    if (cmd == "rows") {
        HWND lv = GetDlgItem(d, 1006);
        if (!lv) return 1;
        printf("%d\n", (int)SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
        return 0;
    }
    if (argc < 3) return 2;
    HWND c = GetDlgItem(d, atoi(argv[2]));
    if (!c) {
        fprintf(stderr, "control %s not found\n", argv[2]);
        return 1;
    }
    if (cmd == "set" && argc > 3) {
        wchar_t w[256];
        MultiByteToWideChar(CP_UTF8, 0, argv[3], -1, w, 256);
        SendMessageW(c, WM_SETTEXT, 0, (LPARAM)w);
        return 0;
    }
    if (cmd == "click") {
        // The notification a click sends to the dialog: unlike BM_CLICK it
        // does not depend on mouse capture, which a loaded display may refuse.
        SendMessageW(GetParent(c), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), BN_CLICKED), (LPARAM)c);
        return 0;
    }
    if (cmd == "text") {
        wchar_t w[512] = L"";
        // WM_GETTEXT: GetWindowText would not ask another process's controls.
        SendMessageW(c, WM_GETTEXT, 512, (LPARAM)w);
        printf("%s\n", Utf8(w).c_str());
        return 0;
    }
    if (cmd == "enabled") {
        printf("%d\n", IsWindowEnabled(c) ? 1 : 0);
        return 0;
    }
    return 2;
}
