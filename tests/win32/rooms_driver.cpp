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
//   cell TITLE ID ROW COL  prints the text of row ROW, column COL of list
//                          view ID (read through memory in the window's
//                          process)
//   drop TITLE 0 PATH      drops the file PATH on the window (WM_DROPFILES
//                          with a DROPFILES block written into the window's
//                          process)
//   tree TITLE ID          prints the items of tree view ID, one a line,
//                          each indented by two blanks per level (read
//                          through memory in the window's process)
//   select TITLE ID ROW    selects (and focuses) row ROW of list view ID
//   rowdblclick TITLE ID ROW  double-clicks row ROW of list view ID (left
//                          button down, up, double click, up at its place)
//   click TITLE ID [TEXT]  presses button ID (posted BM_CLICK), found in the
//                          panes too; with TEXT the one of the window's
//                          descendants with that ID that reads TEXT
//   treeclick TITLE ID TEXT right|double  right-clicks or double-clicks
//                          the item TEXT of tree view ID (the cursor is
//                          moved onto it first)
//   text TITLE ID          prints the text of control ID (found in the panes
//                          too, unlike quorvin_driver's gettext)
//   linkclick TITLE ID TEXT  clicks (left button down and up at its place)
//                          the last occurrence of TEXT in rich edit ID; the
//                          control must show it
//   colfit TITLE ID SKIP   for every column of list view ID: its width
//                          against the extent of its header and of each of
//                          its cells (the cells of column SKIP are not
//                          measured; "-" for none) as the list measures
//                          them in its font, plus 12 pixels for the margins
//                          drawn around a text; then the sum of the widths
//                          against the list's client width. One line per
//                          column ("col N width W header H widest C"), then
//                          "columns S client C"; exit code 1 when a text does
//                          not fit or the columns do not fit the list
//   items TITLE ID         prints the number of items of combo box ID
//   scrollpos TITLE ID     prints the vertical scroll position of rich edit
//                          ID, in pixels from the top of its text
//   showtext TITLE ID TEXT scrolls rich edit ID so that the last occurrence
//                          of TEXT is at its top
//   linkstate TITLE ID TEXT prints "link" when the last occurrence of TEXT
//                          in rich edit ID is marked as a link (CFE_LINK) all
//                          through, else "text"; the control's selection and
//                          scroll position are put back
//   rect TITLE ID          prints the screen rectangle of control ID as
//                          WxH+X+Y (exit code 1 when it is not visible)
//
// A control ID names a child of the window, or a control of a dialog inside
// it (the panes of a tab control).
// Texts on the command line are UTF-8 (Wine converts them); exit code 0 on
// success.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

struct ChildSearch {
    int id;
    HWND found;
};

BOOL CALLBACK ChildProc(HWND hwnd, LPARAM lp) {
    ChildSearch* s = reinterpret_cast<ChildSearch*>(lp);
    if (GetDlgCtrlID(hwnd) != s->id) return TRUE;
    s->found = hwnd;
    return FALSE;
}

// The descendant with id `id` that reads `text`.
struct TextSearch {
    int id;
    std::wstring text;
    HWND found;
};

BOOL CALLBACK TextProc(HWND hwnd, LPARAM lp) {
    TextSearch* s = reinterpret_cast<TextSearch*>(lp);
    if (GetDlgCtrlID(hwnd) != s->id) return TRUE;
    wchar_t buf[256] = L"";
    SendMessageTimeoutW(hwnd, WM_GETTEXT, ARRAYSIZE(buf), reinterpret_cast<LPARAM>(buf), SMTO_BLOCK, 5000, nullptr);
    buf[ARRAYSIZE(buf) - 1] = 0;
    if (s->text != buf) return TRUE;
    s->found = hwnd;
    return FALSE;
}

