// The chat window of a room (dialog 103, ChatDlgProc): room name, member
// button and member menu, the coloured rich-edit log with clickable links, the
// input with Enter to send, the context menus of log and input, and menu 112
// (publish a file, leave, topmost, transparency, name colour, a simple
// message, a friend request and the other tools). Files dropped on the window
// are published; the file links of the log (download, stop) go to the
// transfer engine.
#include "ui.h"  // windows.h first

#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/prefs.h"
#include "base/loglayout.h"
#include "common/sjis.h"
#include "dlgutil.h"
#include "messages_resource.h"
#include "messages_win.h"
#include "open_file.h"
#include "resource.h"
#include "richtext.h"
#include "rooms/rooms_ui.h"
#include "rooms_resource.h"
#include "rooms_win.h"
#include "text.h"
#include "transfer/transfer_ui.h"

namespace ui {

namespace {

const wchar_t kLogFace[] = L"ＭＳ Ｐゴシック";
const int kLogTwips = 200;
const BYTE kShiftJisCharset = 128;  // SHIFTJIS_CHARSET

const HideLevelMenu kHideLevels = {
    {IDM_CHAT_HIDE_LEVEL_1, IDM_CHAT_HIDE_LEVEL_2, IDM_CHAT_HIDE_LEVEL_3, IDM_CHAT_HIDE_LEVEL_4}};

// Every chat window that exists, for RoomDialogMessage.
std::vector<HWND> s_chats;
// The log counters of every chat window: where its next entry starts.
std::map<HWND, LogCounters> s_logs;
// A file link of the log: where it starts, how long it is, and whether it is
// still a link (a used stop link reads "..STOPPED!!.." and is not).
struct LinkSpot {
    LONG start;
    LONG len;
    bool live;
};
// The file links of every chat window, by the id of their line.
std::map<HWND, std::map<long, LinkSpot>> s_links;
// A link of the log that opens a received file, or its folder.
struct OpenSpot {
    LONG start;
    LONG len;
    std::wstring path;
    bool folder;
};
// The open links of every chat window.
std::map<HWND, std::vector<OpenSpot>> s_opens;
// The background brush that the colour command gave the dialog class.
HBRUSH s_classBrush = nullptr;

std::int32_t RoomOf(HWND dlg) {
    BOOL ok = FALSE;
    int n = static_cast<int>(GetDlgItemInt(dlg, IDC_CHAT_ROOMNO, &ok, TRUE));
    return ok ? n : 0;
}

void Layout(HWND dlg) {
    auto S = [dlg](int px) { return Scaled(dlg, px); };
    RECT rc;
    GetClientRect(dlg, &rc);
    int w = rc.right, h = rc.bottom;
    Place(dlg, IDC_CHAT_ROOMNAME, S(5), S(7), w - S(76), S(18));
    Place(dlg, IDC_CHAT_COUNT, w - S(60), S(1), S(54), S(24));
    Place(dlg, IDC_CHAT_LOG, S(5), S(31), w - S(10), h - S(90));
    Place(dlg, IDC_CHAT_INPUT, S(5), h - S(53), w - S(69), S(47));
    Place(dlg, IDC_CHAT_SEND, w - S(57), h - S(53), S(52), S(47));
    Repaint(dlg);
}

// A character format of the log: the face, Shift-JIS, no bold, italic,
// underline or strike-out; `colour` < 0 for the automatic text colour.
CHARFORMAT2W LogFormat(long colour, int twips) {
    CHARFORMAT2W cf;
    ZeroMemory(&cf, sizeof cf);
    cf.cbSize = sizeof cf;
    cf.dwMask = CFM_COLOR | CFM_SIZE | CFM_FACE | CFM_CHARSET | CFM_BOLD | CFM_ITALIC |
                CFM_UNDERLINE | CFM_STRIKEOUT;
    cf.dwEffects = colour < 0 ? CFE_AUTOCOLOR : 0;
    cf.crTextColor = colour < 0 ? 0 : static_cast<COLORREF>(colour);
    cf.yHeight = twips;
    cf.bCharSet = kShiftJisCharset;
    lstrcpynW(cf.szFaceName, kLogFace, LF_FACESIZE);
    return cf;
}

LONG TextLength(HWND edit) {
    GETTEXTLENGTHEX gtl = {GTL_NUMCHARS | GTL_PRECISE, 1200};
    return static_cast<LONG>(SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0));
}

// Sets or clears the link effect of [from, to) of the log. The link is also
// protected, so that a control that detects web addresses does not take the
// effect away again where it finds none.
void MarkLink(HWND log, LONG from, LONG to, bool on) {
    SelectRange(log, from, to);
    CHARFORMAT2W cf;
    ZeroMemory(&cf, sizeof cf);
    cf.cbSize = sizeof cf;
    cf.dwMask = CFM_LINK | CFM_LINKPROTECTED;
    cf.dwEffects = on ? (CFE_LINK | CFE_LINKPROTECTED) : 0;
    SendMessageW(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
}

// The log's scroll position and selection, put back after work on its text
// (the selection's caret would otherwise pull the view to it).
struct LogView {
    POINT scroll;
    CHARRANGE sel;
};

LogView SaveView(HWND log) {
    LogView v = {{0, 0}, {0, 0}};
    SendMessageW(log, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&v.scroll));
    SendMessageW(log, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&v.sel));
    return v;
}

