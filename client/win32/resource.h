// Resource identifiers of the client: dialogs, menus, the icon and controls.
#pragma once

// Dialogs
#define IDD_TRANSFER_PANE 9
#define IDD_ENTRY 101
#define IDD_MAIN 102
#define IDD_ABOUT 104
#define IDD_MAILBOX 106
#define IDD_MAIL_VIEWER 108
#define IDD_DEBUG 115
#define IDD_INTERFACES 118
#define IDD_NETSETTINGS 126

// Menus
#define IDM_MAIN 103
#define IDM_TRAY 131
#define IDM_TRANSFER_CONTEXT 129

// Icon
#define IDI_QUORVIN 124

// Entry window (101)
#define IDC_ENTRY_NAME 1002
#define IDC_ENTRY_KEY 1068
#define IDC_ENTRY_HIDE 1006
#define IDC_ENTRY_SAVEPASS 1014
#define IDC_ENTRY_SAVENAME 1015
#define IDC_ENTRY_AUTO 1016

// Main window (102)
#define IDC_MAIN_INFO 1019
#define IDC_MAIN_ROOMGROUP 1042
#define IDC_MAIN_SEARCH 1008
#define IDC_MAIN_CREATE 1032
#define IDC_MAIN_MESBOX 1009
#define IDC_MAIN_TREE 1012
#define IDC_MAIN_PORTMAP 1090

// About dialog (104)
#define IDC_ABOUT_TEXT 1013

// Mailbox window (106) and its panes
#define IDC_MAIL_LIST 1067
#define IDC_MAIL_NEW 1065
#define IDC_MAIL_DELETEALL 1066
#define IDC_MAIL_TAB 1022
#define IDC_VIEW_TEXT 1017
#define IDC_VIEW_ACTION 1008
#define IDC_VIEW_SAVE 1066
#define IDC_VIEW_ACTIONDATA 1056
#define IDC_VIEW_FILENAME 1057
#define IDC_VIEW_NUMBER 1058

// Transfer pane (9)
#define IDC_XFER_LIST 1028
#define IDC_XFER_SEND_LABEL 1061
#define IDC_XFER_SEND_RATE 1059
#define IDC_XFER_SEND_UNIT 1062
#define IDC_XFER_RECV_LABEL 1063
#define IDC_XFER_RECV_RATE 1060
#define IDC_XFER_RECV_UNIT 1064

// Debug view (115)
#define IDC_DEBUG_TEXT 1016
#define IDC_DEBUG_ROOMS 1037
#define IDC_DEBUG_ROOMS_MEMBERS 1040
#define IDC_DEBUG_TEMP_ROOMS 1008
#define IDC_DEBUG_CONNECTIONS 1009
#define IDC_DEBUG_MY 1036
#define IDC_DEBUG_CHATS 1041
#define IDC_DEBUG_TRANSFERS 1039
#define IDC_DEBUG_PUBLISHED 1042
#define IDC_DEBUG_CLEAR 1038

// Interface list (118)
#define IDC_IF_TEXT 1016
#define IDC_IF_NOTE 1017

// Network settings (126)
#define IDC_NET_DEFAULTIP 1049
#define IDC_NET_IP 1004
#define IDC_NET_TCPPORT 1017
#define IDC_NET_FILEPORT 1048
#define IDC_NET_SERVERIP 1018
#define IDC_NET_SERVERPORT 1019
#define IDC_NET_DEFAULTS 3
#define IDC_NET_PORTMAP 1091

// Menu commands
#define IDM_EXIT 40021
#define IDM_TRAY_EXIT 40022  // the tray menu's exit: asks first while rooms are open
#define IDM_ABOUT 40031
#define IDM_OPEN_MAILBOX 40033
#define IDM_TOPMOST 40053
#define IDM_HIDE_LEVEL_1 40056
#define IDM_HIDE_LEVEL_2 40057
#define IDM_HIDE_LEVEL_3 40058
#define IDM_HIDE_LEVEL_4 40060
#define IDM_INTERFACES 40072
#define IDM_NETSETTINGS 40077
#define IDM_FILE_REJUME 40096
#define IDM_FILE_ENCRYPT 40097
#define IDM_AUTO_RESUME 40180
#define IDM_AUTO_ENTRY 40098
#define IDM_OPEN_DOWNLOAD 40101
#define IDM_DEBUG_VIEW 40039

// Transfer pane's context menu (129)
#define IDM_XFER_OPEN_FILE 40093
#define IDM_XFER_OPEN_FOLDER 40105

// Tray icons and the window messages of the main window
#define TRAY_MAIN 1038
#define TRAY_MESSAGE 1033
#define TRAY_FRIEND 1036
#define WM_QUORVIN_TRAY (WM_USER + 10)