// Control `id` of `top`, or of a dialog inside it.
HWND Control(HWND top, int id) {
    if (HWND h = GetDlgItem(top, id)) return h;
    ChildSearch s{id, nullptr};
    EnumChildWindows(top, ChildProc, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// Memory in the process of a window: written, handed to a message, read back.
struct Remote {
    HANDLE process = nullptr;
    char* base = nullptr;
    explicit Remote(HWND hwnd, size_t size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process)
            base = static_cast<char*>(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    }
    ~Remote() {
        if (base) VirtualFreeEx(process, base, 0, MEM_RELEASE);
        if (process) CloseHandle(process);
    }
    bool Write(size_t at, const void* data, size_t n) {
        return WriteProcessMemory(process, base + at, data, n, nullptr) != FALSE;
    }
    bool Read(size_t at, void* data, size_t n) {
        return ReadProcessMemory(process, base + at, data, n, nullptr) != FALSE;
    }
    // Keeps the memory (the window frees it, or it lives as long as the process).
    void Leave() { base = nullptr; }
};

// The items of a tree view, depth first, with their depth.
struct TreeItem {
    HTREEITEM item;
    int depth;
    std::wstring text;
};

bool ReadTree(HWND tree, std::vector<TreeItem>* out) {
    const int chars = 512;
    Remote mem(tree, sizeof(TVITEMW) + chars * sizeof(wchar_t));
    if (!mem.base) return false;
    std::vector<std::pair<HTREEITEM, int>> stack;
    DWORD_PTR first = 0;
    SendMessageTimeoutW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0, SMTO_BLOCK, 5000, &first);
    if (first) stack.push_back({reinterpret_cast<HTREEITEM>(first), 0});
    while (!stack.empty()) {
        HTREEITEM item = stack.back().first;
        int depth = stack.back().second;
        stack.pop_back();
        TVITEMW it;
        ZeroMemory(&it, sizeof it);
        it.mask = TVIF_TEXT;
        it.hItem = item;
        it.pszText = reinterpret_cast<wchar_t*>(mem.base + sizeof(TVITEMW));
        it.cchTextMax = chars;
        wchar_t empty = 0;
        if (!mem.Write(0, &it, sizeof it) || !mem.Write(sizeof it, &empty, sizeof empty)) return false;
        SendMessageTimeoutW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(mem.base), SMTO_BLOCK, 5000, nullptr);
        std::wstring text(chars, L'\0');
        if (!mem.Read(sizeof it, &text[0], chars * sizeof(wchar_t))) return false;
        text.resize(wcsnlen(text.c_str(), chars - 1));
        out->push_back({item, depth, text});
        DWORD_PTR next = 0, child = 0;
        SendMessageTimeoutW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item), SMTO_BLOCK, 5000, &next);
        SendMessageTimeoutW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item), SMTO_BLOCK, 5000, &child);
        if (next) stack.push_back({reinterpret_cast<HTREEITEM>(next), depth});
        if (child) stack.push_back({reinterpret_cast<HTREEITEM>(child), depth + 1});
    }
    return true;
}

