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
//                          ("-" for a separator), read inside the menu's
//                          process by menu_hook.dll; exit code 1 when no
//                          menu opens or its items cannot be read
//   nomenu TITLE 0 [MS]    waits until no popup menu is open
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
        // The items are read inside the menu's own process by the hook in
        // menu_hook.dll (next to this program): see tests/win32/hook.
        DWORD ms = argc > 4 ? static_cast<DWORD>(_wtoi(argv[4])) : 5000;
        DWORD start = GetTickCount();
        HWND popup = nullptr;
        for (;;) {
            popup = FindWindowW(L"#32768", nullptr);
            if (popup && IsWindowVisible(popup)) break;
            if (GetTickCount() - start > ms) return Fail("no popup menu");
            Sleep(100);
        }
        const DWORD chars = 16384;
        HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, chars * sizeof(wchar_t),
                                        L"QuorvinTestMenuDumpText");
        wchar_t* text = map ? static_cast<wchar_t*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
        if (!text) return Fail("no shared memory");
        text[0] = 0;
        wchar_t path[MAX_PATH];
        DWORD len = GetModuleFileNameW(nullptr, path, MAX_PATH);
        while (len > 0 && path[len - 1] != L'\\' && path[len - 1] != L'/') --len;
        path[len] = 0;
        std::wstring dll = std::wstring(path) + L"menu_hook.dll";
        HMODULE lib = LoadLibraryW(dll.c_str());
        HOOKPROC proc = lib ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(lib, "MenuHookProc")))
                            : nullptr;
        if (!proc) return Fail("menu_hook.dll missing");
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, proc, lib, GetWindowThreadProcessId(popup, nullptr));
        if (!hook) return Fail("SetWindowsHookEx failed");
        SendMessageTimeoutW(popup, RegisterWindowMessageW(L"QuorvinTestMenuDump"), 0, 0, SMTO_BLOCK, 5000, nullptr);
        UnhookWindowsHookEx(hook);
        text[chars - 1] = 0;
        std::wstring items = text;
        UnmapViewOfFile(text);
        CloseHandle(map);
        if (items.empty() || items == L"?\n") return Fail("the popup menu's items cannot be read");
        int n = WideCharToMultiByte(CP_UTF8, 0, items.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, items.c_str(), -1, &out[0], n, nullptr, nullptr);
        fputs(out.c_str(), stdout);
        return 0;
    }
    if (cmd == L"nomenu") {
        DWORD ms = argc > 4 ? static_cast<DWORD>(_wtoi(argv[4])) : 5000;
        DWORD start = GetTickCount();
        for (;;) {
            HWND popup = FindWindowW(L"#32768", nullptr);
            if (!popup || !IsWindowVisible(popup)) return 0;
            if (GetTickCount() - start > ms) return Fail("a popup menu stays open");
            Sleep(100);
        }
    }
    if (cmd == L"pick") {
        UINT scan = MapVirtualKeyW(VK_HOME, MAPVK_VK_TO_VSC);
        PostMessageW(ctl, WM_KEYDOWN, VK_HOME, 1 | (static_cast<LPARAM>(scan) << 16));
        PostMessageW(ctl, WM_KEYUP, VK_HOME, 1 | (static_cast<LPARAM>(scan) << 16) | (1L << 30) | (1L << 31));
        return 0;
    }
    return Fail("unknown command");
}
