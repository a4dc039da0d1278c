// Selections, web addresses and the right-click menu of the client's
// read-only rich-edit texts.
#include "richtext.h"

#include <richedit.h>
#include <shellapi.h>

#include <cwchar>
#include <vector>

#include "rooms_resource.h"
#include "text.h"
#include "ui.h"

namespace ui {

// Passing 0 and -1 selects the whole text, as the select-all command does.
void SelectRange(HWND edit, LONG from, LONG to) {
    CHARRANGE cr = {from, to};
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr));
}

// A selection whose start equals its end is only a caret and counts as none.
bool HasSelection(HWND edit) {
    CHARRANGE cr = {0, 0};
    SendMessageW(edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    return cr.cpMax != cr.cpMin;
}

std::wstring SelectedText(HWND edit, size_t maxBytes) {
    CHARRANGE cr = {0, 0};
    SendMessageW(edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    if (cr.cpMax <= cr.cpMin) return L"";
    // One extra element for the terminating null that EM_GETSELTEXT writes after the selected
    // text.
    std::vector<wchar_t> buf(static_cast<size_t>(cr.cpMax - cr.cpMin) + 1, L'\0');
    SendMessageW(edit, EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(buf.data()));
    // The text goes through Shift-JIS so the cut counts bytes as the engine does: with maxBytes
    // 511, a selection of 300 double-byte characters keeps 255 of them (510 bytes), since a 256th
    // would need 512.
    return Wide(SjisCut(Sjis(buf.data()), maxBytes));
}

std::wstring TextRange(HWND edit, LONG from, LONG to) {
    if (to <= from) return L"";
    // Sized for the range plus the terminating null; an empty or reversed range has already
    // returned empty text without sending any message.
    std::vector<wchar_t> buf(static_cast<size_t>(to - from) + 1, L'\0');
    TEXTRANGEW tr;
    tr.chrg.cpMin = from;
    tr.chrg.cpMax = to;
    tr.lpstrText = buf.data();
    SendMessageW(edit, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr));
    return buf.data();
}

void OpenAddress(HWND owner, const std::wstring& url) {
    HINSTANCE r = ShellExecuteW(owner, nullptr, url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports failure with a value of 32 or less; only then is the fallback tried.
    if (reinterpret_cast<INT_PTR>(r) <= 32)
        ShellExecuteW(owner, L"Open", L"IExplore", url.c_str(), nullptr, SW_SHOWNORMAL);
}

bool OpenWebLink(HWND owner, HWND edit, const CHARRANGE& range) {
    // The range is selected even when it is empty.
    SelectRange(edit, range.cpMin, range.cpMax);
    if (range.cpMax - range.cpMin <= 0) return false;
    std::wstring text = Wide(SjisCut(Sjis(TextRange(edit, range.cpMin, range.cpMax)), 511));
    // A text starting with a backslash is a file link; returning false leaves it to the caller.
    if (text.empty() || text[0] == L'\\') return false;
    OpenAddress(owner, text);
    return true;
}

namespace {

// The selected words as the query part of a web address: the text goes in as
// it is, except the few characters that would end or split the address
// (blanks and line breaks, "#", "%", "&", "+", "?", quotes), which are written
// as %XX.
std::wstring QueryText(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c < 0x21 || c == L'#' || c == L'%' || c == L'&' || c == L'+' || c == L'?' || c == L'"' ||
            c == L'\'' || c == 0x7F) {
            wchar_t hex[4];
            // Blanks, tabs and line breaks all become %20, the other listed characters their own
            // code: "a b#c" turns into "a%20b%23c".
            swprintf(hex, 4, L"%%%02X", static_cast<unsigned>(c < 0x21 ? L' ' : c) & 0xFF);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

void WebSearch(HWND owner, HWND edit, const wchar_t* prefix) {
    std::wstring words = SelectedText(edit, 511);
    if (words.empty()) return;
    // Nothing opens for an empty selection; otherwise the selection, cut to 511 Shift-JIS bytes,
    // is appended to the prefix.
    OpenAddress(owner, prefix + QueryText(words));
}

}  // namespace

void SelectionMenu(HWND owner, HWND edit) {
    HMENU menu = LoadMenuW(g_inst, MAKEINTRESOURCEW(IDM_CHAT_LOG_CONTEXT));
    if (!menu) return;
    HMENU popup = GetSubMenu(menu, 0);
    if (!HasSelection(edit)) {
        // Select-all stays enabled, so a selection can still be made from this menu.
        for (UINT id : {IDM_LOG_COPY, IDM_LOG_GOOGLE, IDM_LOG_WIKIPEDIA})
            EnableMenuItem(popup, id, MF_BYCOMMAND | MF_GRAYED);
    }
    POINT pt;
    GetCursorPos(&pt);
    TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, owner, nullptr);
    // The posted WM_NULL makes the owner's thread handle a message after TrackPopupMenu returns,
    // so the menu dismisses properly the next time it is shown.
    PostMessageW(owner, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

bool SelectionMenuCommand(HWND owner, HWND edit, UINT id) {
    switch (id) {
    case IDM_LOG_COPY:
        SendMessageW(edit, WM_COPY, 0, 0);
        return true;
    case IDM_LOG_SELECT_ALL:
        SelectRange(edit, 0, -1);
        return true;
    case IDM_LOG_GOOGLE:
        WebSearch(owner, edit, L"https://www.google.co.jp/search?hl=ja&q=");
        return true;
    case IDM_LOG_WIKIPEDIA:
        WebSearch(owner, edit, L"https://ja.wikipedia.org/wiki/");
        return true;
    }
    // Other ids are left to the caller.
    return false;
}

}  // namespace ui