void PrintUtf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    printf("%s\n", out.c_str());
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
    HWND ctl = _wtoi(argv[3]) ? Control(top, _wtoi(argv[3])) : top;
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
    if (cmd == L"items") {
        DWORD_PTR n = 0;
        SendMessageTimeoutW(ctl, CB_GETCOUNT, 0, 0, SMTO_BLOCK, 5000, &n);
        printf("%d\n", static_cast<int>(static_cast<LRESULT>(n)));
        return 0;
    }
    if (cmd == L"scrollpos") {
        Remote mem(ctl, sizeof(POINT));
        POINT p = {0, 0};
        if (!mem.base || !mem.Write(0, &p, sizeof p)) return Fail("no memory in the window's process");
        SendMessageTimeoutW(ctl, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(mem.base), SMTO_BLOCK, 5000, nullptr);
        if (!mem.Read(0, &p, sizeof p)) return Fail("cannot read the position");
        printf("%ld\n", p.y);
        return 0;
    }
    if (cmd == L"showtext" || cmd == L"linkstate") {
        if (argc < 5) return Fail("showtext|linkstate TITLE ID TEXT");
        DWORD_PTR len = 0;
        SendMessageTimeoutW(ctl, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 5000, &len);
        std::wstring all(static_cast<size_t>(len) + 1, L'\0');
        SendMessageTimeoutW(ctl, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(&all[0]), SMTO_BLOCK, 5000, nullptr);
        all.resize(wcsnlen(all.c_str(), all.size()));
        std::wstring text;  // line breaks as the control counts them: one character
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == L'\r' && i + 1 < all.size() && all[i + 1] == L'\n') continue;
            text += all[i];
        }
        size_t at = text.rfind(argv[4]);
        if (at == std::wstring::npos) return Fail("no such text in the control");
        if (cmd == L"showtext") {
            Remote mem(ctl, sizeof(POINT));
            POINT p = {0, 0};
            if (!mem.base || !mem.Write(0, &p, sizeof p)) return Fail("no memory in the window's process");
            SendMessageTimeoutW(ctl, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(mem.base), SMTO_BLOCK, 5000, nullptr);
            if (!mem.Read(0, &p, sizeof p)) return Fail("cannot read the position");
            DWORD_PTR pos = 0;
            SendMessageTimeoutW(ctl, EM_POSFROMCHAR, static_cast<WPARAM>(at), 0, SMTO_BLOCK, 5000, &pos);
            p.y += static_cast<short>(HIWORD(pos)) - 2;
            if (p.y < 0) p.y = 0;
            if (!mem.Write(0, &p, sizeof p)) return Fail("cannot write the position");
            SendMessageTimeoutW(ctl, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(mem.base), SMTO_BLOCK, 5000, nullptr);
            return 0;
        }
        struct Block {
            CHARRANGE old;
            CHARRANGE want;
            POINT scroll;
            CHARFORMAT2W cf;
        };
        Remote mem(ctl, sizeof(Block));
        if (!mem.base) return Fail("no memory in the window's process");
        Block b;
        ZeroMemory(&b, sizeof b);
        b.want.cpMin = static_cast<LONG>(at);
        b.want.cpMax = static_cast<LONG>(at + wcslen(argv[4]));
        b.cf.cbSize = sizeof b.cf;
        if (!mem.Write(0, &b, sizeof b)) return Fail("cannot write the request");
        auto field = [&](size_t off) { return reinterpret_cast<LPARAM>(mem.base + off); };
        SendMessageTimeoutW(ctl, EM_EXGETSEL, 0, field(offsetof(Block, old)), SMTO_BLOCK, 5000, nullptr);
        SendMessageTimeoutW(ctl, EM_GETSCROLLPOS, 0, field(offsetof(Block, scroll)), SMTO_BLOCK, 5000, nullptr);
        SendMessageTimeoutW(ctl, EM_EXSETSEL, 0, field(offsetof(Block, want)), SMTO_BLOCK, 5000, nullptr);
        SendMessageTimeoutW(ctl, EM_GETCHARFORMAT, SCF_SELECTION, field(offsetof(Block, cf)), SMTO_BLOCK, 5000,
                            nullptr);
        SendMessageTimeoutW(ctl, EM_EXSETSEL, 0, field(offsetof(Block, old)), SMTO_BLOCK, 5000, nullptr);
        SendMessageTimeoutW(ctl, EM_SETSCROLLPOS, 0, field(offsetof(Block, scroll)), SMTO_BLOCK, 5000, nullptr);
        if (!mem.Read(0, &b, sizeof b)) return Fail("cannot read the answer");
        // The mask says the effect is the same all through the selection.
        bool link = (b.cf.dwMask & CFM_LINK) && (b.cf.dwEffects & CFE_LINK);
        printf("%s\n", link ? "link" : "text");
        return 0;
    }
    if (cmd == L"rect") {
        if (!IsWindowVisible(ctl)) return Fail("the control is not visible");
        RECT r;
        GetWindowRect(ctl, &r);
        printf("%ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
        return 0;
    }
    if (cmd == L"colfit") {
        if (argc < 5) return Fail("colfit TITLE ID SKIP");
        const int skip = argv[4][0] == L'-' ? -1 : _wtoi(argv[4]);
        const int chars = 1024;
        Remote mem(ctl, sizeof(LVCOLUMNW) + sizeof(LVITEMW) + chars * sizeof(wchar_t));
        if (!mem.base) return Fail("no memory in the window's process");
        const size_t textAt = sizeof(LVCOLUMNW) + sizeof(LVITEMW);
        auto send = [&](UINT msg, WPARAM wp, LPARAM lp) {
            DWORD_PTR r = 0;
            SendMessageTimeoutW(ctl, msg, wp, lp, SMTO_BLOCK, 5000, &r);
            return static_cast<LRESULT>(r);
        };
        // The extent of the text now in the remote buffer, as the list measures it.
        auto extent = [&]() {
            return static_cast<int>(send(LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(mem.base + textAt)));
        };
        wchar_t empty = 0;
        HWND header = reinterpret_cast<HWND>(send(LVM_GETHEADER, 0, 0));
        DWORD_PTR columns = 0;
        SendMessageTimeoutW(header, HDM_GETITEMCOUNT, 0, 0, SMTO_BLOCK, 5000, &columns);
        int rows = static_cast<int>(send(LVM_GETITEMCOUNT, 0, 0));
        const int margin = 12;
        bool ok = columns > 0;
        int total = 0;
        for (int c = 0; c < static_cast<int>(columns); ++c) {
            LVCOLUMNW col;
            ZeroMemory(&col, sizeof col);
            col.mask = LVCF_TEXT;
            col.pszText = reinterpret_cast<wchar_t*>(mem.base + textAt);
            col.cchTextMax = chars;
            if (!mem.Write(0, &col, sizeof col) || !mem.Write(textAt, &empty, sizeof empty))
                return Fail("cannot write the request");
            send(LVM_GETCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(mem.base));
            int headerExtent = extent();
            int width = static_cast<int>(send(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
            int widest = 0;
            for (int r = 0; r < rows && c != skip; ++r) {
                LVITEMW it;
                ZeroMemory(&it, sizeof it);
                it.iSubItem = c;
                it.pszText = reinterpret_cast<wchar_t*>(mem.base + textAt);
                it.cchTextMax = chars;
                if (!mem.Write(sizeof(LVCOLUMNW), &it, sizeof it) || !mem.Write(textAt, &empty, sizeof empty))
                    return Fail("cannot write the request");
                send(LVM_GETITEMTEXTW, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(mem.base + sizeof(LVCOLUMNW)));
                int e = extent();
                if (e > widest) widest = e;
            }
            bool fits = width >= headerExtent + margin && width >= widest + margin;
            printf("col %d width %d header %d widest %d%s\n", c, width, headerExtent, widest, fits ? "" : " CUT");
            ok = ok && fits;
            total += width;
        }
        RECT rc;
        GetClientRect(ctl, &rc);
        printf("columns %d client %d%s\n", total, static_cast<int>(rc.right), total <= rc.right ? "" : " HIDDEN");
        return ok && total <= rc.right ? 0 : 1;
    }
    if (cmd == L"cell") {
        if (argc < 6) return Fail("cell TITLE ID ROW COL");
        const int chars = 1024;
        Remote mem(ctl, sizeof(LVITEMW) + chars * sizeof(wchar_t));
        if (!mem.base) return Fail("no memory in the window's process");
        LVITEMW it;
        ZeroMemory(&it, sizeof it);
        it.iSubItem = _wtoi(argv[5]);
        it.pszText = reinterpret_cast<wchar_t*>(mem.base + sizeof(LVITEMW));
        it.cchTextMax = chars;
        wchar_t empty = 0;
        if (!mem.Write(0, &it, sizeof it) || !mem.Write(sizeof it, &empty, sizeof empty))
            return Fail("cannot write the request");
        DWORD_PTR n = 0;
        SendMessageTimeoutW(ctl, LVM_GETITEMTEXTW, static_cast<WPARAM>(_wtoi(argv[4])),
                            reinterpret_cast<LPARAM>(mem.base), SMTO_BLOCK, 5000, &n);
        std::wstring text(chars, L'\0');
        if (!mem.Read(sizeof it, &text[0], chars * sizeof(wchar_t))) return Fail("cannot read the text");
        text.resize(wcsnlen(text.c_str(), chars - 1));
        PrintUtf8(text);
        return 0;
    }
    if (cmd == L"drop") {
        if (argc < 5) return Fail("drop TITLE 0 PATH");
        std::wstring path = argv[4];
        // DROPFILES, the wide path, and two terminating zeros.
        std::vector<char> block(sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t), 0);
        DROPFILES* df = reinterpret_cast<DROPFILES*>(block.data());
        df->pFiles = sizeof(DROPFILES);
        df->fWide = TRUE;
        memcpy(block.data() + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
        Remote mem(top, block.size());
        if (!mem.base || !mem.Write(0, block.data(), block.size())) return Fail("cannot write DROPFILES");
        if (!PostMessageW(top, WM_DROPFILES, reinterpret_cast<WPARAM>(mem.base), 0)) return Fail("post failed");
        mem.Leave();
        return 0;
    }
    if (cmd == L"linkclick") {
        if (argc < 5) return Fail("linkclick TITLE ID TEXT");
        DWORD_PTR len = 0;
        SendMessageTimeoutW(ctl, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 5000, &len);
        std::wstring all(static_cast<size_t>(len) + 1, L'\0');
        DWORD_PTR got = 0;
        SendMessageTimeoutW(ctl, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(&all[0]), SMTO_BLOCK, 5000, &got);
        all.resize(wcsnlen(all.c_str(), all.size()));
        // The control counts a line break as one character.
        std::wstring text;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == L'\r' && i + 1 < all.size() && all[i + 1] == L'\n') continue;
            text += all[i];
        }
        size_t at = text.rfind(argv[4]);
        if (at == std::wstring::npos) return Fail("no such text in the control");
        DWORD_PTR pos = 0;
        SendMessageTimeoutW(ctl, EM_POSFROMCHAR, static_cast<WPARAM>(at + 2), 0, SMTO_BLOCK, 5000, &pos);
        int x = static_cast<short>(LOWORD(pos)) + 2, y = static_cast<short>(HIWORD(pos)) + 4;
        RECT rc;
        GetClientRect(ctl, &rc);
        if (x < 0 || y < 0 || x >= rc.right || y >= rc.bottom) return Fail("the text is not in view");
        LPARAM at_ = MAKELPARAM(x, y);
        PostMessageW(ctl, WM_MOUSEMOVE, 0, at_);
        PostMessageW(ctl, WM_LBUTTONDOWN, MK_LBUTTON, at_);
        PostMessageW(ctl, WM_LBUTTONUP, 0, at_);
        printf("%d %d\n", x, y);
        return 0;
    }
    if (cmd == L"select") {
        if (argc < 5) return Fail("select TITLE ID ROW");
        Remote mem(ctl, sizeof(LVITEMW));
        if (!mem.base) return Fail("no memory in the window's process");
        LVITEMW it;
        ZeroMemory(&it, sizeof it);
        it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        it.state = LVIS_SELECTED | LVIS_FOCUSED;
        if (!mem.Write(0, &it, sizeof it)) return Fail("cannot write the request");
        DWORD_PTR ok = 0;
        SendMessageTimeoutW(ctl, LVM_SETITEMSTATE, static_cast<WPARAM>(_wtoi(argv[4])),
                            reinterpret_cast<LPARAM>(mem.base), SMTO_BLOCK, 5000, &ok);
        return ok ? 0 : Fail("LVM_SETITEMSTATE failed");
    }
    if (cmd == L"rowdblclick") {
        if (argc < 5) return Fail("rowdblclick TITLE ID ROW");
        Remote mem(ctl, sizeof(RECT));
        if (!mem.base) return Fail("no memory in the window's process");
        RECT r;
        ZeroMemory(&r, sizeof r);
        r.left = LVIR_LABEL;
        if (!mem.Write(0, &r, sizeof r)) return Fail("cannot write the request");
        DWORD_PTR ok = 0;
        SendMessageTimeoutW(ctl, LVM_GETITEMRECT, static_cast<WPARAM>(_wtoi(argv[4])),
                            reinterpret_cast<LPARAM>(mem.base), SMTO_BLOCK, 5000, &ok);
        if (!ok || !mem.Read(0, &r, sizeof r)) return Fail("no such row");
        LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        PostMessageW(ctl, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(ctl, WM_LBUTTONUP, 0, at);
        PostMessageW(ctl, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        PostMessageW(ctl, WM_LBUTTONUP, 0, at);
        return 0;
    }
    if (cmd == L"click") {
        if (argc > 4) {
            TextSearch n{_wtoi(argv[3]), argv[4], nullptr};
            EnumChildWindows(top, TextProc, reinterpret_cast<LPARAM>(&n));
            if (!n.found) return Fail("no such control");
            ctl = n.found;
        }
        PostMessageW(ctl, BM_CLICK, 0, 0);
        return 0;
    }
    if (cmd == L"text") {
        DWORD_PTR len = 0;
        SendMessageTimeoutW(ctl, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 5000, &len);
        std::wstring all(static_cast<size_t>(len) + 1, L'\0');
        SendMessageTimeoutW(ctl, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(&all[0]), SMTO_BLOCK, 5000, nullptr);
        all.resize(wcsnlen(all.c_str(), all.size()));
        PrintUtf8(all);
        return 0;
    }
    if (cmd == L"tree") {
        std::vector<TreeItem> items;
        if (!ReadTree(ctl, &items)) return Fail("cannot read the tree");
        for (const TreeItem& t : items) PrintUtf8(std::wstring(static_cast<size_t>(t.depth) * 2, L' ') + t.text);
        return 0;
    }
    if (cmd == L"treeclick") {
        if (argc < 6) return Fail("treeclick TITLE ID TEXT right|double");
        std::vector<TreeItem> items;
        if (!ReadTree(ctl, &items)) return Fail("cannot read the tree");
        HTREEITEM item = nullptr;
        for (const TreeItem& t : items)
            if (t.text == argv[4]) item = t.item;
        if (!item) return Fail("no such item");
        Remote mem(ctl, sizeof(RECT));
        RECT r;
        ZeroMemory(&r, sizeof r);
        *reinterpret_cast<HTREEITEM*>(&r) = item;
        if (!mem.base || !mem.Write(0, &r, sizeof r)) return Fail("cannot write the request");
        DWORD_PTR ok = 0;
        SendMessageTimeoutW(ctl, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(mem.base), SMTO_BLOCK, 5000, &ok);
        if (!ok || !mem.Read(0, &r, sizeof r)) return Fail("the item is not in view");
        POINT pt = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        LPARAM at = MAKELPARAM(pt.x, pt.y);
        // The cursor goes there too: a right click's handler asks where it is.
        ClientToScreen(ctl, &pt);
        SetCursorPos(pt.x, pt.y);
        if (std::wstring(argv[5]) == L"right") {
            PostMessageW(ctl, WM_RBUTTONDOWN, MK_RBUTTON, at);
            PostMessageW(ctl, WM_RBUTTONUP, 0, at);
        } else {
            PostMessageW(ctl, WM_LBUTTONDOWN, MK_LBUTTON, at);
            PostMessageW(ctl, WM_LBUTTONUP, 0, at);
            PostMessageW(ctl, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
            PostMessageW(ctl, WM_LBUTTONUP, 0, at);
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
