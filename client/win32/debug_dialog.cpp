// The debug view (dialog 115, "でばっぐる～む"): buttons that print the client's
// lists into a read-only rich edit, one block per press. Opened by the main
// window's command 40039, which no menu offers.
#include "ui.h"  // windows.h first

#include <richedit.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "app/debugview.h"
#include "base/loglayout.h"
#include "dlgutil.h"
#include "resource.h"
#include "rooms/rooms_ui.h"
#include "rooms_win.h"
#include "text.h"

namespace ui {

namespace {

// The single debug window, or null. It is cleared at WM_DESTROY so that the next OpenDebugView
// creates a new one.
HWND s_debug = nullptr;

// The print buttons in two columns, each column as wide as its longest
// button text needs (at least 200 and 230 pixels at 96 dpi).
void Layout(HWND dlg) {
    // Every pixel figure below is a 96-dpi value, and S scales it to the window's dpi.
    auto S = [dlg](int px) { return Scaled(dlg, px); };
    RECT rc;
    GetClientRect(dlg, &rc);
    int w = rc.right, h = rc.bottom;
    const int left[] = {IDC_DEBUG_ROOMS, IDC_DEBUG_TEMP_ROOMS, IDC_DEBUG_MY, IDC_DEBUG_TRANSFERS};
    const int right[] = {IDC_DEBUG_ROOMS_MEMBERS, IDC_DEBUG_CONNECTIONS, IDC_DEBUG_CHATS, IDC_DEBUG_PUBLISHED};
    // Distances of the four button rows from the bottom of the client area. Row i holds left[i]
    // and right[i].
    const int rows[] = {140, 113, 83, 53};
    int lw = S(200), rw = S(230);
    for (int id : left)
        if (ButtonTextWidth(dlg, id) > lw) lw = ButtonTextWidth(dlg, id);
    for (int id : right)
        if (ButtonTextWidth(dlg, id) > rw) rw = ButtonTextWidth(dlg, id);
    // The rich edit fills the top and leaves 150 scaled pixels below it for the four print rows
    // and the Clear/OK row.
    Place(dlg, IDC_DEBUG_TEXT, S(3), S(3), w - S(10), h - S(150));
    for (int i = 0; i < 4; ++i) {
        Place(dlg, left[i], S(10), h - S(rows[i]), lw, S(20));
        // The right column starts 10 scaled pixels after the left column's final width, so a wide
        // left button pushes it right.
        Place(dlg, right[i], S(10) + lw + S(10), h - S(rows[i]), rw, S(20));
    }
    Place(dlg, IDC_DEBUG_CLEAR, S(10), h - S(23), S(100), S(20));
    Place(dlg, IDOK, S(120), h - S(23), S(100), S(20));
    Repaint(dlg);
}

// At opening: wide enough for the two button columns.
void FitWidth(HWND dlg) {
    // Starts from 30 pixels of margins plus both minimum column widths, so at 96 dpi need begins
    // at 460.
    int need = Scaled(dlg, 30) + Scaled(dlg, 200) + Scaled(dlg, 230);
    // A left button wider than 200 sets need to its width plus the margins and the right minimum.
    // For example, a width of 250 gives 510.
    for (int id : {IDC_DEBUG_ROOMS, IDC_DEBUG_TEMP_ROOMS, IDC_DEBUG_MY, IDC_DEBUG_TRANSFERS})
        if (ButtonTextWidth(dlg, id) + Scaled(dlg, 30) + Scaled(dlg, 230) > need)
            need = ButtonTextWidth(dlg, id) + Scaled(dlg, 30) + Scaled(dlg, 230);
    int rightMax = Scaled(dlg, 230);
    for (int id : {IDC_DEBUG_ROOMS_MEMBERS, IDC_DEBUG_CONNECTIONS, IDC_DEBUG_CHATS, IDC_DEBUG_PUBLISHED})
        if (ButtonTextWidth(dlg, id) > rightMax) rightMax = ButtonTextWidth(dlg, id);
    // Adds the right column's excess over its 230 minimum; a 260-wide right button adds 30.
    need += rightMax - Scaled(dlg, 230);
    RECT client, outer;
    GetClientRect(dlg, &client);
    GetWindowRect(dlg, &outer);
    // FitWidth only widens the window; a client area that is already wide enough leaves it
    // untouched.
    if (client.right >= need) return;
    // The outer width grows by exactly the client shortfall, because the frame thickness does not
    // change.
    SetWindowPos(dlg, nullptr, 0, 0, (outer.right - outer.left) + need - client.right, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CentreOnWorkArea(dlg);
}

// The counters of every open chat window.
std::string ChatRecords() {
    std::string out;
    for (HWND chat : ChatWindows()) {
        const LogCounters* c = ChatLogCounters(chat);
        // Chat windows without counters are skipped.
        if (!c) continue;
        std::int32_t roomNo = RoomOfChatWindow(chat);
        char name[64] = "";
        RoomNameOf(roomNo, name, sizeof name);
        char rec[256];
        snprintf(rec, sizeof rec,
                 "----------------------\r\n(roomName\t%s)\r\nnRoomNo\t%d\r\nchatStrLen\t%ld\r\ntkai\t\t%ld\r\nco\t\t%ld\r\n",
                 name, static_cast<int>(roomNo), static_cast<long>(c->chatStrLen), static_cast<long>(c->tkai),
                 static_cast<long>(c->co));
        out += rec;
    }
    // The closing dashed line is added only after at least one record. With no chats the printed
    // block is just the header.
    if (!out.empty()) out += "----------------------\r\n";
    return out;
}

// Appends a block (Shift-JIS) at the end of the text and scrolls to it.
void Append(HWND dlg, const std::string& block) {
    HWND edit = GetDlgItem(dlg, IDC_DEBUG_TEXT);
    // The length is counted in UTF-16 characters (code page 1200), so the end position matches the
    // character offsets that EM_EXSETSEL takes.
    GETTEXTLENGTHEX gtl = {GTL_NUMCHARS | GTL_PRECISE, 1200};
    LONG end = static_cast<LONG>(SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0));
    CHARRANGE cr = {end, end};
    // Collapsing the selection to the end makes EM_REPLACESEL insert rather than overwrite. FALSE
    // keeps the insertion out of the undo history.
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    std::wstring text = Wide(block);
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
}

void Print(HWND dlg, UINT id) {
    std::string block;
    switch (id) {
    case IDC_DEBUG_ROOMS:
        block = DebugHeader("ルームリスト") + DebugRoomRecords(false);
        break;
    case IDC_DEBUG_ROOMS_MEMBERS:
        block = DebugHeader("ルームリスト") + DebugRoomRecords(true);
        break;
    case IDC_DEBUG_TEMP_ROOMS:
        block = DebugHeader("一時ルームリスト") + DebugTempRoomRecords();
        break;
    case IDC_DEBUG_CONNECTIONS:
        block = DebugHeader("接続済みユーザーリスト") + DebugConnectionRecords();
        break;
    case IDC_DEBUG_MY:
        block = DebugHeader("G_MY構造体") + DebugMyRecord();
        break;
    case IDC_DEBUG_CHATS:
        block = DebugHeader("ChatDialog") + ChatRecords();
        break;
    case IDC_DEBUG_TRANSFERS:
        block = DebugHeader("通信ファイルリスト") + DebugTransferRecords();
        break;
    case IDC_DEBUG_PUBLISHED:
        block = DebugHeader("公開ファイルリスト") + DebugPublishedRecords();
        break;
    // Ids with no case here add nothing to the text.
    default:
        return;
    }
    Append(dlg, block);
}

void Close(HWND dlg) {
    if (!DestroyWindow(dlg)) Box(L"DestroyWindow()が失敗しました。", L"エラー", MB_OK);
}

INT_PTR CALLBACK DebugDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        FitWidth(dlg);
        Layout(dlg);
        return TRUE;
    case WM_SIZE:
        Layout(dlg);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK:
        // OK and Cancel only destroy the window; the cleanup runs at WM_DESTROY.
        case IDCANCEL:
            Close(dlg);
            return TRUE;
        case IDC_DEBUG_CLEAR:
            SetDlgItemTextW(dlg, IDC_DEBUG_TEXT, L"");
            SendDlgItemMessageW(dlg, IDC_DEBUG_TEXT, EM_SETREADONLY, FALSE, 0);
            return TRUE;
        default:
            // Any other clicked control goes to Print. The message counts as handled even when it
            // was not a click.
            if (HIWORD(wp) == BN_CLICKED) Print(dlg, LOWORD(wp));
            return TRUE;
        }
    case WM_CLOSE:
        Close(dlg);
        return TRUE;
    case WM_DESTROY:
        // Clearing the registration and the pointer here, instead of in Close, covers destruction
        // from any path.
        RemoveModeless(dlg);
        s_debug = nullptr;
        return FALSE;
    }
    return FALSE;
}

}  // namespace

void OpenDebugView() {
    // The dialog is created without an owner on first use only. Later calls just show the existing
    // window and bring it forward. If creation fails, nothing is shown.
    if (!s_debug) {
        s_debug = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_DEBUG), nullptr, DebugDlgProc, 0);
        if (!s_debug) return;
        AddModeless(s_debug);
        SetDialogIcons(s_debug);
    }
    ShowWindow(s_debug, SW_SHOW);
    SetForegroundWindow(s_debug);
}

}  // namespace ui
