// A hook library for rooms_driver's "menu" and "balloon" commands. A menu
// belongs to the process that made it: another process cannot read its items
// (Wine refuses the handle outright), and a tray balloon is a tool tip of the
// shell's process whose text only that process can ask for. rooms_driver
// therefore hooks the thread of the open popup menu (or of the balloon) with
// MenuHookProc from this library, which the system loads into that process,
// and sends the window a registered message. The hook, now inside the
// window's own process, reads it and writes what it read to a shared memory
// block that rooms_driver named:
//   a menu: UTF-16 text, one item a line: "grayed" or "enabled", a tab, the
//   item text ("-" for a separator); "?" alone when the menu could not be read;
//   a balloon: UTF-16 text, its title, a line break, its text.
#include <windows.h>
#include <commctrl.h>

namespace {

const wchar_t kMessage[] = L"QuorvinTestMenuDump";
const wchar_t kMapping[] = L"QuorvinTestMenuDumpText";
const wchar_t kBalloonMessage[] = L"QuorvinTestBalloonDump";
const wchar_t kBalloonMapping[] = L"QuorvinTestBalloonDumpText";
const DWORD kChars = 16384;

void Append(wchar_t* out, DWORD* at, const wchar_t* text) {
    while (*text && *at + 1 < kChars) out[(*at)++] = *text++;
    out[*at] = 0;
}

void Dump(HWND popup) {
    HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, kMapping);
    if (!map) return;
    wchar_t* out = static_cast<wchar_t*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, kChars * sizeof(wchar_t)));
    if (out) {
        DWORD at = 0;
        out[0] = 0;
        HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
        int n = menu ? GetMenuItemCount(menu) : -1;
        if (n < 0) Append(out, &at, L"?\n");
        for (int i = 0; i < n; ++i) {
            UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
            Append(out, &at, (state & (MF_GRAYED | MF_DISABLED)) ? L"grayed\t" : L"enabled\t");
            if (state & MF_SEPARATOR) {
                Append(out, &at, L"-");
            } else {
                wchar_t text[256] = L"";
                GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
                Append(out, &at, text);
            }
            Append(out, &at, L"\n");
        }
        UnmapViewOfFile(out);
    }
    CloseHandle(map);
}

// The title and the text of the balloon tool tip `tip` (its one tool).
void DumpBalloon(HWND tip) {
    HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, kBalloonMapping);
    if (!map) return;
    wchar_t* out = static_cast<wchar_t*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, kChars * sizeof(wchar_t)));
    if (out) {
        DWORD at = 0;
        out[0] = 0;
        wchar_t title[256] = L"";
        TTGETTITLE gt;
        ZeroMemory(&gt, sizeof gt);
        gt.dwSize = sizeof gt;
        gt.cch = 256;
        gt.pszTitle = title;
        SendMessageW(tip, TTM_GETTITLE, 0, reinterpret_cast<LPARAM>(&gt));
        wchar_t text[1024] = L"";
        TTTOOLINFOW ti;
        ZeroMemory(&ti, sizeof ti);
        ti.cbSize = sizeof ti;
        if (SendMessageW(tip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&ti))) {
            ti.lpszText = text;
            SendMessageW(tip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&ti));
        }
        Append(out, &at, title);
        Append(out, &at, L"\n");
        Append(out, &at, text);
        UnmapViewOfFile(out);
    }
    CloseHandle(map);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK MenuHookProc(int code, WPARAM wp, LPARAM lp) {
    static UINT message = RegisterWindowMessageW(kMessage);
    static UINT balloonMessage = RegisterWindowMessageW(kBalloonMessage);
    if (code == HC_ACTION) {
        const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lp);
        if (m && m->message == message) Dump(m->hwnd);
        if (m && m->message == balloonMessage) DumpBalloon(m->hwnd);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}
