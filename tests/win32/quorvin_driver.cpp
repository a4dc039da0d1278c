// A small driver for the GUI tests under Wine: finds top-level windows by
// title, reads and writes control texts, presses buttons, sends commands and
// answers message boxes. Texts on the command line and on the output are
// UTF-8 (Wine converts the command line); exit code 0 on success.
//
//   wait TITLE [MS]              a visible window TITLE appears (prints its handle)
//   gone TITLE [MS]              no visible window TITLE is left
//   visible TITLE                exit 0 when a visible window TITLE exists
//   count TITLE                  prints the number of visible windows TITLE
//   gettext TITLE ID             prints the text of control ID (0: the window)
//   settext TITLE ID TEXT        sets the text of control ID
//   click TITLE ID               presses button ID (posted BM_CLICK)
//   checked TITLE ID             prints 1 or 0
//   command TITLE ID             posts WM_COMMAND ID (menu commands, buttons)
//   close TITLE                  the system close (WM_SYSCOMMAND SC_CLOSE)
//   minimize TITLE               the system minimise (WM_SYSCOMMAND SC_MINIMIZE)
//   post TITLE MSG WPARAM LPARAM posts a window message (decimal numbers)
//   alpha TITLE                  prints the constant alpha of a layered window
//                                (255 when it is not layered)
//   topmost TITLE                prints 1 when the window is always on top
//   trayicons -                  prints the number of icons in Wine's own tray
//                                (the visible child windows of "Wine System Tray")
//   resize TITLE W H             gives the window the outer size W x H pixels
//   labelfit TITLE FACE POINTS   for every visible label, button, check box and
//                                group box of the window (its panes too):
//                                whether its text fits its rectangle when drawn
//                                in font FACE of POINTS points at the screen's
//                                resolution (word breaks where the control
//                                breaks lines; a button's frame, a check box's
//                                box kept free). One line per control that does
//                                not fit; exit code 1 when there is one
// The commands that act on a window also find it while it is hidden.
//   msgbox TITLE BUTTON [MS]     waits for a message box TITLE, prints its text,
//                                presses BUTTON (1 OK, 2 Cancel, 6 Yes, 7 No)
//   msgboxkey TITLE VK [MS]      waits for a message box TITLE, prints its text,
//                                then types key VK (13 Enter) into it as a user
//                                would: to the control that has the focus
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> Args() {
    // The command line split as the C runtime does (quotes, backslashes).
    std::vector<std::wstring> out;
    const wchar_t* p = GetCommandLineW();
    while (*p) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        std::wstring arg;
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            size_t slashes = 0;
            while (*p == L'\\') {
                ++slashes;
                ++p;
            }
            if (*p == L'"') {
                arg.append(slashes / 2, L'\\');
                if (slashes % 2) {
                    arg += L'"';
                } else if (quoted && p[1] == L'"') {
                    arg += L'"';
                    ++p;
                } else {
                    quoted = !quoted;
                }
                ++p;
            } else {
                arg.append(slashes, L'\\');
                if (*p && (quoted || (*p != L' ' && *p != L'\t'))) arg += *p++;
            }
        }
        out.push_back(arg);
    }
    return out;
}

void Print(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &s[0], n, nullptr,
                            nullptr);
    fwrite(s.data(), 1, s.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::wstring TextOf(HWND hwnd) {
    // The whole text, however long (a log or the debug view grows).
    DWORD_PTR len = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 5000, &len);
    std::vector<wchar_t> buf(static_cast<size_t>(len) + 8192, L'\0');
    // WM_GETTEXT crosses processes; GetWindowText would not read other
    // processes' controls.
    SendMessageTimeoutW(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_BLOCK,
                        5000, nullptr);
    buf.back() = 0;
    return buf.data();
}

struct Search {
    std::wstring title;
    bool dialogOnly;
    bool hiddenToo;
    HWND found;
    int count;
    bool all;
};

BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp) {
    Search* s = reinterpret_cast<Search*>(lp);
    if (!s->hiddenToo && !IsWindowVisible(hwnd)) return TRUE;
    if (s->dialogOnly) {
        wchar_t cls[64];
        GetClassNameW(hwnd, cls, ARRAYSIZE(cls));
        if (lstrcmpW(cls, L"#32770") != 0) return TRUE;
    }
    if (TextOf(hwnd) != s->title) return TRUE;
    s->found = hwnd;
    ++s->count;
    return s->all ? TRUE : FALSE;
}

HWND Find(const std::wstring& title, bool dialogOnly = false, bool hiddenToo = false) {
    Search s{title, dialogOnly, false, nullptr, 0, false};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&s));
    if (!s.found && hiddenToo) {
        s.hiddenToo = true;
        EnumWindows(FindProc, reinterpret_cast<LPARAM>(&s));
    }
    return s.found;
}

HWND WaitFor(const std::wstring& title, DWORD ms, bool dialogOnly = false) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND h = Find(title, dialogOnly);
        if (h) return h;
        if (GetTickCount() - start > ms) return nullptr;
        Sleep(100);
    }
}

BOOL CALLBACK StaticTextProc(HWND hwnd, LPARAM lp) {
    wchar_t cls[64];
    GetClassNameW(hwnd, cls, ARRAYSIZE(cls));
    if (lstrcmpiW(cls, L"Static") == 0) {
        std::wstring t = TextOf(hwnd);
        if (!t.empty()) {
            std::wstring* out = reinterpret_cast<std::wstring*>(lp);
            if (!out->empty()) *out += L"\n";
            *out += t;
        }
    }
    return TRUE;
}

int Fail(const std::wstring& why) {
    fputs("quorvin_driver: ", stderr);
    fflush(stderr);
    int n = WideCharToMultiByte(CP_UTF8, 0, why.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, why.c_str(), -1, &s[0], n, nullptr, nullptr);
    fprintf(stderr, "%s\n", s.c_str());
    return 1;
}

// What labelfit measures with, and what it found.
struct LabelFit {
    HDC dc;
    int checked;
    std::vector<std::wstring> cut;
};

BOOL CALLBACK LabelFitProc(HWND hwnd, LPARAM lp) {
    LabelFit* f = reinterpret_cast<LabelFit*>(lp);
    if (!IsWindowVisible(hwnd)) return TRUE;
    wchar_t cls[64];
    GetClassNameW(hwnd, cls, ARRAYSIZE(cls));
    LONG style = static_cast<LONG>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    bool isStatic = lstrcmpiW(cls, L"Static") == 0, isButton = lstrcmpiW(cls, L"Button") == 0;
    if (!isStatic && !isButton) return TRUE;
    std::wstring text = TextOf(hwnd);
    if (text.empty()) return TRUE;
    RECT rc;
    GetClientRect(hwnd, &rc);
    int width = rc.right, height = rc.bottom;
    UINT format = DT_CALCRECT | DT_NOPREFIX;
    int spare = 0;
    if (isStatic) {
        int type = style & SS_TYPEMASK;
        if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP &&
            type != SS_SIMPLE)
            return TRUE;  // pictures, frames
        if (type != SS_LEFTNOWORDWRAP && type != SS_SIMPLE) format |= DT_WORDBREAK;
        format &= ~static_cast<UINT>(DT_NOPREFIX);
        if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    } else {
        int type = style & BS_TYPEMASK;
        int edge = GetSystemMetrics(SM_CXEDGE);
        if (type == BS_GROUPBOX) {
            spare = 8 * edge;
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                   type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
            spare = GetSystemMetrics(SM_CXMENUCHECK) + 2 * edge;
        } else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
            spare = 4 * edge + 2;
        } else {
            return TRUE;
        }
        if (style & BS_MULTILINE) format |= DT_WORDBREAK;
        format &= ~static_cast<UINT>(DT_NOPREFIX);
    }
    ++f->checked;
    RECT need = {0, 0, width - spare, 0};
    if (need.right < 1) need.right = 1;
    DrawTextW(f->dc, text.c_str(), -1, &need, format);
    if (need.right > width - spare || need.bottom > height) {
        wchar_t line[160];
        swprintf(line, ARRAYSIZE(line), L"id %d: needs %ldx%ld, has %dx%d (%d kept free): ", GetDlgCtrlID(hwnd),
                 need.right + spare, need.bottom, width, height, spare);
        f->cut.push_back(line + text);
    }
    return TRUE;
}

