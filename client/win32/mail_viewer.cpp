// The message viewer of the mailbox window (dialog 108): the message's text
// in a read-only rich edit with clickable web addresses and the right-click
// menu 116, the action button (accept a friend request, fetch the
// attachment), and "テキスト保存"; and, once an attachment fetched from the
// viewer has ended, a status line saying how, with a button that opens it.
#include "ui.h"  // windows.h first

#include <commdlg.h>
#include <richedit.h>

#include <cstddef>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "dlgutil.h"
#include "messages/mailfile.h"
#include "messages/mailview.h"
#include "messages_win.h"
#include "open_file.h"
#include "resource.h"
#include "richtext.h"
#include "text.h"

namespace ui {

namespace {

HWND s_viewer = nullptr;
// The message shown (its fields as read from the mailbox).
MailRow s_shown;
bool s_hasShown = false;

// An attachment fetched from the viewer: the message it came with (its
// number) and its file name, while it is fetched; and how it ended.
struct Fetching {
    std::string number;
    std::string file;
};
std::vector<Fetching> s_fetching;
struct Outcome {
    bool received;
    std::wstring text;     // the status line
    std::wstring savedAs;  // where it was saved, when received
};
std::map<std::string, Outcome> s_outcomes;  // by message number

// A field of the mailbox without its line end.
std::string Bare(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

const Outcome* OutcomeOfShown() {
    if (!s_hasShown) return nullptr;
    auto it = s_outcomes.find(Bare(s_shown.number));
    return it == s_outcomes.end() ? nullptr : &it->second;
}

void Layout(HWND pane) {
    auto S = [pane](int px) { return Scaled(pane, px); };
    RECT rc;
    GetClientRect(pane, &rc);
    int w = rc.right, h = rc.bottom;
    // The status line of the shown message's attachment, when there is one,
    // sits between the text and the buttons.
    const Outcome* o = OutcomeOfShown();
    Place(pane, IDC_VIEW_TEXT, S(5), S(5), w - S(10), h - S(o ? 66 : 40));
    Place(pane, IDC_VIEW_STATUS, S(5), h - S(56), w - S(120), S(18));
    Place(pane, IDC_VIEW_OPEN, w - S(105), h - S(58), S(100), S(20));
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

// The status line and its button as the shown message's attachment ended.
void ShowStatus(HWND pane) {
    const Outcome* o = OutcomeOfShown();
    SetDlgItemTextW(pane, IDC_VIEW_STATUS, o ? o->text.c_str() : L"");
    ShowWindow(GetDlgItem(pane, IDC_VIEW_STATUS), o ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(pane, IDC_VIEW_OPEN), o && o->received ? SW_SHOW : SW_HIDE);
    Layout(pane);
}

void RunAction(HWND pane) {
    if (!s_hasShown) return;
    MailRow row = s_shown;
    const bool file = MailActionOf(row).kind == MAIL_ACTION_FILE;
    if (RunMailAction(row.number.c_str(), row.file.c_str(), row.action.c_str()) && file)
        s_fetching.push_back(Fetching{Bare(row.number), Bare(row.file)});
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
        case IDC_VIEW_OPEN:
            if (const Outcome* o = OutcomeOfShown()) {
                const std::wstring path = o->savedAs;
                OpenReceivedFile(pane, path);
            }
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
    ShowStatus(s_viewer);
}

void ViewerAttachmentEnded(const TransferInfo& t) {
    if (s_fetching.empty()) return;
    // The fetch of that name; a peer may have given the file another name,
    // so a single fetch under way is taken as it.
    const std::string name = t.fileName ? t.fileName : "";
    size_t i = 0;
    while (i < s_fetching.size() && s_fetching[i].file != name) ++i;
    if (i == s_fetching.size()) {
        if (s_fetching.size() != 1) return;
        i = 0;
    }
    const std::string number = s_fetching[i].number;
    s_fetching.erase(s_fetching.begin() + static_cast<std::ptrdiff_t>(i));
    Outcome o;
    o.received = t.outcome == XFER_DONE && t.savedAs && *t.savedAs;
    if (o.received) {
        o.savedAs = Wide(t.savedAs);
        o.text = L"添付ファイルを受信しました: " + Wide(name);
    } else {
        o.text = L"添付ファイルを受信できませんでした: " + Wide(t.task ? t.task : "");
        if (t.reason && *t.reason) o.text += L"（" + Wide(t.reason) + L"）";
    }
    s_outcomes[number] = o;
    if (s_viewer && s_hasShown && Bare(s_shown.number) == number) {
        SetAction(s_viewer, s_shown);
        ShowStatus(s_viewer);
    }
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
    s_outcomes.clear();
    ShowStatus(s_viewer);
}

}  // namespace ui
