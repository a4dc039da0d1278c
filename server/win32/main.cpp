// QuorvinServer.exe: the rendezvous server as a small dialog that hides in
// the notification area. The registry, the socket and the probe rounds are
// the portable core's (server/server.h); this file is the window around it.
// Engine texts are Shift-JIS; every Win32 call uses the W API with UTF-16
// converted through code page 932.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ini.h"
#include "platform/platform.h"
#include "platform/win32/wintext.h"
#include "resource.h"
#include "server/server.h"

namespace {

// The shell posts tray events to the dialog as this message; WM_USER+2 keeps it apart from the
// server's socket channel, WM_USER+1.
const UINT kTrayMessage = WM_USER + 2;  // 1026
// Identifies the one tray icon in every Shell_NotifyIconW call; DialogProc ignores tray messages
// whose wParam is another id.
const UINT kTrayId = 1027;
const char kSection[] = "Option";

HINSTANCE g_inst = nullptr;
HWND g_dlg = nullptr;
// Registered in wWinMain before the dialog exists; zero until then, which is why DialogProc tests
// it before comparing.
UINT g_taskbarCreated = 0;
// Set only when NetStartup succeeded; it gates starting the server and the NetCleanup call at
// close.
bool g_netStarted = false;
bool g_trayShown = false;
std::string g_iniPath;  // the configuration file in the directory of the launch
// Points at the server on wWinMain's stack while the message loop runs, and is null before and
// after, so the socket and timer forwarders do nothing then.
RendezvousServer* g_server = nullptr;

// A null pointer converts as empty text.
std::wstring W(const char* sjis) { return plat::SjisToWide(sjis ? sjis : ""); }
std::wstring W(const std::string& sjis) { return plat::SjisToWide(sjis); }

void Warn(const char* text, const char* title) {
    MessageBoxW(g_dlg, W(text).c_str(), W(title).c_str(), MB_OK | MB_ICONWARNING);
}

// Reads at most maxChars UTF-16 units; the buffer holds one more for the terminator and starts
// zeroed, so a failed read yields "".
std::string ItemText(int id, int maxChars) {
    std::vector<wchar_t> buf(maxChars + 1, L'\0');
    GetDlgItemTextW(g_dlg, id, buf.data(), maxChars + 1);
    return plat::WideToSjis(buf.data());
}

HWND List() { return GetDlgItem(g_dlg, IDC_LIST); }

void SetCount(size_t n) {
    char text[32];
    snprintf(text, sizeof text, "%zu", n);
    SetDlgItemTextW(g_dlg, IDC_COUNT, W(text).c_str());
}

// The row goes in wParam and the column in iSubItem; the control copies the text, so `t` may go
// when the call returns.
void SetCell(int row, int col, const char* sjis) {
    std::wstring t = W(sjis);
    LVITEMW it = {};
    it.iSubItem = col;
    it.pszText = const_cast<wchar_t*>(t.c_str());
    SendMessageW(List(), LVM_SETITEMTEXTW, row, (LPARAM)&it);
}

// One row for `e` at position `row`.
void InsertRow(int row, const ServerEntry& e) {
    std::wstring ip = W(e.ip);
    LVITEMW it = {};
    it.mask = LVIF_TEXT;
    it.iItem = row;
    it.pszText = const_cast<wchar_t*>(ip.c_str());
    int at = (int)SendMessageW(List(), LVM_INSERTITEMW, 0, (LPARAM)&it);
    if (at < 0) return;
    SetCell(at, 1, e.port);
    SetCell(at, 2, e.trip);
    SetCell(at, 3, e.time);
}

// All rows again: each entry from the head is inserted at the top, so the
// oldest ends at the top and the newest at the bottom.
void RefreshList() {
    HWND lv = List();
    // Redrawing is switched off while every row is rebuilt, so the list is painted once instead of
    // once per row.
    SendMessageW(lv, WM_SETREDRAW, FALSE, 0);
    SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
    // Example: a registry whose head is C, then B, then A gives the inserts C, B above it, then A
    // above both, so the rows read A, B, C.
    for (ServerEntry* e = g_server->registry().Head(); e; e = e->next) InsertRow(0, *e);
    SendMessageW(lv, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(lv, nullptr, TRUE);
    SetCount(g_server->registry().Count());
}

// Only Msg, Registered and Swept are overridden; Removed and Relayed keep the defaults because
// Swept rebuilds every row after a round anyway.
class DialogView : public ServerView {
public:
    void Msg(const char* text, const char* title) override { Warn(text, title); }
    void Registered(const ServerEntry& e) override {
        // The newest entry belongs at the bottom; the rest stays as it is.
        InsertRow((int)SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0), e);
        SetCount(g_server->registry().Count());
    }
    void Swept(size_t, size_t) override { RefreshList(); }
};

// ---------------------------------------------------------------------------
// Tray icon
// ---------------------------------------------------------------------------

void FillTray(NOTIFYICONDATAW* nid) {
    // Zeroing the whole structure also zeroes the tip, so the last element of szTip stays a
    // terminator when wcsncpy truncates.
    memset(nid, 0, sizeof *nid);
    nid->cbSize = sizeof *nid;
    nid->hWnd = g_dlg;
    nid->uID = kTrayId;
    nid->uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    nid->uCallbackMessage = kTrayMessage;
    // With no server the stopped icon and tip are shown.
    bool running = g_server && g_server->Running();
    nid->hIcon = LoadIconW(g_inst, MAKEINTRESOURCEW(running ? IDI_RUNNING : IDI_STOPPED));
    std::wstring tip = W(running ? "QuorvinServer　実行中" : "QuorvinServer　停止中");
    wcsncpy(nid->szTip, tip.c_str(), sizeof nid->szTip / sizeof nid->szTip[0] - 1);
}

// The flag is set only when the shell accepted the icon, so UpdateTray and CloseDialog never touch
// an icon that was never added.
bool AddTray() {
    NOTIFYICONDATAW nid;
    FillTray(&nid);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
    g_trayShown = true;
    return true;
}

void RemoveTray() {
    NOTIFYICONDATAW nid;
    FillTray(&nid);
    Shell_NotifyIconW(NIM_DELETE, &nid);
    g_trayShown = false;
}

// The tray icon and tip follow the running flag while the icon is shown.
void UpdateTray() {
    if (!g_trayShown) return;
    NOTIFYICONDATAW nid;
    FillTray(&nid);
    Shell_NotifyIconW(NIM_MODIFY, &nid);
}

// The 32-pixel and 16-pixel images come from the same resource, for the big and the small window
// icon.
void SetWindowIcon(int id) {
    HICON big = (HICON)LoadImageW(g_inst, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 32, 0);
    HICON little = (HICON)LoadImageW(g_inst, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0);
    SendMessageW(g_dlg, WM_SETICON, ICON_BIG, (LPARAM)big);
    SendMessageW(g_dlg, WM_SETICON, ICON_SMALL, (LPARAM)little);
}

void MinimiseToTray() {
    // The window is hidden first; from then on the tray icon is the way back to it.
    ShowWindow(g_dlg, SW_HIDE);
    if (!AddTray()) Warn("エラー発生：Shell_NotifyIcon()が失敗しました。", "エラー");
}

void RestoreFromTray() {
    // SW_SHOW makes the hidden window visible and SW_RESTORE then undoes its minimised state; the
    // icon exists only while the window is hidden, so it goes.
    ShowWindow(g_dlg, SW_SHOW);
    ShowWindow(g_dlg, SW_RESTORE);
    RemoveTray();
    SetForegroundWindow(g_dlg);
    SetFocus(GetDlgItem(g_dlg, IDC_STOP));
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

void StartServer() {
    if (g_server->Running()) return;
    // The 39-character limit matches CB_LIMITTEXT set on the field in InitDialog.
    std::string address = ItemText(IDC_ADDRESS, 39);
    BOOL ok = FALSE;
    // Read as unsigned; `ok` is false for text that is not a number, and port 0 is refused as
    // well.
    UINT port = GetDlgItemInt(g_dlg, IDC_PORT, &ok, FALSE);
    if (!ok || port == 0) {
        Warn("ポート番号が不正です。", "確認");
        return;
    }
    std::string bindIp = ServerBindAddress(address.c_str());
    // Start reports its own failure through the view's Msg, so the controls are simply left as
    // they were.
    if (!g_server->Start(bindIp.c_str(), port)) return;

    HWND start = GetDlgItem(g_dlg, IDC_START);
    SetWindowTextW(start, W("実行中").c_str());
    EnableWindow(GetDlgItem(g_dlg, IDC_ADDRESS), FALSE);
    EnableWindow(GetDlgItem(g_dlg, IDC_PORT), FALSE);
    EnableWindow(GetDlgItem(g_dlg, IDC_STOP), TRUE);
    EnableWindow(List(), TRUE);
    // Enter now presses Stop instead of Start.
    SendMessageW(g_dlg, DM_SETDEFID, IDC_STOP, 0);
    SetFocus(GetDlgItem(g_dlg, IDC_STOP));
    // Start is disabled only after focus has moved to Stop, so the control being disabled does not
    // hold the focus.
    EnableWindow(start, FALSE);
    SetWindowIcon(IDI_RUNNING);
    UpdateTray();
    // Entries kept over a stop are shown again at once.
    RefreshList();
}

void StopServer() {
    // Only the rows go; Stop keeps the registry, and the next StartServer shows its entries again
    // through RefreshList.
    SendMessageW(List(), LVM_DELETEALLITEMS, 0, 0);
    g_server->Stop();
    HWND start = GetDlgItem(g_dlg, IDC_START);
    EnableWindow(start, TRUE);
    SetWindowTextW(start, W("開始").c_str());
    EnableWindow(GetDlgItem(g_dlg, IDC_ADDRESS), TRUE);
    EnableWindow(GetDlgItem(g_dlg, IDC_PORT), TRUE);
    SendMessageW(g_dlg, DM_SETDEFID, IDC_START, 0);
    SetFocus(start);
    EnableWindow(GetDlgItem(g_dlg, IDC_STOP), FALSE);
    EnableWindow(List(), FALSE);
    SetDlgItemTextW(g_dlg, IDC_COUNT, L"0");
    SetWindowIcon(IDI_STOPPED);
    UpdateTray();
}

// ---------------------------------------------------------------------------
// Creation and closing
// ---------------------------------------------------------------------------

void OnSocket(int channel, plat::Socket s, int event, int error) {
    if (g_server) g_server->OnSocketEvent(channel, s, event, error);
}

void OnTimer(int id) {
    if (g_server) g_server->OnTimer(id);
}

// Searches the whole list from the start (wParam -1) and returns the matching index, or a negative
// CB_ERR.
int FindComboEntry(const std::string& sjis) {
    std::wstring w = W(sjis);
    return (int)SendDlgItemMessageW(g_dlg, IDC_ADDRESS, CB_FINDSTRINGEXACT, (WPARAM)-1,
                                    (LPARAM)w.c_str());
}

void AddColumn(int index, const char* title, int width) {
    std::wstring t = W(title);
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.cx = width;
    col.iSubItem = index;
    col.pszText = const_cast<wchar_t*>(t.c_str());
    SendMessageW(List(), LVM_INSERTCOLUMNW, index, (LPARAM)&col);
}

void InitDialog() {
    // On failure the rest of the setup is skipped and g_netStarted stays false, so start commands
    // from the button or the tray menu are ignored.
    if (!plat::NetStartup()) {
        Warn("WSAStartup()が失敗しました。", "エラー発生");
        return;
    }
    g_netStarted = true;
    plat::SetSocketEventHandler(OnSocket);
    plat::SetTimerHandler(OnTimer);
    // The probe timer runs from here until CloseDialog stops it, whether or not the server is
    // running; its ticks reach the core through OnTimer.
    plat::StartTimer(kServerTimerId, kServerProbeMs);

    AddColumn(0, "IP", 100);
    AddColumn(1, "PORT", 45);
    AddColumn(2, "TRIP", 85);
    AddColumn(3, "DATE", 70);
    SendMessageW(List(), LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    SetDlgItemTextW(g_dlg, IDC_COUNT, L"0");
    SetWindowIcon(IDI_SERVER);

    // The addresses of the interfaces, one per interface.
    std::vector<plat::Interface> ifaces;
    if (!plat::ListInterfaces(&ifaces)) {
        Warn("IPアドレスの取得に失敗しました。", "エラー発生");
    } else {
        for (const plat::Interface& i : ifaces) {
            // Interfaces without an address are skipped, the last address of each is offered, and
            // an address already listed is not added twice.
            if (i.addresses.empty()) continue;
            const std::string& a = i.addresses.back();
            if (FindComboEntry(a) >= 0) continue;
            SendDlgItemMessageW(g_dlg, IDC_ADDRESS, CB_ADDSTRING, 0, (LPARAM)W(a).c_str());
        }
    }
    // The any-address text is always the last entry of the list.
    SendDlgItemMessageW(g_dlg, IDC_ADDRESS, CB_ADDSTRING, 0,
                        (LPARAM)W(kServerAnyAddressText).c_str());
    SendDlgItemMessageW(g_dlg, IDC_ADDRESS, CB_LIMITTEXT, 39, 0);

    std::string host;
    if (!plat::HostFirstAddress(&host)) host = "127.0.0.1";
    SetDlgItemTextW(g_dlg, IDC_DEFAULT_ADDRESS, W("標準IPアドレス　" + host).c_str());

    char ip[64], port[16], autoStart[16];
    IniGetString(kSection, "ServerIp", "0.0.0.0", ip, sizeof ip, g_iniPath.c_str());
    IniGetString(kSection, "ServerPort", "58215", port, sizeof port, g_iniPath.c_str());
    IniGetString(kSection, "AutoStartup", "false", autoStart, sizeof autoStart, g_iniPath.c_str());
    int at = strcmp(ip, "0.0.0.0") != 0 ? FindComboEntry(ip) : -1;
    if (at < 0) at = FindComboEntry(host);
    if (at >= 0) SendDlgItemMessageW(g_dlg, IDC_ADDRESS, CB_SETCURSEL, at, 0);
    else SetDlgItemTextW(g_dlg, IDC_ADDRESS, W(host).c_str());
    // Eight characters, matching what CloseDialog reads back with ItemText.
    SendDlgItemMessageW(g_dlg, IDC_PORT, EM_LIMITTEXT, 8, 0);
    SetDlgItemTextW(g_dlg, IDC_PORT, W(port).c_str());

    // With auto start the window is never shown: the server starts and the dialog goes straight to
    // the tray, even when Start failed.
    if (strcmp(autoStart, "true") == 0) {
        CheckDlgButton(g_dlg, IDC_AUTOSTART, BST_CHECKED);
        StartServer();
        MinimiseToTray();
    } else {
        ShowWindow(g_dlg, SW_SHOW);
    }
}

void CloseDialog() {
    // The server stops first; the field texts are then saved as shown, so a chosen any-address
    // text is found again by FindComboEntry at the next launch.
    if (g_server) g_server->Stop();
    std::string address = ItemText(IDC_ADDRESS, 39);
    std::string port = ItemText(IDC_PORT, 8);
    bool autoStart = IsDlgButtonChecked(g_dlg, IDC_AUTOSTART) == BST_CHECKED;
    IniWriteString(kSection, "ServerIp", address.c_str(), g_iniPath.c_str());
    IniWriteString(kSection, "ServerPort", port.c_str(), g_iniPath.c_str());
    IniWriteString(kSection, "AutoStartup", autoStart ? "true" : "false", g_iniPath.c_str());
    if (g_trayShown) RemoveTray();
    plat::StopTimer(kServerTimerId);
    if (!DestroyWindow(g_dlg)) Warn("DestroyWindow()が失敗しました。", "エラー");
    // Network cleanup runs only when NetStartup succeeded, and the flag is cleared so it cannot
    // run twice.
    if (g_netStarted && !plat::NetCleanup()) Warn("WSACleanup()を失敗しました。", "エラー");
    g_netStarted = false;
}

void TrayMenu() {
    HMENU menu = LoadMenuW(g_inst, MAKEINTRESOURCEW(IDR_TRAYMENU));
    if (!menu) return;
    HMENU popup = GetSubMenu(menu, 0);
    bool running = g_server->Running();
    // Start is grayed while running and Stop while stopped, mirroring the dialog's buttons.
    EnableMenuItem(popup, ID_TRAY_START, MF_BYCOMMAND | (running ? MF_GRAYED : MF_ENABLED));
    EnableMenuItem(popup, ID_TRAY_STOP, MF_BYCOMMAND | (running ? MF_ENABLED : MF_GRAYED));
    POINT pt;
    GetCursorPos(&pt);
    // The window must be foreground before TrackPopupMenu and get a message after it, or the menu
    // would not close when the user clicks elsewhere.
    SetForegroundWindow(g_dlg);
    TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, g_dlg, nullptr);
    PostMessageW(g_dlg, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // When the taskbar is recreated the icon is added again, but only while the window is hidden;
    // RemoveTray first clears a stale icon and the flag.
    if (g_taskbarCreated && msg == g_taskbarCreated) {
        if (!IsWindowVisible(hwnd)) {
            RemoveTray();
            AddTray();
        }
        return TRUE;
    }
    switch (msg) {
    case WM_INITDIALOG:
        g_dlg = hwnd;
        InitDialog();
        // Returning FALSE leaves the focus where InitDialog or StartServer put it.
        return FALSE;
    case WM_SYSCOMMAND:
        // The low four bits of wParam are used by the system, so they are masked before comparing.
        if ((wp & 0xFFF0) == SC_MINIMIZE) {
            MinimiseToTray();
            // The minimise is handled here, so the system does not minimise the window as well.
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    case kTrayMessage:
        if (wp == kTrayId) {
            if (lp == WM_LBUTTONUP) RestoreFromTray();
            else if (lp == WM_RBUTTONUP) TrayMenu();
        }
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_START:
        case ID_TRAY_START:
            if (g_netStarted) StartServer();
            return TRUE;
        case IDC_STOP:
        case ID_TRAY_STOP:
            if (g_server->Running()) StopServer();
            return TRUE;
        case ID_TRAY_OPEN:
            RestoreFromTray();
            return TRUE;
        case ID_TRAY_EXIT:
        case IDCANCEL:  // Esc does not close the server
            // Only the tray menu's Exit closes; IDCANCEL is swallowed.
            if (LOWORD(wp) == ID_TRAY_EXIT) CloseDialog();
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        // Closing the window shuts the server down and saves the settings rather than hiding it.
        CloseDialog();
        return TRUE;
    case WM_DESTROY:
        // The quit message ends the message loop in wWinMain.
        PostQuitMessage(0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
    g_inst = inst;
    HANDLE mutex =
        CreateMutexW(nullptr, TRUE, L"QuorvinMultiplexStartingPreventionILoveCatServer");
    // The named mutex lets one instance run; a second one finds it already existing, warns and
    // leaves.
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        MessageBoxW(nullptr, W("QuorvinServerは既に起動中です。").c_str(), W("確認").c_str(),
                    MB_OK | MB_ICONWARNING);
        if (mutex) CloseHandle(mutex);
        return 0;
    }
    // The list view and standard control classes must be registered before the dialog is created.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    HMODULE riched = LoadLibraryW(L"RICHED32.DLL");
    plat_win32_Init(inst);

    // The configuration lives in the directory the server was started in.
    wchar_t cwd[MAX_PATH] = L".";
    GetCurrentDirectoryW(MAX_PATH, cwd);
    // The configuration path follows the current directory, not the program's; if that cannot be
    // read, the path starts from ".".
    g_iniPath = plat::WideToSjis(cwd) + "\\quorvinServer.ini";
    g_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

    DialogView view;
    // The view and the server live on this stack for the whole loop; g_server is cleared before
    // they are destroyed.
    RendezvousServer server(&view);
    g_server = &server;
    // What one address may ask of the server; a value out of range keeps its
    // default, and the file is written back with what is in force.
    ServerLimits limits;
    // No bad-key report is wanted, so null is passed.
    ReadServerLimits(g_iniPath.c_str(), &limits, nullptr);
    server.SetLimits(limits);
    WriteServerLimits(g_iniPath.c_str(), limits);

    HWND dlg = CreateDialogParamW(inst, MAKEINTRESOURCEW(IDD_SERVER), nullptr, DialogProc, 0);
    if (!dlg) {
        MessageBoxW(nullptr, W("メイン画面を作成できませんでした。").c_str(), L"QuorvinServer",
                    MB_OK | MB_ICONWARNING);
    } else {
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            // IsWindow guards the call because g_dlg stays set after CloseDialog destroys the
            // window; IsDialogMessageW gives the modeless dialog its Tab and Enter handling.
            if (g_dlg && IsWindow(g_dlg) && IsDialogMessageW(g_dlg, &m)) continue;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    g_server = nullptr;
    // The registry is emptied before the server is destroyed at the end of this function.
    server.registry().Clear();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    // A null handle from LoadLibraryW is skipped; only a failed unload is reported.
    if (riched && !FreeLibrary(riched))
        MessageBoxW(nullptr, W("FreeLibrary()を失敗しました。").c_str(), W("エラー").c_str(),
                    MB_OK | MB_ICONWARNING);
    return 0;
}
