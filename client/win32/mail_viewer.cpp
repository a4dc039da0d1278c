// The message viewer of the mailbox window (dialog 108): the message's text
// in a read-only rich edit with clickable web addresses and the right-click
// menu 116, the action button (accept a friend request, fetch the
// attachment), and "テキスト保存".
#include "ui.h"  // windows.h first

#include <commdlg.h>
#include <richedit.h>

#include <cwchar>
#include <string>

#include "dlgutil.h"
#include "messages/mailfile.h"
#include "messages/mailview.h"
#include "messages_win.h"
#include "resource.h"
#include "richtext.h"
#include "text.h"

namespace ui {

namespace {

HWND s_viewer = nullptr;
// The message shown (its fields as read from the mailbox).
MailRow s_shown;
bool s_hasShown = false;

void Layout(HWND pane) {
    auto S = [pane](int px) { return Scaled(pane, px); };
    RECT rc;
    GetClientRect(pane, &rc);
    int w = rc.right, h = rc.bottom;
    Place(pane, IDC_VIEW_TEXT, S(5), S(5), w - S(10), h - S(40));
    Place(pane, IDC_VIEW_ACTION, S(5), h - S(30), S(130), S(20));
    Place(pane, IDC_VIEW_SAVE, w - S(105), h - S(30), S(100), S(20));
    Place(pane, IDC_VIEW_ACTIONDATA, S(200), h - S(30), S(30), S(20));
    Place(pane, IDC_VIEW_FILENAME, S(240), h - S(30), S(30), S(20));
    Place(pane, IDC_VIEW_NUMBER, S(280), h - S(30), S(30), S(20));
    Repaint(pane);
}

// The action button as the message's action says: hidden without one,
// "実行済み" and disabled once it was carried out.
void SetAction(HWND pane, const MailRow& row) {
    MailAction a = MailActionOf(row);
    HWND button = GetDlgItem(pane, IDC_VIEW_ACTION);
    SetWindowTextW(button, Wide(a.label).c_str());
    ShowWindow(button, a.kind == MAIL_ACTION_NONE ? SW_HIDE : SW_SHOW);
    EnableWindow(button, a.kind != MAIL_ACTION_NONE && !a.done);
}

void RunAction(HWND pane) {
    if (!s_hasShown) return;
    MailRow row = s_shown;
    RunMailAction(row.number.c_str(), row.file.c_str(), row.action.c_str());
    // Whatever happened, the button shows what the done list now says.
    if (IsWindow(pane)) SetAction(pane, row);
}

// "テキスト保存": the viewer's text into a file the user names.
void SaveText(HWND pane) {
    wchar_t path[MAX_PATH] = L"Mail.txt";
    OPENFILENAMEW ofn;
    ZeroMemory(&ofn, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = pane;
    ofn.lpstrFilter = L"text(*.txt)\0*.txt\0All files(*.*)\0*.*\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = L"txt";
    ofn.lpstrTitle = L"Quorvin...名前を付けて保存";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&ofn)) return;
    HWND edit = GetDlgItem(pane, IDC_VIEW_TEXT);
    int n = GetWindowTextLengthW(edit);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(edit, &text[0], n + 1);
    text.resize(wcslen(text.c_str()));
    SaveMailText(Sjis(path).c_str(), Sjis(text).c_str());
}

void OnNotify(HWND pane, const NMHDR* hdr) {
    if (hdr->idFrom != IDC_VIEW_TEXT) return;
    HWND edit = hdr->hwndFrom;
    if (hdr->code == EN_LINK) {
        const ENLINK* link = reinterpret_cast<const ENLINK*>(hdr);
        if (link->msg == WM_LBUTTONUP) OpenWebLink(pane, edit, link->chrg);
    } else if (hdr->code == EN_MSGFILTER) {
        const MSGFILTER* f = reinterpret_cast<const MSGFILTER*>(hdr);
        if (f->msg == WM_RBUTTONUP) SelectionMenu(pane, edit);
    }
}

INT_PTR CALLBACK ViewerProc(HWND pane, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        HWND edit = GetDlgItem(pane, IDC_VIEW_TEXT);
        SendMessageW(edit, EM_AUTOURLDETECT, TRUE, 0);
        SendMessageW(edit, EM_SETEVENTMASK, 0, ENM_LINK | ENM_CHANGE | ENM_MOUSEEVENTS);
        return TRUE;
    }
    case WM_SIZE:
        Layout(pane);
        return TRUE;
    case WM_NOTIFY:
        OnNotify(pane, reinterpret_cast<const NMHDR*>(lp));
        SetWindowLongPtrW(pane, DWLP_MSGRESULT, 0);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_VIEW_SAVE:
            SaveText(pane);
            return TRUE;
        case IDC_VIEW_ACTION:
            RunAction(pane);
            return TRUE;
        case IDC_VIEW_TEXT:
            if (HIWORD(wp) == EN_CHANGE) {
                // The viewer is usable only while it shows a message.
                HWND edit = GetDlgItem(pane, IDC_VIEW_TEXT);
                EnableWindow(edit, GetWindowTextLengthW(edit) > 0);
            }
            return TRUE;
        }
        return SelectionMenuCommand(pane, GetDlgItem(pane, IDC_VIEW_TEXT), LOWORD(wp)) ? TRUE : FALSE;
    }
    return FALSE;
}

}  // namespace

HWND CreateMailViewer(HWND parent) {
    s_viewer = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_MAIL_VIEWER), parent, ViewerProc, 0);
    return s_viewer;
}

HWND MailViewer() { return s_viewer; }

void ViewerShow(const MailRow& row) {
    if (!s_viewer) return;
    s_shown = row;
    s_hasShown = true;
    HWND edit = GetDlgItem(s_viewer, IDC_VIEW_TEXT);
    std::wstring text = Wide(MailViewerText(row));
    // A friend request's stored text names the button "[許可する]"; the button
    // reads "フレンド登録を許可する", so the viewer names it so (the file keeps
    // its text).
    const std::wstring oldName = L"[許可する]ボタン", newName = L"[フレンド登録を許可する]ボタン";
    for (size_t at = text.find(oldName); at != std::wstring::npos; at = text.find(oldName, at + newName.size()))
        text.replace(at, oldName.size(), newName);
    EnableWindow(edit, !text.empty());
    SetWindowTextW(edit, text.c_str());
    SetDlgItemTextW(s_viewer, IDC_VIEW_ACTIONDATA, Wide(row.action).c_str());
    SetDlgItemTextW(s_viewer, IDC_VIEW_FILENAME, Wide(row.file).c_str());
    SetDlgItemTextW(s_viewer, IDC_VIEW_NUMBER, Wide(row.number).c_str());
    SetAction(s_viewer, row);
}

void ViewerClear() {
    if (!s_viewer) return;
    s_hasShown = false;
    s_shown = MailRow();
    SetDlgItemTextW(s_viewer, IDC_VIEW_TEXT, L"");
    EnableWindow(GetDlgItem(s_viewer, IDC_VIEW_TEXT), FALSE);
    for (int id : {IDC_VIEW_ACTIONDATA, IDC_VIEW_FILENAME, IDC_VIEW_NUMBER}) SetDlgItemTextW(s_viewer, id, L"");
    HWND button = GetDlgItem(s_viewer, IDC_VIEW_ACTION);
    ShowWindow(button, SW_HIDE);
    EnableWindow(button, FALSE);
}

}  // namespace ui