HWND Control(HWND top, const std::wstring& id) {
    int n = _wtoi(id.c_str());
    return n == 0 ? top : GetDlgItem(top, n);
}

}  // namespace

int main() {
    _setmode(_fileno(stdout), _O_BINARY);  // "\n" stays "\n" for the shell
    std::vector<std::wstring> a = Args();
    if (a.size() < 3) return Fail(L"usage: quorvin_driver COMMAND TITLE [ARGS]");
    const std::wstring& cmd = a[1];
    const std::wstring& title = a[2];
    DWORD defaultWait = 20000;

    if (cmd == L"wait" || cmd == L"gone") {
        DWORD ms = a.size() > 3 ? static_cast<DWORD>(_wtoi(a[3].c_str())) : defaultWait;
        if (cmd == L"wait") {
            HWND h = WaitFor(title, ms);
            if (!h) return Fail(L"no window: " + title);
            Print(std::to_wstring(reinterpret_cast<unsigned long long>(h)));
            return 0;
        }
        DWORD start = GetTickCount();
        while (Find(title)) {
            if (GetTickCount() - start > ms) return Fail(L"still there: " + title);
            Sleep(100);
        }
        return 0;
    }
    if (cmd == L"msgbox") {
        if (a.size() < 4) return Fail(L"msgbox TITLE BUTTON [MS]");
        DWORD ms = a.size() > 4 ? static_cast<DWORD>(_wtoi(a[4].c_str())) : defaultWait;
        HWND box = WaitFor(title, ms, true);
        if (!box) return Fail(L"no message box: " + title);
        Sleep(200);  // let the box finish its initialisation
        std::wstring text;
        EnumChildWindows(box, StaticTextProc, reinterpret_cast<LPARAM>(&text));
        Print(text);
        int button = _wtoi(a[3].c_str());
        HWND ctl = GetDlgItem(box, button);
        if (!ctl) return Fail(L"the message box has no such button");
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
        return 0;
    }

    if (cmd == L"msgboxkey") {
        if (a.size() < 4) return Fail(L"msgboxkey TITLE VK [MS]");
        DWORD ms = a.size() > 4 ? static_cast<DWORD>(_wtoi(a[4].c_str())) : defaultWait;
        HWND box = WaitFor(title, ms, true);
        if (!box) return Fail(L"no message box: " + title);
        Sleep(200);  // let the box finish its initialisation
        std::wstring text;
        EnumChildWindows(box, StaticTextProc, reinterpret_cast<LPARAM>(&text));
        Print(text);
        GUITHREADINFO gti;
        ZeroMemory(&gti, sizeof gti);
        gti.cbSize = sizeof gti;
        HWND target = box;
        if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gti) && gti.hwndFocus) target = gti.hwndFocus;
        UINT vk = static_cast<UINT>(_wtoi(a[3].c_str()));
        LPARAM down = 1 | (static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16);
        PostMessageW(target, WM_KEYDOWN, vk, down);
        WCHAR ch = static_cast<WCHAR>(MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR));
        if (ch) PostMessageW(target, WM_CHAR, ch, down);
        PostMessageW(target, WM_KEYUP, vk, down | (1L << 30) | (1L << 31));
        return 0;
    }

    if (cmd == L"trayicons") {
        // Without a tray of the desktop's, Wine shows one of its own: a
        // window "Wine System Tray" with a child window per icon.
        HWND tray = Find(L"Wine System Tray", false, true);
        int n = 0;
        for (HWND c = tray ? GetWindow(tray, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT))
            if (IsWindowVisible(c)) ++n;
        Print(std::to_wstring(n));
        return 0;
    }
    if (cmd == L"count") {
        Search s{title, false, false, nullptr, 0, true};
        EnumWindows(FindProc, reinterpret_cast<LPARAM>(&s));
        Print(std::to_wstring(s.count));
        return 0;
    }
    if (cmd == L"visible") return Find(title) ? 0 : 1;
    HWND top = Find(title, false, true);
    if (!top) return Fail(L"no window: " + title);

    if (cmd == L"close" || cmd == L"minimize") {
        PostMessageW(top, WM_SYSCOMMAND, cmd == L"close" ? SC_CLOSE : SC_MINIMIZE, 0);
        return 0;
    }
    if (cmd == L"alpha") {
        BYTE alpha = 255;
        DWORD flags = 0;
        if ((GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_LAYERED) &&
            GetLayeredWindowAttributes(top, nullptr, &alpha, &flags) && !(flags & LWA_ALPHA))
            alpha = 255;
        Print(std::to_wstring(alpha));
        return 0;
    }
    if (cmd == L"topmost") {
        Print((GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_TOPMOST) ? L"1" : L"0");
        return 0;
    }
    if (cmd == L"resize") {
        if (a.size() < 5) return Fail(L"resize TITLE W H");
        SetWindowPos(top, nullptr, 0, 0, _wtoi(a[3].c_str()), _wtoi(a[4].c_str()),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    if (cmd == L"labelfit") {
        if (a.size() < 5) return Fail(L"labelfit TITLE FACE POINTS");
        HDC dc = GetDC(nullptr);
        int height = -MulDiv(_wtoi(a[4].c_str()), GetDeviceCaps(dc, LOGPIXELSY), 72);
        HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, a[3].c_str());
        HGDIOBJ old = SelectObject(dc, font);
        LabelFit f{dc, 0, {}};
        EnumChildWindows(top, LabelFitProc, reinterpret_cast<LPARAM>(&f));
        SelectObject(dc, old);
        DeleteObject(font);
        ReleaseDC(nullptr, dc);
        for (const std::wstring& c : f.cut) Print(c);
        if (f.checked == 0) return Fail(L"no label to check in " + title);
        return f.cut.empty() ? 0 : 1;
    }
    if (cmd == L"post") {
        if (a.size() < 6) return Fail(L"post TITLE MSG WPARAM LPARAM");
        PostMessageW(top, static_cast<UINT>(_wtoi(a[3].c_str())), static_cast<WPARAM>(_wtoi(a[4].c_str())),
                     static_cast<LPARAM>(_wtoi(a[5].c_str())));
        return 0;
    }
    if (a.size() < 4) return Fail(L"missing control id");
    if (cmd == L"command") {
        PostMessageW(top, WM_COMMAND, MAKEWPARAM(_wtoi(a[3].c_str()), 0), 0);
        return 0;
    }
    HWND ctl = Control(top, a[3]);
    if (!ctl) return Fail(L"no control " + a[3]);

    if (cmd == L"gettext") {
        Print(TextOf(ctl));
        return 0;
    }
    if (cmd == L"settext") {
        std::wstring text = a.size() > 4 ? a[4] : L"";
        DWORD_PTR r = 0;
        SendMessageTimeoutW(ctl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_BLOCK, 5000, &r);
        return r ? 0 : Fail(L"WM_SETTEXT failed");
    }
    if (cmd == L"click") {
        PostMessageW(ctl, BM_CLICK, 0, 0);
        return 0;
    }
    if (cmd == L"checked") {
        DWORD_PTR r = 0;
        SendMessageTimeoutW(ctl, BM_GETCHECK, 0, 0, SMTO_BLOCK, 5000, &r);
        Print(r == BST_CHECKED ? L"1" : L"0");
        return 0;
    }
    return Fail(L"unknown command " + cmd);
}
