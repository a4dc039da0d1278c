// The friends and messages windows of the Win32 front-end: the friend tree of
// the main window, the send dialog of a simple message with its waiting
// dialog, the friend request dialog, the inbox and viewer of the mailbox
// window and the tray notices of a new message and of a friend on line. The
// Frontend methods, the main window, the chat windows and the mailbox window
// call these.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/frontend.h"
#include "messages/mailfile.h"

namespace ui {

// --- the friend tree (control 1012 of the main window) ----------------------

// Frontend::FriendsChanged: rebuilds the tree from the friend list, the
// roots "　オンライン" and "　オフライン" with their friends, both expanded.
void RefreshFriendTree();
// The tree's notifications (WM_NOTIFY of the main window): a right click
// selects the item under the cursor and opens menu 132 on a friend; a double
// click on a friend on line offers a friend chat. True when handled.
bool FriendTreeNotify(HWND main, const NMHDR* hdr);
// Menu command 40099: the question, then the selected friend is deleted.
void DeleteSelectedFriend();

// --- the send dialog (105) and its waiting dialog (130) -----------------------

// Opens the send dialog unless it is open (then brings it forward) and fills
// its recipients: `roomNo` -100 for every connection (main window, mailbox),
// or the room of the chat window that asked.
void OpenSendMessageDialog(std::int32_t roomNo);
// Frontend::MessageSendFinished: the send and waiting dialogs close when the
// message is on its way; otherwise the send dialog stays (or comes back).
void SendMessageFinishedWin(bool sent);
// The open send dialog (nullptr when closed).
HWND SendMessageDialogWindow();

// --- the friend request dialog (107) ------------------------------------------

// Chat-window command 40088: opens the request dialog for room `roomNo`
// unless one is open (then brings it forward).
void OpenFriendRequestDialog(std::int32_t roomNo);

// --- the mailbox window (106) and its viewer (108) --------------------------------

// Re-reads the inbox list from the mailbox file (the viewer keeps its
// message).
void RefreshInbox();
// Shows message `row` of the inbox (0 = newest) in the viewer, sets its
// action button and switches to the "メッセージ" tab.
void OpenInboxRow(int row);
// The viewer pane, made by the mailbox window as a child of it; nullptr
// before.
HWND CreateMailViewer(HWND parent);
HWND MailViewer();
// The viewer shows `row`: its text, the action button as MailActionOf says,
// and the hidden fields (action data, file name, number).
void ViewerShow(const MailRow& row);
// The viewer shows nothing (after "全て削除").
void ViewerClear();
// Frontend::TransferEnded of a message's attachment: when it was fetched from
// the viewer, the viewer keeps how it ended for its message and shows it with
// that message ("添付ファイルを受信しました: name" and a button that opens
// the file, or why it was not received).
void ViewerAttachmentEnded(const TransferInfo& t);

// --- the tray notices ---------------------------------------------------------

// Frontend::MessageArrived: the inbox is re-read and, when the mailbox
// window is hidden, tray icon 1033 shows its balloon.
void MessageArrivedWin();
// Tray icon 1033 with the new-message balloon (replacing an earlier one).
void ShowMessageBalloon();
// Frontend::FriendOnline: tray icon 1036 with the balloon "%sがインしました。".
void FriendOnlineWin(const char* name);
// Tray notification of icon 1033 or 1036 (message 1034): a click opens the
// mailbox (1033) and the icon goes; a balloon's time-out removes 1036. True
// when `id` was one of them.
bool MessageTrayEvent(HWND main, UINT id, UINT event);

}  // namespace ui
