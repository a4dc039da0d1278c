// Resource identifiers of the room windows: the chat window, room creation,
// room search, the password of a locked room and the search by address, with
// their menus. Control ids repeat between dialogs; each name says its dialog.
#pragma once

// Dialogs
#define IDD_CHAT 103
#define IDD_ROOM_CREATE 110
#define IDD_ROOM_SEARCH 111
#define IDD_ROOM_PASSWORD 113
#define IDD_SEARCH_ADDRESS 119

// Menus
#define IDM_CHAT 112
#define IDM_CHAT_MEMBERS 114
#define IDM_CHAT_LOG_CONTEXT 116
#define IDM_CHAT_INPUT_CONTEXT 117

// Chat window (103)
#define IDC_CHAT_ROOMNAME 1016
#define IDC_CHAT_COUNT 1034
#define IDC_CHAT_LOG 1013
#define IDC_CHAT_INPUT 1014
#define IDC_CHAT_SEND 1033
#define IDC_CHAT_ROOMNO 1035

// Room creation (110)
#define IDC_CREATE_NAME 1016
#define IDC_CREATE_MAX 1017
#define IDC_CREATE_LOCK 1014
#define IDC_CREATE_PASS 1003
#define IDC_CREATE_PASS2 1018

// Room search (111)
#define IDC_SEARCH_LIST 1021
#define IDC_SEARCH_REFRESH 3
#define IDC_SEARCH_BY_ADDRESS 4

// Password of a locked room (113)
#define IDC_PASSWORD_TEXT 1003

// Search by address (119)
#define IDC_ADDRESS_COMBO 1004

// Menu 112 of the chat window
#define IDM_CHAT_ABOUT 40031
#define IDM_CHAT_NAME_COLOUR 40036
#define IDM_CHAT_LEAVE 40037
#define IDM_CHAT_TOPMOST 40054
#define IDM_CHAT_HIDE_LEVEL_1 40065
#define IDM_CHAT_HIDE_LEVEL_2 40066
#define IDM_CHAT_HIDE_LEVEL_3 40067
#define IDM_CHAT_HIDE_LEVEL_4 40068
#define IDM_CHAT_INTERFACES 40072
#define IDM_CHAT_MAILBOX 40086
#define IDM_CHAT_DOWNLOADS 40103
#define IDM_CHAT_OPEN_LOG 40112
#define IDM_CHAT_PUBLISH 40083

// Member menu 114
#define IDM_CHAT_USERLIST 40079

// Log context menu 116
#define IDM_LOG_COPY 40040
#define IDM_LOG_SELECT_ALL 40042
#define IDM_LOG_GOOGLE 40052
#define IDM_LOG_WIKIPEDIA 40070

// Input context menu 117
#define IDM_INPUT_COPY 40046
#define IDM_INPUT_CUT 40047
#define IDM_INPUT_PASTE 40048
#define IDM_INPUT_SELECT_ALL 40050