void RestoreView(HWND log, const LogView& v) {
    SendMessageW(log, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&v.sel));
    POINT p = v.scroll;
    SendMessageW(log, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&p));
}

// The first character of the line before the one holding `pos`, and the end
// of the line after the one holding `to`: a control that detects web
// addresses looks at that much around a change.
void AroundChange(HWND log, LONG from, LONG to, LONG* lo, LONG* hi) {
    LONG first = static_cast<LONG>(SendMessageW(log, EM_EXLINEFROMCHAR, 0, from));
    LONG last = static_cast<LONG>(SendMessageW(log, EM_EXLINEFROMCHAR, 0, to));
    LONG before = static_cast<LONG>(SendMessageW(log, EM_LINEINDEX, first > 0 ? first - 1 : 0, 0));
    LONG after = static_cast<LONG>(SendMessageW(log, EM_LINEINDEX, last + 2, 0));
    *lo = before < 0 ? 0 : before;
    *hi = after < 0 ? 0x7FFFFFFF : after;
}

// Marks again the live file links of `chat` near [from, to) of its log, after
// the text there changed.
void RemarkLinksNear(HWND chat, HWND log, LONG from, LONG to) {
    LONG lo = 0, hi = 0;
    AroundChange(log, from, to, &lo, &hi);
    auto links = s_links.find(chat);
    if (links != s_links.end()) {
        for (const auto& l : links->second) {
            const LinkSpot& spot = l.second;
            if (!spot.live || spot.start + spot.len < lo || spot.start > hi) continue;
            MarkLink(log, spot.start, spot.start + spot.len, true);
        }
    }
    auto opens = s_opens.find(chat);
    if (opens != s_opens.end()) {
        for (const OpenSpot& spot : opens->second)
            if (spot.start + spot.len >= lo && spot.start <= hi) MarkLink(log, spot.start, spot.start + spot.len, true);
    }
}

// A click on a link that opens a received file or its folder; false when the
// click was not on one.
bool OnOpenLink(HWND dlg, const CHARRANGE& chrg) {
    auto opens = s_opens.find(dlg);
    if (opens == s_opens.end()) return false;
    for (const OpenSpot& spot : opens->second) {
        if (chrg.cpMin < spot.start || chrg.cpMin >= spot.start + spot.len) continue;
        const std::wstring path = spot.path;  // the message box below may let the log change
        if (spot.folder) ShowInFolder(dlg, path);
        else OpenReceivedFile(dlg, path);
        return true;
    }
    return false;
}

// A click on a file link: the link under the click (a long link may reach
// the engine as several pieces); the engine is told which line carries it.
void OnFileLink(HWND dlg, HWND log, const CHARRANGE& chrg) {
    (void)log;
    auto links = s_links.find(dlg);
    if (links == s_links.end()) return;
    long lineId = -1;
    for (const auto& l : links->second) {
        if (l.second.live && chrg.cpMin >= l.second.start && chrg.cpMin < l.second.start + l.second.len)
            lineId = l.first;
    }
    if (lineId < 0) return;
    FileLinkClicked(RoomOf(dlg), lineId);
}

