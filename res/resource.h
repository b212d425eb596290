// Resource ids, shared by the resource script and the code.
#pragma once

#define IDM_ABOUTBOX 0x0010
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MODEMCONFIG_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_COMBO_PORT 1169
#define IDC_COMBO_BAUD 1170
#define IDC_STATIC_PORT 1171
#define IDC_STATIC_BAUD 1172
