// What several dialogs of the Win32 client do alike: menu check marks,
// placing controls, centring, choosing a file to open, the four transparency
// levels and the topmost toggle of the main and chat windows.
#pragma once

#include <windows.h>

namespace ui {

// Checks or unchecks menu item `id` of the window's menu.
void CheckItem(HWND dlg, UINT id, bool on);
// `px` pixels of a layout made for 96 dpi, at the window's resolution.
int Scaled(HWND hwnd, int px);
// The width button `id` needs to show its whole text in its font.
int ButtonTextWidth(HWND dlg, int id);
// Moves control `id` to (x, y) with size (w, h); negative sizes become 0.
void Place(HWND dlg, int id, int x, int y, int w, int h);
// After a layout: the window and all its controls (the panes' too) drawn
// anew, so that no control is lost under a sibling's or the background's
// paint.
void Repaint(HWND dlg);
// Centres a window on the work area of the screen.
void CentreOnWorkArea(HWND hwnd);
// The open-file dialog with the title `title`, the one filter
// "All files (*.*)", an existing file only and no read-only box: the chosen
// path in `path` (`size` characters). False when the user cancelled.
bool PickFileToOpen(HWND owner, const wchar_t* title, wchar_t* path, DWORD size);

// The four transparency levels of a window menu, "高" (1) to "なし" (4), as
// the menu item ids of that window.
struct HideLevelMenu {
    UINT ids[4];
};
// The alpha of level 1..4 (51, 127, 178, 255); 255 for any other level.
BYTE HideLevelAlpha(int level);
// At creation: a layered window with `level` applied and its item checked;
// without layered windows the four items are greyed.
void InitHideLevel(HWND dlg, const HideLevelMenu& menu, int level);
// Menu command `id` chooses a level: applied, only its item checked, and
// stored in `*level`. Nothing happens when it is checked already. False when
// `id` is not one of the four.
bool ChooseHideLevel(HWND dlg, const HideLevelMenu& menu, UINT id, int* level);

// Puts the window on top of the others or not (without moving it) and sets
// the check mark of menu item `id`.
void ApplyTopmost(HWND dlg, UINT id, bool on);
// The "常に手前に表示" command: flips `*on` and applies it.
void ToggleTopmost(HWND dlg, UINT id, bool* on);

// A column of a report list view: its header and the widest text it is
// expected to show.
struct ListColumn {
    const wchar_t* header;
    const wchar_t* widest;
};
// Adds the columns to `list` (left aligned), each as wide as its header or
// its widest text in the list's font, whichever is wider, with the margins the
// list and its header draw around a text. The sum of the widths.
int AddFittedColumns(HWND list, const ListColumn* cols, int n);
// The outer width a window needs for a list inside it to show `listWidth`
// pixels of columns without a horizontal scroll bar, when the list is
// `clientLess` pixels narrower than the window's client area.
int WindowWidthForList(HWND window, HWND list, int listWidth, int clientLess);

}  // namespace ui