// A click on a link of the log: web addresses open with the shell, the file
// links (beginning with a backslash) go to the transfer engine; then the
// focus goes to the input. The log stays scrolled where the user had it, so
// that what the click changed is in sight.
void OnLink(HWND dlg, const ENLINK* link) {
    HWND log = GetDlgItem(dlg, IDC_CHAT_LOG);
    LogView view = SaveView(log);
    if (OnOpenLink(dlg, link->chrg)) {
        if (IsWindow(log)) RestoreView(log, view);
        return;
    }
    if (OpenWebLink(dlg, log, link->chrg)) {
        if (IsWindow(log)) RestoreView(log, view);
        return;
    }
    if (link->chrg.cpMax - link->chrg.cpMin <= 0) return;
    OnFileLink(dlg, log, link->chrg);
    if (!IsWindow(dlg)) return;
    LONG end = TextLength(log);
    view.sel.cpMin = view.sel.cpMax = end;
    RestoreView(log, view);
    SetFocus(GetDlgItem(dlg, IDC_CHAT_INPUT));
}

// "ファイルを公開する": the file to publish, then the engine asks.
void PublishFromMenu(HWND dlg) {
    wchar_t path[1024];
    if (!PickFileToOpen(dlg, L"公開するファイルを開く", path, ARRAYSIZE(path))) return;
    std::string sjisPath = SjisCut(Sjis(path), 1023);
    PublishFileFromWindow(RoomOf(dlg), sjisPath.c_str(), true);
}

// Files dropped on the window: the first one is published without a question.
void OnDropFiles(HWND dlg, HDROP drop) {
    wchar_t path[1024] = L"";
    UINT n = DragQueryFileW(drop, 0, path, ARRAYSIZE(path));
    DragFinish(drop);
    if (n == 0) return;
    std::string sjisPath = SjisCut(Sjis(path), 1023);
    PublishFileFromWindow(RoomOf(dlg), sjisPath.c_str(), false);
}

