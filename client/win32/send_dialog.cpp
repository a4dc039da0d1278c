// The send dialog of a simple message (dialog 105, modeless, one at a time):
// the recipient among the connected users, an attached file (chosen with
// "参照" or dropped on the dialog), the text, and "送信" with its question.
// While the attachment's hash is computed the dialog is hidden behind the
// waiting dialog (130); it closes when the message is on its way and comes
// back when it could not be sent.
#include "ui.h"  // windows.h first

#include <shellapi.h>

#include <string>
#include <vector>

#include "dlgutil.h"
#include "messages/mailpackets.h"
#include "messages_resource.h"
#include "messages_win.h"
#include "text.h"

namespace ui {

namespace {

HWND s_send = nullptr;
HWND s_wait = nullptr;
// "送信" is being handled: the outcome waits until the handler is done.
bool s_inSend = false;
bool s_finished = false;
bool s_sent = false;

std::wstring ControlText(HWND dlg, int id) {
    HWND ctl = GetDlgItem(dlg, id);
    int n = GetWindowTextLengthW(ctl);
    std::vector<wchar_t> buf(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(ctl, buf.data(), n + 1);
    return buf.data();
}

// The recipients: every connection but those made for a message, an
// attachment or a friend request, each person once, by name and trip (a
// person reached over two connections, a room's and a friend's, is one
// recipient). The engine's line of each, which says the connection, stays
// here. The chosen person stays chosen while still there.
std::vector<std::string> s_recipientLines;

std::wstring RecipientLabel(const std::string& line) {
    size_t colon = line.find(": ");
    return Wide(colon == std::string::npos ? line : line.substr(colon + 2));
}

void FillRecipients(HWND dlg) {
    HWND combo = GetDlgItem(dlg, IDC_SEND_TO);
    std::wstring chosen = ControlText(dlg, IDC_SEND_TO);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    s_recipientLines.clear();
    std::vector<std::wstring> labels;
    for (const std::string& l : MessageRecipientLines()) {
        std::wstring label = RecipientLabel(l);
        bool seen = false;
        for (const std::wstring& x : labels) seen = seen || x == label;
        if (seen) continue;
        labels.push_back(label);
        s_recipientLines.push_back(l);
        LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
        if (at >= 0) SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(s_recipientLines.size() - 1));
    }
    LRESULT at = chosen.empty() ? CB_ERR
                                : SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>(chosen.c_str()));
    SendMessageW(combo, CB_SETCURSEL, at == CB_ERR ? 0 : static_cast<WPARAM>(at), 0);
}

// The engine's line of the chosen recipient; empty when none is chosen.
std::string ChosenRecipientLine(HWND dlg) {
    HWND combo = GetDlgItem(dlg, IDC_SEND_TO);
    LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR) return "";
    LRESULT i = SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0);
    if (i < 0 || static_cast<size_t>(i) >= s_recipientLines.size()) return "";
    return s_recipientLines[static_cast<size_t>(i)];
}

void Browse(HWND dlg) {
    wchar_t path[1024];
    if (PickFileToOpen(dlg, L"送信するファイルを開く", path, ARRAYSIZE(path)))
        SetDlgItemTextW(dlg, IDC_SEND_FILE, path);
}

void OnDropFiles(HWND dlg, HDROP drop) {
    wchar_t path[1024] = L"";
    UINT n = DragQueryFileW(drop, 0, path, ARRAYSIZE(path));
    DragFinish(drop);
    if (n > 0) SetDlgItemTextW(dlg, IDC_SEND_FILE, path);
}

void CloseWait() {
    if (s_wait) DestroyWindow(s_wait);
}

// The outcome of a message: on its way, both dialogs close; otherwise the
// send dialog is back with what the user wrote.
void ApplyOutcome(bool sent) {
    CloseWait();
    if (!s_send) return;
    if (sent) {
        DestroyWindow(s_send);
        return;
    }
    ShowWindow(s_send, SW_SHOW);
    SetForegroundWindow(s_send);
}

