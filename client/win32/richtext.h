// What the read-only rich-edit texts of the client (the chat log, the
// message viewer) do alike: selections, web addresses opened with the shell,
// and the right-click menu 116 ("コピー", "すべて選択", "Googleで検索する",
// "Wikipediaで検索する").
#pragma once

#include <windows.h>
#include <richedit.h>

#include <string>

namespace ui {

void SelectRange(HWND edit, LONG from, LONG to);
bool HasSelection(HWND edit);
// The selected text of a rich edit, cut to `maxBytes` bytes of Shift-JIS.
std::wstring SelectedText(HWND edit, size_t maxBytes);
// The text between two character positions.
std::wstring TextRange(HWND edit, LONG from, LONG to);

// Opens a link or a web address with the default handler; when that fails,
// with the browser of the system ("IExplore", verb "Open").
void OpenAddress(HWND owner, const std::wstring& url);
// A detected web address of `edit` was clicked (EN_LINK, left button up):
// it is selected and opened. False when the link is not a web address (its
// text begins with a backslash: a file link of the chat log).
bool OpenWebLink(HWND owner, HWND edit, const CHARRANGE& range);

// Menu 116 at the cursor for `edit`, its commands going to `owner`; copy and
// the two searches are greyed while nothing is selected.
void SelectionMenu(HWND owner, HWND edit);
// The commands of menu 116 on `edit`. False when `id` is not one of them.
bool SelectionMenuCommand(HWND owner, HWND edit, UINT id);

}  // namespace ui