void ContextMenu(HWND dlg, bool onLog) {
    if (onLog) {
        SelectionMenu(dlg, GetDlgItem(dlg, IDC_CHAT_LOG));
        return;
    }
    HMENU menu = LoadMenuW(g_inst, MAKEINTRESOURCEW(IDM_CHAT_INPUT_CONTEXT));
    if (!menu) return;
    HMENU popup = GetSubMenu(menu, 0);
    if (!HasSelection(GetDlgItem(dlg, IDC_CHAT_INPUT))) {
        for (UINT id : {IDM_INPUT_COPY, IDM_INPUT_CUT}) EnableMenuItem(popup, id, MF_BYCOMMAND | MF_GRAYED);
    }
    POINT pt;
    GetCursorPos(&pt);
    TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, dlg, nullptr);
    PostMessageW(dlg, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

// The member button: menu 114 with this user and every member of the room,
// at the button's bottom-right corner. The items do nothing.
void MemberMenu(HWND dlg) {
    HMENU menu = LoadMenuW(g_inst, MAKEINTRESOURCEW(IDM_CHAT_MEMBERS));
    if (!menu) return;
    HMENU popup = GetSubMenu(menu, 0);
    for (const std::string& line : RoomMemberLines(RoomOf(dlg)))
        AppendMenuW(popup, MF_STRING, 0, Wide(line).c_str());
    // What the mark behind a member says.
    AppendMenuW(popup, MF_STRING | MF_GRAYED, 0, L"[*]：ルームのホスト");
    RECT r;
    GetWindowRect(GetDlgItem(dlg, IDC_CHAT_COUNT), &r);
    TrackPopupMenu(popup, TPM_LEFTBUTTON, r.right, r.bottom, 0, dlg, nullptr);
    PostMessageW(dlg, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

void SendInput(HWND dlg) {
    HWND input = GetDlgItem(dlg, IDC_CHAT_INPUT);
    int len = GetWindowTextLengthW(input);
    if (len <= 0) return;
    std::vector<wchar_t> buf(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(input, buf.data(), len + 1);
    // The rich edit keeps line breaks as "\r"; the engine wants "\r\n".
    std::wstring text = CrLf(std::wstring(buf.data()));
    std::wstring fixed;
    for (size_t i = 0; i < text.size(); ++i) {
        fixed += text[i];
        if (text[i] == L'\r' && (i + 1 >= text.size() || text[i + 1] != L'\n')) fixed += L'\n';
    }
    // Characters that Shift-JIS cannot carry: the user decides before anything goes.
    if (!AcceptUnsendable(fixed)) {
        if (IsWindow(dlg)) SetFocus(input);
        return;
    }
    if (!IsWindow(dlg)) return;
    if (SendChatFromInput(RoomOf(dlg), Sjis(fixed).c_str()) == CHAT_INPUT_EMPTY) return;
    if (!IsWindow(dlg)) return;
    SetWindowTextW(input, L"");
    EnableWindow(GetDlgItem(dlg, IDC_CHAT_SEND), FALSE);
    SetFocus(input);
}

void PickNameColour(HWND dlg) {
    static COLORREF custom[16];
    for (COLORREF& c : custom) c = RGB(255, 255, 255);
    CHOOSECOLORW cc;
    ZeroMemory(&cc, sizeof cc);
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = dlg;
    int r = 0, g = 0, b = 0;
    NameColour(&r, &g, &b);
    cc.rgbResult = RGB(r, g, b);
    cc.lpCustColors = custom;
    cc.Flags = CC_FULLOPEN | CC_RGBINIT;
    if (!ChooseColorW(&cc)) return;
    COLORREF c = cc.rgbResult;
    HBRUSH brush = CreateSolidBrush(c);
    SetClassLongPtrW(dlg, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
    if (s_classBrush) DeleteObject(s_classBrush);
    s_classBrush = brush;
    ChooseNameColour(RoomOf(dlg), GetRValue(c), GetGValue(c), GetBValue(c));
    InvalidateRect(dlg, nullptr, TRUE);
}

void OnCommand(HWND dlg, UINT id, UINT code, HWND ctl) {
    switch (id) {
    case IDC_CHAT_SEND:
        SendInput(dlg);
        break;
    case IDM_CHAT_PUBLISH:
        PublishFromMenu(dlg);
        break;
    case IDC_CHAT_INPUT:
        if (code == EN_CHANGE)
            EnableWindow(GetDlgItem(dlg, IDC_CHAT_SEND), GetWindowTextLengthW(ctl) > 0);
        break;
    case IDC_CHAT_COUNT:
        MemberMenu(dlg);
        break;
    case IDCANCEL:
        // Escape, which the dialog manager turns into this command, never
        // leaves the room: the typed text and the log would be lost to a
        // stray key. The close button and "退室" leave.
        break;
    case IDM_CHAT_LEAVE:
        LeaveRoom(RoomOf(dlg));
        break;
    case IDM_CHAT_TOPMOST:
        ToggleTopmost(dlg, IDM_CHAT_TOPMOST, &g_windowPrefs.chatTopWindow);
        break;
    case IDM_CHAT_HIDE_LEVEL_1:
    case IDM_CHAT_HIDE_LEVEL_2:
    case IDM_CHAT_HIDE_LEVEL_3:
    case IDM_CHAT_HIDE_LEVEL_4:
        ChooseHideLevel(dlg, kHideLevels, id, &g_windowPrefs.windowCHideLevel);
        break;
    case IDM_CHAT_NAME_COLOUR:
        PickNameColour(dlg);
        break;
    case IDM_CHAT_INTERFACES:
        DialogBoxParamW(g_inst, MAKEINTRESOURCEW(IDD_INTERFACES), g_main ? g_main : dlg, InterfacesDlgProc, 0);
        break;
    case IDM_CHAT_DOWNLOADS:
        if (g_main) SendMessageW(g_main, WM_COMMAND, MAKEWPARAM(IDM_OPEN_DOWNLOAD, 0), 0);
        break;
    case IDM_CHAT_OPEN_LOG:
        OpenChatHistory(dlg);
        break;
    case IDM_CHAT_MAILBOX:
        if (g_main) SendMessageW(g_main, WM_COMMAND, MAKEWPARAM(IDC_MAIN_MESBOX, 0), 0);
        break;
    case IDM_CHAT_ABOUT:
        if (g_main) SendMessageW(g_main, WM_COMMAND, MAKEWPARAM(IDM_ABOUT, 0), 0);
        break;
    case IDM_LOG_COPY:
    case IDM_LOG_SELECT_ALL:
    case IDM_LOG_GOOGLE:
    case IDM_LOG_WIKIPEDIA:
        SelectionMenuCommand(dlg, GetDlgItem(dlg, IDC_CHAT_LOG), id);
        break;
    case IDM_CHAT_SEND_MESSAGE:
        OpenSendMessageDialog(RoomOf(dlg));
        break;
    case IDM_CHAT_ADD_FRIEND:
        OpenFriendRequestDialog(RoomOf(dlg));
        break;
    case IDM_INPUT_COPY:
        SendDlgItemMessageW(dlg, IDC_CHAT_INPUT, WM_COPY, 0, 0);
        break;
    case IDM_INPUT_CUT:
        SendDlgItemMessageW(dlg, IDC_CHAT_INPUT, WM_CUT, 0, 0);
        break;
    case IDM_INPUT_PASTE:
        SendDlgItemMessageW(dlg, IDC_CHAT_INPUT, WM_PASTE, 0, 0);
        break;
    case IDM_INPUT_SELECT_ALL:
        SelectRange(GetDlgItem(dlg, IDC_CHAT_INPUT), 0, -1);
        break;
    }
}

// The log: Escape does nothing (a multi-line rich edit in a dialog would close
// the window on it, leaving the room).
LRESULT CALLBACK LogProc(HWND edit, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC old = reinterpret_cast<WNDPROC>(GetPropW(edit, L"QuorvinLogProc"));
    switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
        if (wp == VK_ESCAPE) return 0;
        break;
    case WM_CHAR:
        if (wp == 0x1B) return 0;
        break;
    case WM_NCDESTROY:
        RemovePropW(edit, L"QuorvinLogProc");
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        break;
    }
    return CallWindowProcW(old, edit, msg, wp, lp);
}

// The input field: Enter presses the send button; Shift+Enter makes a line
// break; Escape does nothing (the text stays, the room too). The field asks
// for every key so that the dialog manager leaves Enter and Escape to it.
LRESULT CALLBACK InputProc(HWND edit, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC old = reinterpret_cast<WNDPROC>(GetPropW(edit, L"QuorvinInputProc"));
    switch (msg) {
    case WM_GETDLGCODE:
        return CallWindowProcW(old, edit, msg, wp, lp) | DLGC_WANTALLKEYS;
    case WM_KEYUP:
        if (wp == VK_ESCAPE) return 0;
        break;
    case WM_KEYDOWN:
        if (wp == VK_ESCAPE) return 0;
        if (wp == VK_RETURN && !(GetKeyState(VK_SHIFT) & 0x8000)) {
            SetPropW(edit, L"QuorvinEnterSent", reinterpret_cast<HANDLE>(1));
            SendMessageW(GetParent(edit), WM_COMMAND, MAKEWPARAM(IDC_CHAT_SEND, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(GetParent(edit), IDC_CHAT_SEND)));
            return 0;
        }
        break;
    case WM_CHAR:
        if (wp == 0x1B) return 0;
        // The character of an Enter that has been sent already.
        if ((wp == L'\r' || wp == L'\n') && GetPropW(edit, L"QuorvinEnterSent")) {
            RemovePropW(edit, L"QuorvinEnterSent");
            return 0;
        }
        break;
    case WM_NCDESTROY:
        RemovePropW(edit, L"QuorvinEnterSent");
        RemovePropW(edit, L"QuorvinInputProc");
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        break;
    }
    return CallWindowProcW(old, edit, msg, wp, lp);
}

void OnInit(HWND dlg, std::int32_t roomNo) {
    SetDlgItemInt(dlg, IDC_CHAT_ROOMNO, static_cast<UINT>(roomNo), TRUE);
    char name[64] = "";
    RoomNameOf(roomNo, name, sizeof name);
    SetDlgItemTextW(dlg, IDC_CHAT_ROOMNAME, Wide(name).c_str());
    // The room's name in the title tells the rooms apart in the taskbar.
    std::wstring title = Wide(name);
    SetWindowTextW(dlg, (title.empty() ? std::wstring(L"Quorvin") : title + L" - Quorvin").c_str());

    HWND log = GetDlgItem(dlg, IDC_CHAT_LOG);
    HWND input = GetDlgItem(dlg, IDC_CHAT_INPUT);
    SendMessageW(input, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_MOUSEEVENTS | ENM_SELCHANGE);
    SendMessageW(log, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_MOUSEEVENTS | ENM_SELCHANGE | ENM_LINK);
    SendMessageW(log, EM_AUTOURLDETECT, TRUE, 0);
    // The log grows for as long as the room is open.
    SendMessageW(log, EM_EXLIMITTEXT, 0, 0x7FFFFFFF);
    CHARFORMAT2W cf = LogFormat(-1, kLogTwips);
    SendMessageW(log, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf));
    EnableWindow(GetDlgItem(dlg, IDC_CHAT_SEND), FALSE);

    if (g_windowPrefs.chatTopWindow) ApplyTopmost(dlg, IDM_CHAT_TOPMOST, true);
    InitHideLevel(dlg, kHideLevels, g_windowPrefs.windowCHideLevel);

    WNDPROC old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(input, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(InputProc)));
    SetPropW(input, L"QuorvinInputProc", reinterpret_cast<HANDLE>(old));
    WNDPROC oldLog = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(log, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LogProc)));
    SetPropW(log, L"QuorvinLogProc", reinterpret_cast<HANDLE>(oldLog));
    DragAcceptFiles(dlg, TRUE);
    Layout(dlg);
}

}  // namespace