INT_PTR CALLBACK WaitDlgProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_DESTROY:
        RemoveModeless(dlg);
        if (s_wait == dlg) s_wait = nullptr;
        return FALSE;
    }
    return FALSE;
}

// The attachment's hash is being computed: the waiting dialog stands in for
// the send dialog until the outcome.
void ShowWait(HWND dlg) {
    ShowWindow(dlg, SW_HIDE);
    if (!s_wait) {
        s_wait = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_SEND_WAIT), nullptr, WaitDlgProc, 0);
        if (!s_wait) return;
        AddModeless(s_wait);
        SetDialogIcons(s_wait);
    }
    ShowWindow(s_wait, SW_SHOW);
    SetForegroundWindow(s_wait);
}

void Send(HWND dlg) {
    // The engine says how long a text may be; nothing is cut here.
    std::string path = Sjis(ControlText(dlg, IDC_SEND_FILE));
    std::wstring recipient = ControlText(dlg, IDC_SEND_TO);
    std::wstring text = ControlText(dlg, IDC_SEND_TEXT);
    if (!AcceptUnsendable(text)) {
        SetFocus(GetDlgItem(dlg, IDC_SEND_TEXT));
        return;
    }
    std::wstring q = L"下記の内容で送信しますか？\n\n\n--------＜送信相手＞--------\n\n" + recipient +
                     L"\n\n\n--------＜メッセージ＞--------\n\n" + text +
                     L"\n\n\n--------＜送信ファイル＞--------\n\n" + Wide(path) + L"\n\n";
    if (Box(q.c_str(), L"確認", MB_YESNO | MB_ICONQUESTION) != IDYES) return;

    s_inSend = true;
    s_finished = false;
    bool started = SendSimpleMessage(ChosenRecipientLine(dlg).c_str(), Sjis(text).c_str(), path.c_str());
    s_inSend = false;
    if (s_finished) ApplyOutcome(s_sent);
    else if (started) ShowWait(dlg);
}

void OnInit(HWND dlg) {
    // A single message holds this many bytes of text at most, so never more
    // characters.
    SendDlgItemMessageW(dlg, IDC_SEND_TEXT, EM_LIMITTEXT, static_cast<WPARAM>(MaxMessageText(nullptr)), 0);
    SendDlgItemMessageW(dlg, IDC_SEND_FILE, EM_LIMITTEXT, 1023, 0);
    DragAcceptFiles(dlg, TRUE);
}

INT_PTR CALLBACK SendDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        OnInit(dlg);
        return TRUE;
    case WM_QUORVIN_SEND_FILL:
        FillRecipients(dlg);
        return TRUE;
    case WM_DROPFILES:
        OnDropFiles(dlg, reinterpret_cast<HDROP>(wp));
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK:
            Send(dlg);
            return TRUE;
        case IDC_SEND_BROWSE:
            Browse(dlg);
            return TRUE;
        case IDCANCEL:
            DestroyWindow(dlg);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        DestroyWindow(dlg);
        return TRUE;
    case WM_DESTROY:
        RemoveModeless(dlg);
        if (s_send == dlg) s_send = nullptr;
        return FALSE;
    }
    (void)lp;
    return FALSE;
}

}  // namespace

void OpenSendMessageDialog(std::int32_t roomNo) {
    if (s_wait) {
        // A message is still being prepared: its waiting dialog comes forward.
        SetForegroundWindow(s_wait);
        return;
    }
    if (!s_send) {
        s_send = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_SEND_MESSAGE), nullptr, SendDlgProc, 0);
        if (!s_send) return;
        AddModeless(s_send);
        SetDialogIcons(s_send);
    }
    SendMessageW(s_send, WM_QUORVIN_SEND_FILL, static_cast<WPARAM>(roomNo), 0);
    ShowWindow(s_send, SW_SHOW);
    SetForegroundWindow(s_send);
    SetFocus(GetDlgItem(s_send, IDC_SEND_TEXT));
}

void SendMessageFinishedWin(bool sent) {
    s_finished = true;
    s_sent = sent;
    if (!s_inSend) ApplyOutcome(sent);
}

HWND SendMessageDialogWindow() { return s_send; }

}  // namespace ui
