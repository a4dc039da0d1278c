// The entry window (dialog 101): user name, trip key and the entry options.
#include "app/app.h"
#include "app/entry.h"
#include "base/prefs.h"
#include "resource.h"
#include "text.h"
#include "ui.h"

namespace ui {

// Asks the control for its text length first, reads into a buffer one longer for the terminator,
// then cuts the terminator off before converting with Sjis; an empty control gives an empty
// string.
static std::string ItemText(HWND dlg, int id) {
    HWND ctl = GetDlgItem(dlg, id);
    int n = GetWindowTextLengthW(ctl);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(ctl, &w[0], n + 1);
    w.resize(static_cast<size_t>(n));
    return Sjis(w);
}

// Applies the state of a check box as a click on it would.
static void OnCheck(HWND dlg, int id) {
    bool on = IsDlgButtonChecked(dlg, id) == BST_CHECKED;
    switch (id) {
    case IDC_ENTRY_HIDE: {
        HWND key = GetDlgItem(dlg, IDC_ENTRY_KEY);
        // A password character of 0 shows the key in plain text; the repaint makes text already
        // typed switch form at once.
        SendMessageW(key, EM_SETPASSWORDCHAR, on ? L'*' : 0, 0);
        InvalidateRect(key, nullptr, TRUE);
        g_windowPrefs.hideTripPass = on;
        break;
    }
    case IDC_ENTRY_SAVENAME: SetOption(OPT_SAVE_NAME, on); break;
    case IDC_ENTRY_SAVEPASS: SetOption(OPT_SAVE_PASS, on); break;
    case IDC_ENTRY_AUTO: SetOption(OPT_AUTO_ENTRY, on); break;
    }
}

// Sets the box, then runs OnCheck as a click would, so the key field's masking and the stored
// option match the box from the start.
static void InitCheck(HWND dlg, int id, bool on) {
    CheckDlgButton(dlg, id, on ? BST_CHECKED : BST_UNCHECKED);
    OnCheck(dlg, id);
}

// Closing the entry window ends the program; what was typed is kept so that
// the configuration can save it.
static void CloseEntry(HWND dlg) {
    // The form's text is read before anything is destroyed, and the main window gets IDM_EXIT
    // before the entry window goes.
    KeepEntryForm(ItemText(dlg, IDC_ENTRY_NAME).c_str(), ItemText(dlg, IDC_ENTRY_KEY).c_str());
    if (g_main) SendMessageW(g_main, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0);
    RemoveModeless(dlg);
    g_entry = nullptr;
    // If destruction fails, g_entry points at the window again, since it still exists.
    if (!DestroyWindow(dlg)) {
        g_entry = dlg;
        Box(L"DestroyWindow()が失敗しました。", L"エラー", MB_OK);
    }
}

INT_PTR CALLBACK EntryDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        char name[32], key[18];
        EntryFormPreset(name, key);
        SetDlgItemTextW(dlg, IDC_ENTRY_NAME, Wide(name).c_str());
        SetDlgItemTextW(dlg, IDC_ENTRY_KEY, Wide(key).c_str());
        // The key was only needed to fill the control; its copy on the stack is wiped.
        SecureZeroMemory(key, sizeof key);
        InitCheck(dlg, IDC_ENTRY_HIDE, g_windowPrefs.hideTripPass);
        InitCheck(dlg, IDC_ENTRY_SAVENAME, GetOption(OPT_SAVE_NAME));
        InitCheck(dlg, IDC_ENTRY_SAVEPASS, GetOption(OPT_SAVE_PASS));
        InitCheck(dlg, IDC_ENTRY_AUTO, GetOption(OPT_AUTO_ENTRY));
        return TRUE;
    }

    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_ENTRY_HIDE:
        case IDC_ENTRY_SAVENAME:
        case IDC_ENTRY_SAVEPASS:
        case IDC_ENTRY_AUTO:
            // Only clicks apply a box's state; other notifications of these boxes are taken and
            // ignored.
            if (HIWORD(wp) == BN_CLICKED) OnCheck(dlg, LOWORD(wp));
            return TRUE;
        case IDOK: {
            std::string name = ItemText(dlg, IDC_ENTRY_NAME);
            std::string key = ItemText(dlg, IDC_ENTRY_KEY);
            // OK does not close the window; what follows entry is left to EnterFromForm.
            EnterFromForm(name.c_str(), key.c_str());
            return TRUE;
        }
        case IDCANCEL:
            CloseEntry(dlg);
            return TRUE;
        }
        break;

    case WM_CLOSE:
        CloseEntry(dlg);
        return TRUE;
    }
    (void)lp;
    return FALSE;
}

}  // namespace ui