INT_PTR CALLBACK ChatDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        OnInit(dlg, static_cast<std::int32_t>(lp));
        return TRUE;
    case WM_SIZE:
        Layout(dlg);
        return TRUE;
    case WM_MOVE:
        SendDlgItemMessageW(dlg, IDC_CHAT_LOG, WM_VSCROLL, SB_PAGEDOWN, 0);
        return FALSE;
    case WM_COMMAND:
        OnCommand(dlg, LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
        return TRUE;
    case WM_NOTIFY: {
        const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lp);
        if (hdr->idFrom == IDC_CHAT_LOG && hdr->code == EN_LINK) {
            const ENLINK* link = reinterpret_cast<const ENLINK*>(lp);
            if (link->msg == WM_LBUTTONUP) OnLink(dlg, link);
            return TRUE;
        }
        if (hdr->code == EN_MSGFILTER && (hdr->idFrom == IDC_CHAT_LOG || hdr->idFrom == IDC_CHAT_INPUT)) {
            const MSGFILTER* f = reinterpret_cast<const MSGFILTER*>(lp);
            if (f->msg == WM_RBUTTONUP) ContextMenu(dlg, hdr->idFrom == IDC_CHAT_LOG);
            SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    }
    case WM_DROPFILES:
        OnDropFiles(dlg, reinterpret_cast<HDROP>(wp));
        return TRUE;
    case WM_CLOSE:
        LeaveRoom(RoomOf(dlg));
        return TRUE;
    case WM_DESTROY:
        RemoveModeless(dlg);
        for (size_t i = 0; i < s_chats.size(); ++i)
            if (s_chats[i] == dlg) s_chats.erase(s_chats.begin() + static_cast<long>(i--));
        s_logs.erase(dlg);
        s_links.erase(dlg);
        s_opens.erase(dlg);
        return FALSE;
    }
    return FALSE;
}

