// Resource and control numbers of QuorvinServer.exe.
#pragma once

#define IDD_SERVER 101
#define IDI_SERVER 102
#define IDI_RUNNING 105
#define IDI_STOPPED 112
#define IDR_TRAYMENU 115

#define IDC_START 1  // the start button is the dialog's IDOK
#define IDC_ADDRESS 1001
#define IDC_PORT 1002
#define IDC_STOP 1004
#define IDC_LIST 1006
#define IDC_COUNT 1007
#define IDC_AUTOSTART 1008
#define IDC_DEFAULT_ADDRESS 1009

#define ID_TRAY_OPEN 40005
#define ID_TRAY_START 40006
#define ID_TRAY_STOP 40007
#define ID_TRAY_EXIT 40008
