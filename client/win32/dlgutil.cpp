// Shared dialog helpers of the Win32 client.
#include "dlgutil.h"

#include "ui.h"

#include <commdlg.h>
#include <shellapi.h>

#include <ctime>
#include <string>

#include "base/history.h"
#include "platform/platform.h"
#include "text.h"

namespace ui {

bool PickFileToOpen(HWND owner, const wchar_t* title, wchar_t* path, DWORD size) {
    path[0] = L'\0';
    OPENFILENAMEW ofn;
    ZeroMemory(&ofn, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = L"All files (*.*)\0*.*\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = size;
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameW(&ofn) != 0;
}

void CheckItem(HWND dlg, UINT id, bool on) {
    CheckMenuItem(GetMenu(dlg), id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void Place(HWND dlg, int id, int x, int y, int w, int h) {
    HWND ctl = GetDlgItem(dlg, id);
    if (ctl) MoveWindow(ctl, x, y, w < 0 ? 0 : w, h < 0 ? 0 : h, TRUE);
}

void CentreOnWorkArea(HWND hwnd) {
    RECT work, r;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return;
    GetWindowRect(hwnd, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(hwnd, nullptr, work.left + ((work.right - work.left) - w) / 2,
                 work.top + ((work.bottom - work.top) - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BYTE HideLevelAlpha(int level) {
    static const BYTE kAlpha[4] = {51, 127, 178, 255};
    return level >= 1 && level <= 4 ? kAlpha[level - 1] : 255;
}

namespace {

void CheckLevel(HWND dlg, const HideLevelMenu& menu, int level) {
    for (int i = 0; i < 4; ++i) CheckItem(dlg, menu.ids[i], i + 1 == level);
}

}  // namespace

void InitHideLevel(HWND dlg, const HideLevelMenu& menu, int level) {
    if (!LayeredWindowsAvailable()) {
        for (UINT id : menu.ids) EnableMenuItem(GetMenu(dlg), id, MF_BYCOMMAND | MF_GRAYED);
        return;
    }
    if (level < 1 || level > 4) level = 4;
    SetWindowLongPtrW(dlg, GWL_EXSTYLE, GetWindowLongPtrW(dlg, GWL_EXSTYLE) | WS_EX_LAYERED);
    ApplyAlpha(dlg, HideLevelAlpha(level));
    CheckLevel(dlg, menu, level);
}

bool ChooseHideLevel(HWND dlg, const HideLevelMenu& menu, UINT id, int* level) {
    for (int i = 0; i < 4; ++i) {
        if (menu.ids[i] != id) continue;
        if (GetMenuState(GetMenu(dlg), id, MF_BYCOMMAND) & MF_CHECKED) return true;
        ApplyAlpha(dlg, HideLevelAlpha(i + 1));
        *level = i + 1;
        CheckLevel(dlg, menu, i + 1);
        return true;
    }
    return false;
}

void ApplyTopmost(HWND dlg, UINT id, bool on) {
    SetWindowPos(dlg, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    CheckItem(dlg, id, on);
}

void ToggleTopmost(HWND dlg, UINT id, bool* on) {
    *on = !*on;
    ApplyTopmost(dlg, id, *on);
}

void OpenChatHistory(HWND owner) {
    auto opened = [](HINSTANCE r) { return reinterpret_cast<INT_PTR>(r) > 32; };
    const std::string file = HistoryFilePath(std::time(nullptr));
    const std::string folder = HistoryFolder();
    if (plat::FileExists(file.c_str())) {
        // The viewer of text files; Notepad where no program is associated
        // with ".txt".
        const std::wstring quoted = L"\"" + Wide(file) + L"\"";
        if (opened(ShellExecuteW(owner, L"open", Wide(file).c_str(), nullptr, nullptr, SW_SHOWNORMAL)) ||
            opened(ShellExecuteW(owner, L"open", L"notepad.exe", quoted.c_str(), nullptr, SW_SHOWNORMAL)))
            return;
    }
    plat::MakeDir(folder.c_str());
    if (!opened(ShellExecuteW(owner, L"open", Wide(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL)))
        Box((L"チャットログを開けませんでした。\r\n" + Wide(folder)).c_str(), L"エラー", MB_ICONWARNING);
}

}  // namespace ui