HWND CreateChatWindowWin(std::int32_t roomNo, bool bringToTop, bool flash) {
    static bool richEditLoaded = false;
    if (!richEditLoaded) richEditLoaded = LoadLibraryW(L"RICHED20.DLL") != nullptr;
    HWND dlg = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_CHAT), nullptr, ChatDlgProc,
                                  static_cast<LPARAM>(roomNo));
    if (!dlg) return nullptr;
    s_chats.push_back(dlg);
    s_logs[dlg] = LogCounters{0, 0, 0};
    s_links[dlg].clear();
    s_opens[dlg].clear();
    AddModeless(dlg);
    SetDialogIcons(dlg);
    CentreOnWorkArea(dlg);
    ShowWindow(dlg, SW_SHOW);
    if (bringToTop) {
        SetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(dlg);
    }
    if (flash) FlashWindow(dlg, TRUE);
    SetFocus(GetDlgItem(dlg, IDC_CHAT_INPUT));
    return dlg;
}

bool DestroyChatWindowWin(HWND chat) {
    if (!chat || !IsWindow(chat)) return false;
    return DestroyWindow(chat) != FALSE;
}

namespace {

// Appends `entry` (Shift-JIS) to the log of `chat` and colours
// [colourStart, colourStart + colourLen) with `colour` at `twips`. 0, or the
// error of the character format.
int AppendLog(HWND chat, const char* entry, int colourStart, int colourLen, std::uint32_t colour,
              int twips) {
    if (!chat || !IsWindow(chat)) return 0;
    HWND log = GetDlgItem(chat, IDC_CHAT_LOG);
    if (!log) return 0;

    // The new entry starts in the plain format, whatever the entry before it
    // ended with.
    LONG end = TextLength(log);
    SelectRange(log, end, end);
    CHARFORMAT2W plain = LogFormat(-1, kLogTwips);
    SendMessageW(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&plain));
    std::wstring text = Wide(entry ? entry : "");
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));

    // Caret to the end, and the end in view.
    end = TextLength(log);
    SelectRange(log, end, end);
    LRESULT lines = SendMessageW(log, EM_GETLINECOUNT, 0, 0);
    SendMessageW(log, EM_LINESCROLL, 0, lines);

    int err = 0;
    if (colourLen > 0) {
        SelectRange(log, colourStart, colourStart + colourLen);
        CHARFORMAT2W cf = LogFormat(static_cast<long>(colour & 0xFFFFFF), twips);
        if (!SendMessageW(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf))) err = 1;
    }
    SelectRange(log, -1, -1);
    return err;
}

