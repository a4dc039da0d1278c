// The friend tree of the main window (control 1012): the roots
// "　オンライン" and "　オフライン" with one item "name (trip)" per friend,
// the right-click menu 132 that deletes a friend, and the double click that
// starts a friend chat with a friend on line.
#include "ui.h"  // windows.h first

#include <commctrl.h>

#include <string>
#include <vector>

#include "messages/friends.h"
#include "messages_resource.h"
#include "messages_win.h"
#include "resource.h"
#include "text.h"

namespace ui {

namespace {

// The friends the tree shows; an item's lParam is its index here plus one
// (0 for the two roots).
std::vector<FriendTreeRow> s_rows;

HWND Tree() { return g_main ? GetDlgItem(g_main, IDC_MAIN_TREE) : nullptr; }

HTREEITEM Insert(HWND tree, HTREEITEM parent, const std::wstring& text, LPARAM data) {
    TVINSERTSTRUCTW ins;
    ZeroMemory(&ins, sizeof ins);
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = const_cast<wchar_t*>(text.c_str());
    ins.item.lParam = data;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
}

// The label of a friend, as the tree shows it and the questions quote it.
std::string Label(const FriendTreeRow& row) { return row.name + " (" + row.trip + ")"; }

// The friend of a tree item; nullptr for a root or no item.
const FriendTreeRow* FriendOf(HWND tree, HTREEITEM item) {
    if (!item) return nullptr;
    TVITEMW it;
    ZeroMemory(&it, sizeof it);
    it.mask = TVIF_PARAM;
    it.hItem = item;
    if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
    size_t index = static_cast<size_t>(it.lParam);
    if (index == 0 || index > s_rows.size()) return nullptr;
    return &s_rows[index - 1];
}

HTREEITEM Selected(HWND tree) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

// A right click: the item under the cursor is selected; on a friend, menu 132.
void OnRightClick(HWND main, HWND tree) {
    POINT pt;
    GetCursorPos(&pt);
    TVHITTESTINFO hit;
    ZeroMemory(&hit, sizeof hit);
    hit.pt = pt;
    ScreenToClient(tree, &hit.pt);
    HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (!item) return;
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    if (!FriendOf(tree, item)) return;
    HMENU menu = LoadMenuW(g_inst, MAKEINTRESOURCEW(IDM_FRIEND_CONTEXT));
    if (!menu) return;
    TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, main, nullptr);
    PostMessageW(main, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

// A double click on a friend on line: the question, then the friend chat.
// False when the click was not on one (a root opens and closes as usual).
bool OnDoubleClick(HWND tree) {
    const FriendTreeRow* row = FriendOf(tree, Selected(tree));
    if (!row) return false;
    if (!row->online) return true;
    FriendTreeRow chosen = *row;
    std::string label = Label(chosen);
    std::wstring q = L"名前： " + Wide(label) + L" とチャットを開始しますか？";
    if (Box(q.c_str(), L"確認", MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES)
        StartFriendChat(chosen.trip.c_str(), label.c_str());
    return true;
}

}  // namespace

void RefreshFriendTree() {
    HWND tree = Tree();
    if (!tree) return;
    // Before entry there is no account and no list: the roots alone.
    std::vector<FriendTreeRow> rows;
    if (!FriendListPath().empty()) FriendTreeRows(&rows);  // unreadable: the roots alone, after its message
    s_rows = rows;
    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    HTREEITEM online = Insert(tree, TVI_ROOT, L"　オンライン", 0);
    HTREEITEM offline = Insert(tree, TVI_ROOT, L"　オフライン", 0);
    for (size_t i = 0; i < s_rows.size(); ++i)
        Insert(tree, s_rows[i].online ? online : offline, Wide(Label(s_rows[i])), static_cast<LPARAM>(i + 1));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(online));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(offline));
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(tree, nullptr, TRUE);
}

bool FriendTreeNotify(HWND main, const NMHDR* hdr) {
    if (hdr->idFrom != IDC_MAIN_TREE) return false;
    HWND tree = hdr->hwndFrom;
    if (hdr->code == NM_RCLICK) {
        OnRightClick(main, tree);
        return true;
    }
    if (hdr->code == NM_DBLCLK) return OnDoubleClick(tree);
    return false;
}

void DeleteSelectedFriend() {
    HWND tree = Tree();
    if (!tree) return;
    const FriendTreeRow* row = FriendOf(tree, Selected(tree));
    if (!row) return;
    FriendTreeRow chosen = *row;
    std::wstring q = L"名前： " + Wide(Label(chosen)) + L" をフレンドリストから削除しますか？";
    if (Box(q.c_str(), L"確認", MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) != IDYES) return;
    DeleteFriend(chosen.trip.c_str());
}

}  // namespace ui
