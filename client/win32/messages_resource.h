// Resource identifiers of the friends and messages windows: the send dialog
// of a simple message, its waiting dialog, the friend request dialog and the
// friend tree's menu. Control ids repeat between dialogs; each name says its
// dialog.
#pragma once

// Dialogs
#define IDD_SEND_MESSAGE 105
#define IDD_FRIEND_REQUEST 107
#define IDD_SEND_WAIT 130

// Menus
#define IDM_FRIEND_CONTEXT 132

// Send dialog (105)
#define IDC_SEND_TO 1004
#define IDC_SEND_FILE 1017
#define IDC_SEND_TEXT 1018
#define IDC_SEND_BROWSE 1054

// Friend request dialog (107)
#define IDC_REQUEST_ROOM 1058
#define IDC_REQUEST_MEMBER 1004

// Friend tree menu (132)
#define IDM_FRIEND_DELETE 40099

// Main menu 103 and chat menu 112
#define IDM_SEND_MESSAGE 40080
#define IDM_CHAT_SEND_MESSAGE 40082
#define IDM_CHAT_ADD_FRIEND 40088

// The window messages of the send dialog and the main window: fill the
// recipients (wParam -100 or a room number), a new simple message.
#define WM_QUORVIN_SEND_FILL (WM_USER + 7)
#define WM_QUORVIN_NEW_MESSAGE (WM_USER + 11)
