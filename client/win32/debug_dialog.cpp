// The debug view (dialog 115, "でばっぐる～む"): buttons that print the client's
// lists into a read-only rich edit, one block per press. Opened by the main
// window's command 40039, which no menu offers.
#include "ui.h"  // windows.h first

#include <richedit.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "app/debugview.h"
#include "chatlog.h"
#include "dlgutil.h"
#include "resource.h"
#include "rooms/rooms_ui.h"
#include "rooms_win.h"
#include "text.h"

namespace ui {

namespace {

HWND s_debug = nullptr;

void Layout(HWND dlg) {
    RECT rc;
    GetClientRect(dlg, &rc);
    int w = rc.right, h = rc.bottom;
    Place(dlg, IDC_DEBUG_TEXT, 3, 3, w - 10, h - 150);
    Place(dlg, IDC_DEBUG_ROOMS, 10, h - 140, 200, 20);
    Place(dlg, IDC_DEBUG_ROOMS_MEMBERS, 220, h - 140, 230, 20);
    Place(dlg, IDC_DEBUG_TEMP_ROOMS, 10, h - 113, 200, 20);
    Place(dlg, IDC_DEBUG_CONNECTIONS, 220, h - 113, 230, 20);
    Place(dlg, IDC_DEBUG_MY, 10, h - 83, 200, 20);
    Place(dlg, IDC_DEBUG_CHATS, 220, h - 83, 230, 20);
    Place(dlg, IDC_DEBUG_TRANSFERS, 10, h - 53, 200, 20);
    Place(dlg, IDC_DEBUG_PUBLISHED, 220, h - 53, 230, 20);
    Place(dlg, IDC_DEBUG_CLEAR, 10, h - 23, 100, 20);
    Place(dlg, IDOK, 120, h - 23, 100, 20);
    Repaint(dlg);
}

// The counters of every open chat window.
std::string ChatRecords() {
    std::string out;
    for (HWND chat : ChatWindows()) {
        const LogCounters* c = ChatLogCounters(chat);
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
    if (!out.empty()) out += "----------------------\r\n";
    return out;
}

// Appends a block (Shift-JIS) at the end of the text and scrolls to it.
void Append(HWND dlg, const std::string& block) {
    HWND edit = GetDlgItem(dlg, IDC_DEBUG_TEXT);
    GETTEXTLENGTHEX gtl = {GTL_NUMCHARS | GTL_PRECISE, 1200};
    LONG end = static_cast<LONG>(SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0));
    CHARRANGE cr = {end, end};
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
        Layout(dlg);
        return TRUE;
    case WM_SIZE:
        Layout(dlg);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
            Close(dlg);
            return TRUE;
        case IDC_DEBUG_CLEAR:
            SetDlgItemTextW(dlg, IDC_DEBUG_TEXT, L"");
            SendDlgItemMessageW(dlg, IDC_DEBUG_TEXT, EM_SETREADONLY, FALSE, 0);
            return TRUE;
        default:
            if (HIWORD(wp) == BN_CLICKED) Print(dlg, LOWORD(wp));
            return TRUE;
        }
    case WM_CLOSE:
        Close(dlg);
        return TRUE;
    case WM_DESTROY:
        RemoveModeless(dlg);
        s_debug = nullptr;
        return FALSE;
    }
    return FALSE;
}

}  // namespace

void OpenDebugView() {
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
