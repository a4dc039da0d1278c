// Shared dialog helpers of the Win32 client.
#include "dlgutil.h"

#include "ui.h"

#include <commctrl.h>
#include <commdlg.h>

#include <string>

namespace ui {

bool PickFileToOpen(HWND owner, const wchar_t* title, wchar_t* path, DWORD size) {
    // Emptying path first opens the dialog with no preset name. size counts wide characters.
    path[0] = L'\0';
    OPENFILENAMEW ofn;
    ZeroMemory(&ofn, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    // The filter is a list of description/pattern pairs ended by two nulls; the literal's own
    // terminator supplies the second.
    ofn.lpstrFilter = L"All files (*.*)\0*.*\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = size;
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameW(&ofn) != 0;
}

namespace {

int StringWidth(HWND list, const wchar_t* text) {
    return static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text)));
}

}  // namespace

// Each column's width is the larger of its header need and its widest-sample need, and the total
// is returned for sizing the list. For example, with edge 2 and a 40-pixel header text, the header
// need is 54. A 60-pixel sample in column 0 needs 60+12+8+6=86, so the column gets 86.
int AddFittedColumns(HWND list, const ListColumn* cols, int n) {
    // The header keeps 3 edges free on either side of its text, the list a
    // little more around an item's label (and the first column its own
    // indent); 2 pixels more stand for the grid line and the rounding.
    const int edge = GetSystemMetrics(SM_CXEDGE);
    int total = 0;
    for (int i = 0; i < n; ++i) {
        int header = StringWidth(list, cols[i].header) + 6 * edge + 2;
        int widest = StringWidth(list, cols[i].widest) + 6 * edge + (i == 0 ? 8 : 2) + 6;
        LVCOLUMNW c;
        ZeroMemory(&c, sizeof c);
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        c.fmt = LVCFMT_LEFT;
        c.pszText = const_cast<wchar_t*>(cols[i].header);
        c.cx = header > widest ? header : widest;
        c.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
        total += c.cx;
    }
    return total;
}

int WindowWidthForList(HWND window, HWND list, int listWidth, int clientLess) {
    RECT outer, client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    // Outer width minus client width gives the window's non-client thickness.
    int frame = (outer.right - outer.left) - client.right;
    // The list's own border and a vertical scroll bar when rows overflow.
    RECT lo, lc;
    GetWindowRect(list, &lo);
    GetClientRect(list, &lc);
    int listFrame = (lo.right - lo.left) - lc.right;
    // Without a scroll bar now, its width is still counted, so rows added later do not squeeze the
    // columns.
    if (!(GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL)) listFrame += GetSystemMetrics(SM_CXVSCROLL);
    // The total is the list content, its frame, the client space the caller needs beside the list,
    // and the window frame.
    return listWidth + listFrame + clientLess + frame;
}

void CheckItem(HWND dlg, UINT id, bool on) {
    CheckMenuItem(GetMenu(dlg), id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// For example, 200 at 144 dpi gives 300. Without a DC, or when the reported dpi is not positive,
// 96 is used.
int Scaled(HWND hwnd, int px) {
    HDC dc = GetDC(hwnd);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(hwnd, dc);
    return MulDiv(px, dpi > 0 ? dpi : 96, 96);
}

int ButtonTextWidth(HWND dlg, int id) {
    HWND ctl = GetDlgItem(dlg, id);
    if (!ctl) return 0;
    int len = GetWindowTextLengthW(ctl);
    // The buffer has room for the terminator that GetWindowTextW writes, and it is trimmed back
    // afterwards.
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(ctl, &text[0], len + 1);
    text.resize(static_cast<size_t>(len));
    HDC dc = GetDC(ctl);
    // The text is measured in the control's own font, and the DC's previous font is put back
    // before release.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(ctl, WM_GETFONT, 0, 0)));
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), len, &size);
    SelectObject(dc, old);
    ReleaseDC(ctl, dc);
    // The frame and the focus rectangle on either side.
    return size.cx + 4 * GetSystemMetrics(SM_CXEDGE) + Scaled(dlg, 8);
}

void Place(HWND dlg, int id, int x, int y, int w, int h) {
    HWND ctl = GetDlgItem(dlg, id);
    // Negative sizes clamp to zero, which happens when the dialog is made smaller than the
    // layout's margins.
    if (ctl) MoveWindow(ctl, x, y, w < 0 ? 0 : w, h < 0 ? 0 : h, TRUE);
}

void Repaint(HWND dlg) {
    RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void CentreOnWorkArea(HWND hwnd) {
    RECT work, r;
    // If the work area cannot be read, the window stays where it is.
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return;
    GetWindowRect(hwnd, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(hwnd, nullptr, work.left + ((work.right - work.left) - w) / 2,
                 work.top + ((work.bottom - work.top) - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BYTE HideLevelAlpha(int level) {
    static const BYTE kAlpha[4] = {51, 127, 178, 255};
    // Levels 1 to 4 index the table, and any other level gives 255, fully opaque.
    return level >= 1 && level <= 4 ? kAlpha[level - 1] : 255;
}

namespace {

void CheckLevel(HWND dlg, const HideLevelMenu& menu, int level) {
    // Only the item at index level-1 is checked. A level outside 1 to 4 leaves all four unchecked.
    for (int i = 0; i < 4; ++i) CheckItem(dlg, menu.ids[i], i + 1 == level);
}

}  // namespace

void InitHideLevel(HWND dlg, const HideLevelMenu& menu, int level) {
    // Without layered windows, all four level items are greyed and the window is left as it is.
    if (!LayeredWindowsAvailable()) {
        for (UINT id : menu.ids) EnableMenuItem(GetMenu(dlg), id, MF_BYCOMMAND | MF_GRAYED);
        return;
    }
    // An out-of-range level falls back to 4, and WS_EX_LAYERED is set before ApplyAlpha.
    if (level < 1 || level > 4) level = 4;
    SetWindowLongPtrW(dlg, GWL_EXSTYLE, GetWindowLongPtrW(dlg, GWL_EXSTYLE) | WS_EX_LAYERED);
    ApplyAlpha(dlg, HideLevelAlpha(level));
    CheckLevel(dlg, menu, level);
}

bool ChooseHideLevel(HWND dlg, const HideLevelMenu& menu, UINT id, int* level) {
    for (int i = 0; i < 4; ++i) {
        if (menu.ids[i] != id) continue;
        // Choosing the already checked level counts as handled but changes neither the alpha nor
        // *level.
        if (GetMenuState(GetMenu(dlg), id, MF_BYCOMMAND) & MF_CHECKED) return true;
        ApplyAlpha(dlg, HideLevelAlpha(i + 1));
        *level = i + 1;
        CheckLevel(dlg, menu, i + 1);
        return true;
    }
    // Only ids outside the four level items return false.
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

}  // namespace ui