// Where the last occurrence of `link` starts in `entry`, in characters as the
// log counts them ("\r\n" one, a double-byte character one); -1 when absent.
int LinkOffset(const std::string& entry, const char* link) {
    size_t len = std::strlen(link);
    if (len == 0) return -1;
    int found = -1, chars = 0;
    for (size_t i = 0; i < entry.size();) {
        if (entry.compare(i, len, link) == 0) found = chars;
        unsigned char c = static_cast<unsigned char>(entry[i]);
        if (sjis::CharLen(entry.data(), i, entry.size()) == 2) i += 2;
        else if (c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') i += 2;
        else i += 1;
        ++chars;
    }
    return found;
}

// Replaces [from, from + text's length) of the log with `text`, keeping the
// character format of the replaced characters; the selection and the scroll
// position come back as they were, and the file links around are marked again.
void ReplaceKeepingFormat(HWND chat, HWND log, LONG from, const std::wstring& text) {
    LogView view = SaveView(log);
    LONG to = from + static_cast<LONG>(text.size());
    SelectRange(log, from, to);
    CHARFORMAT2W cf;
    ZeroMemory(&cf, sizeof cf);
    cf.cbSize = sizeof cf;
    SendMessageW(log, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SelectRange(log, from, to);
    SendMessageW(log, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    RemarkLinksNear(chat, log, from, to);
    RestoreView(log, view);
}

}  // namespace

long RoomLineWin(HWND chat, const RoomLineInfo& line) {
    auto it = s_logs.find(chat);
    if (!chat || it == s_logs.end()) return -1;
    char count[16];
    const char* extra = line.who;
    if (line.kind == LINE_NOTICE) {
        snprintf(count, sizeof count, "%d", line.plainTail);
        extra = count;
    }
    LogEntry e = LayOutLogEntry(&it->second, line.kind, line.text, extra);
    long id = NextLogPositionPlusOne(it->second);
    if (e.cut && line.kind == LINE_CHAT) Box(L"ERROR: manageLog -> LogWrite()\n", L"エラー", MB_OK);
    int err = AppendLog(chat, e.text.c_str(), e.start, e.colourLen, line.colour, e.twips);
    if (err != 0) {
        char msg[160];
        snprintf(msg, sizeof msg, "EM_SETCHARFORMAT失敗です。\r\nnError = %d\r\nGetLastError() = %ld", err,
                 static_cast<long>(GetLastError()));
        Box(Wide(msg).c_str(), L"Error", MB_OK);
    }
    if (!IsWindow(chat)) return id;
    HWND log = GetDlgItem(chat, IDC_CHAT_LOG);
    LONG end = TextLength(log);
    if (!s_links[chat].empty() || !s_opens[chat].empty()) {
        RemarkLinksNear(chat, log, e.start, end);
        SelectRange(log, end, end);
    }
    if (line.link && *line.link) {
        int at = LinkOffset(e.text, line.link);
        if (at >= 0) {
            LONG start = e.start + at;
            LONG len = static_cast<LONG>(Wide(line.link).size());
            s_links[chat][id] = LinkSpot{start, len, true};
            MarkLink(log, start, start + len, true);
            SelectRange(log, -1, -1);
        }
    }
    return id;
}

void RoomLinkChangedWin(HWND chat, long lineId, const char* link, const char* wordBefore) {
    auto links = s_links.find(chat);
    if (!chat || !IsWindow(chat) || links == s_links.end() || !link) return;
    auto it = links->second.find(lineId);
    if (it == links->second.end()) return;
    HWND log = GetDlgItem(chat, IDC_CHAT_LOG);
    LinkSpot& spot = it->second;
    std::wstring text = Wide(link);
    // A stop link that was used is no longer a link.
    spot.len = static_cast<LONG>(text.size());
    spot.live = !text.empty() && text[0] == L'\\';
    LogView view = SaveView(log);
    ReplaceKeepingFormat(chat, log, spot.start, text);
    if (wordBefore && *wordBefore) {
        std::wstring word = Wide(wordBefore);
        LONG from = spot.start - 1 - static_cast<LONG>(word.size());
        if (from >= 0) ReplaceKeepingFormat(chat, log, from, word);
    }
    MarkLink(log, spot.start, spot.start + spot.len, spot.live);
    RestoreView(log, view);
}

void RoomDownloadSavedWin(HWND chat, const char* savedAs, std::uint32_t colour) {
    auto it = s_logs.find(chat);
    if (!chat || !IsWindow(chat) || it == s_logs.end() || !savedAs || !*savedAs) return;
    const char* openFile = "ファイルを開く";
    const char* openFolder = "保存先のフォルダを開く";
    const std::string text = std::string("　→ ") + openFile + "　" + openFolder + "\r\n";
    // Laid out and counted as one of the client's notices, so that the lines
    // that follow keep their places.
    LogEntry e = LayOutLogEntry(&it->second, LOG_SYSTEM, text.c_str(), "0");
    AppendLog(chat, e.text.c_str(), e.start, e.colourLen, colour, e.twips);
    if (!IsWindow(chat)) return;
    HWND log = GetDlgItem(chat, IDC_CHAT_LOG);
    const std::wstring path = Wide(savedAs);
    for (const char* link : {openFile, openFolder}) {
        int at = LinkOffset(e.text, link);
        if (at < 0) continue;
        OpenSpot spot{e.start + at, static_cast<LONG>(Wide(link).size()), path, link == openFolder};
        s_opens[chat].push_back(spot);
        MarkLink(log, spot.start, spot.start + spot.len, true);
    }
    LONG end = TextLength(log);
    SelectRange(log, end, end);
}

void RoomProgressWin(HWND chat, long lineId, const char* bar) {
    if (!chat || !IsWindow(chat) || !bar || lineId < 22) return;
    HWND log = GetDlgItem(chat, IDC_CHAT_LOG);
    std::wstring text = Wide(bar);
    if (text.size() != 20) return;
    ReplaceKeepingFormat(chat, log, static_cast<LONG>(lineId - 22), text);
}

std::vector<HWND> ChatWindows() { return s_chats; }

std::int32_t RoomOfChatWindow(HWND chat) { return RoomOf(chat); }

const LogCounters* ChatLogCounters(HWND chat) {
    auto it = s_logs.find(chat);
    return it == s_logs.end() ? nullptr : &it->second;
}

void SetMemberCountWin(HWND chat, const char* text) {
    if (chat && IsWindow(chat)) SetDlgItemTextW(chat, IDC_CHAT_COUNT, Wide(text ? text : "").c_str());
}

bool RoomDialogMessage(MSG* msg) {
    std::vector<HWND> windows = s_chats;
    if (HWND h = SearchDialogWindow()) windows.push_back(h);
    if (HWND h = CreateDialogWindow()) windows.push_back(h);
    for (HWND h : windows)
        if (IsWindow(h) && IsDialogMessageW(h, msg)) return true;
    return false;
}

}  // namespace ui
