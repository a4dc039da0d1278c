// The network settings (dialog 126). The engine decides what is shown and what
// is stored; this procedure moves the values between the form and the controls.
#include "resource.h"
#include "app/app.h"
#include "text.h"
#include "ui.h"

namespace ui {

// Sizes the buffer from GetWindowTextLengthW plus one for the terminator, trims it back to the
// text length and converts the result with Sjis. An empty control gives an empty string.
static std::string ItemText(HWND dlg, int id) {
    HWND ctl = GetDlgItem(dlg, id);
    int n = GetWindowTextLengthW(ctl);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(ctl, &w[0], n + 1);
    w.resize(static_cast<size_t>(n));
    return Sjis(w);
}

// Tries ip first, then fallback, skipping empty ones, and selects the first exact match in the
// combo's list. Example: an ip that is not in the list but a fallback that is selects the
// fallback.
static void SelectAddress(HWND combo, const std::string& ip, const std::string& fallback) {
    for (const std::string& want : {ip, fallback}) {
        if (want.empty()) continue;
        LRESULT i = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(Wide(want).c_str()));
        if (i != CB_ERR) {
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
    }
    // Neither is an interface address: show the default address as text.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    // The edit part then shows the fallback as plain text, even when that text is empty.
    SetWindowTextW(combo, Wide(fallback).c_str());
}

// CB_RESETCONTENT runs first so that filling again (on "defaults") does not repeat entries.
// SelectAddress must come after the list is filled, because it searches the list.
static void Fill(HWND dlg, const NetSettingsForm& form) {
    SetDlgItemTextW(dlg, IDC_NET_DEFAULTIP, Wide(form.defaultIp).c_str());
    HWND combo = GetDlgItem(dlg, IDC_NET_IP);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& a : form.addresses)
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(a).c_str()));
    SelectAddress(combo, form.ip, form.defaultIp);
    SetDlgItemTextW(dlg, IDC_NET_TCPPORT, Wide(form.tcpPort).c_str());
    SetDlgItemTextW(dlg, IDC_NET_FILEPORT, Wide(form.tcpPortFile).c_str());
    SetDlgItemTextW(dlg, IDC_NET_SERVERIP, Wide(form.serverIp).c_str());
    SetDlgItemTextW(dlg, IDC_NET_SERVERPORT, Wide(form.serverPort).c_str());
    CheckDlgButton(dlg, IDC_NET_PORTMAP, form.portMapping ? BST_CHECKED : BST_UNCHECKED);
}

INT_PTR CALLBACK NetSettingsDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        SetDialogIcons(dlg);
        NetSettingsForm form;
        NetSettingsLoad(&form);
        Fill(dlg, form);
        // Returns FALSE because focus was set here; TRUE would let the dialog manager move focus
        // to the first control.
        SetFocus(GetDlgItem(dlg, IDC_NET_IP));
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK: {
            NetSettingsForm form;
            form.ip = ItemText(dlg, IDC_NET_IP);
            form.tcpPort = ItemText(dlg, IDC_NET_TCPPORT);
            form.tcpPortFile = ItemText(dlg, IDC_NET_FILEPORT);
            form.serverIp = ItemText(dlg, IDC_NET_SERVERIP);
            form.serverPort = ItemText(dlg, IDC_NET_SERVERPORT);
            // defaultIp and addresses stay unset, and NetSettingsConfirm decides whether to store
            // the form. When it returns false the dialog stays open.
            form.portMapping = IsDlgButtonChecked(dlg, IDC_NET_PORTMAP) == BST_CHECKED;
            if (NetSettingsConfirm(form)) EndDialog(dlg, IDOK);
            return TRUE;
        }
        case IDC_NET_DEFAULTS: {
            NetSettingsForm form;
            NetSettingsLoad(&form);
            NetSettingsRestoreDefaults(&form);
            form.ip = form.defaultIp;  // the host name's first address
            Fill(dlg, form);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        break;
    case WM_CLOSE:
        EndDialog(dlg, IDCANCEL);
        return TRUE;
    }
    (void)lp;
    return FALSE;
}

}  // namespace ui
