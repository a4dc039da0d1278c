// Commands for the room windows' tests under Wine, next to quorvin_driver:
// keys typed into a control, and the rows of a list view.
//
//   key TITLE ID VK        posts a key press (down, its character, up) to
//                          control ID of the visible window TITLE
//   rows TITLE ID          prints the number of rows of list view ID
//   pick TITLE ID          selects the first row of list view ID (Home key)
//   rclick TITLE ID        posts a right-button click to control ID
//   escape TITLE 0         types Escape (closes an open popup menu)
//   selected TITLE ID      prints the index of the selected row of list view
//                          ID (-1 when none)
//   menu TITLE 0 [MS]      waits for an open popup menu (the menu window
//                          class #32768) and prints its items, one a line:
//                          "grayed" or "enabled", a tab, the item text
//                          ("-" for a separator); exit code 1 when no menu
//                          opens or its items cannot be read
//
// Texts on the command line are UTF-8 (Wine converts them); exit code 0 on
// success.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Search {
    std::wstring title;
    HWND found;
};

BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp) {
    Search* s = reinterpret_cast<Search*>(lp);
    if (!IsWindowVisible(hwnd)) return TRUE;
    wchar_t buf[512] = L"";
    SendMessageTimeoutW(hwnd, WM_GETTEXT, ARRAYSIZE(buf), reinterpret_cast<LPARAM>(buf), SMTO_BLOCK, 5000,
                        nullptr);
    buf[ARRAYSIZE(buf) - 1] = 0;
    if (s->title != buf) return TRUE;
    s->found = hwnd;
    return FALSE;
}

HWND Find(const std::wstring& title) {
    Search s{title, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

int Fail(const char* why) {
    fprintf(stderr, "rooms_driver: %s\n", why);
    return 1;
}

}  // namespace

int main() {
    // The wide command line, split by the shell's own rules.
    using SplitFn = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    SplitFn split = shell ? reinterpret_cast<SplitFn>(
                                reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW")))
                          : nullptr;
    if (!split) return Fail("no CommandLineToArgvW");
    int argc = 0;
    wchar_t** argv = split(GetCommandLineW(), &argc);
    if (!argv) return Fail("no command line");
    if (argc < 4) return Fail("usage: rooms_driver COMMAND TITLE ID [ARGS]");
    std::wstring cmd = argv[1];
    HWND top = Find(argv[2]);
    if (!top) return Fail("no such window");
    HWND ctl = _wtoi(argv[3]) ? GetDlgItem(top, _wtoi(argv[3])) : top;
    if (!ctl) return Fail("no such control");

    if (cmd == L"key") {
        if (argc < 5) return Fail("key TITLE ID VK");
        UINT vk = static_cast<UINT>(_wtoi(argv[4]));
        UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
        LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
        LPARAM up = down | (1L << 30) | (1L << 31);
        PostMessageW(ctl, WM_KEYDOWN, vk, down);
        WCHAR ch = static_cast<WCHAR>(MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR));
        if (ch) PostMessageW(ctl, WM_CHAR, ch, down);
        PostMessageW(ctl, WM_KEYUP, vk, up);
        return 0;
    }
    if (cmd == L"escape") {
        INPUT in[2];
        ZeroMemory(in, sizeof in);
        in[0].type = in[1].type = INPUT_KEYBOARD;
        in[0].ki.wVk = in[1].ki.wVk = VK_ESCAPE;
        in[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SetForegroundWindow(top);
        return SendInput(2, in, sizeof in[0]) == 2 ? 0 : Fail("SendInput failed");
    }
    if (cmd == L"rclick") {
        LPARAM at = MAKELPARAM(20, 10);
        PostMessageW(ctl, WM_RBUTTONDOWN, MK_RBUTTON, at);
        PostMessageW(ctl, WM_RBUTTONUP, 0, at);
        return 0;
    }
    if (cmd == L"rows") {
        DWORD_PTR n = 0;
        SendMessageTimeoutW(ctl, LVM_GETITEMCOUNT, 0, 0, SMTO_BLOCK, 5000, &n);
        printf("%d\n", static_cast<int>(n));
        return 0;
    }
    if (cmd == L"selected") {
        DWORD_PTR n = 0;
        SendMessageTimeoutW(ctl, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED, SMTO_BLOCK, 5000,
                            &n);
        printf("%d\n", static_cast<int>(static_cast<LRESULT>(n)));
        return 0;
    }
    if (cmd == L"menu") {
        DWORD ms = argc > 4 ? static_cast<DWORD>(_wtoi(argv[4])) : 5000;
        DWORD start = GetTickCount();
        HWND popup = nullptr;
        for (;;) {
            popup = FindWindowW(L"#32768", nullptr);
            if (popup && IsWindowVisible(popup)) break;
            if (GetTickCount() - start > ms) return Fail("no popup menu");
            Sleep(100);
        }
        DWORD_PTR h = 0;
        SendMessageTimeoutW(popup, MN_GETHMENU, 0, 0, SMTO_BLOCK, 5000, &h);
        HMENU menu = reinterpret_cast<HMENU>(h);
        int n = menu ? GetMenuItemCount(menu) : -1;
        if (n < 0) return Fail("the popup menu's items cannot be read");
        for (int i = 0; i < n; ++i) {
            UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
            if (state == static_cast<UINT>(-1)) return Fail("the popup menu's items cannot be read");
            wchar_t text[256] = L"";
            if (!(state & MF_SEPARATOR)) GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
            std::wstring line = std::wstring((state & (MF_GRAYED | MF_DISABLED)) ? L"grayed" : L"enabled") + L"\t" +
                                ((state & MF_SEPARATOR) ? std::wstring(L"-") : std::wstring(text));
            int len = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
            std::string out(static_cast<size_t>(len > 0 ? len : 1), '\0');
            WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &out[0], len, nullptr, nullptr);
            printf("%s\n", out.c_str());
        }
        return 0;
    }
    if (cmd == L"pick") {
        UINT scan = MapVirtualKeyW(VK_HOME, MAPVK_VK_TO_VSC);
        PostMessageW(ctl, WM_KEYDOWN, VK_HOME, 1 | (static_cast<LPARAM>(scan) << 16));
        PostMessageW(ctl, WM_KEYUP, VK_HOME, 1 | (static_cast<LPARAM>(scan) << 16) | (1L << 30) | (1L << 31));
        return 0;
    }
    return Fail("unknown command");
}
