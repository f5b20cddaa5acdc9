// Resource numbers of the plug-in file.
#pragma once

#define IDS_CONTROL_TYPE_NAME 1
#define IDS_PROPPAGE_NAME 2
#define IDS_PROPPAGE_CAPTION 200
#define IDB_TOOLBOX 1
#define IDI_CONTROL 1
#define IDD_ABOUTBOX 1
#define IDD_PROPPAGE 200
#define IDC_ABOUT_ICON 100
// The time bar loads its cursors by these numbers.
#define IDC_TIMEBAR_NORMAL 209
#define IDC_TIMEBAR_DRAG 210

#define WVC_VERSION_NUMBERS 1, 0, 0, 1
#define WVC_VERSION_TEXT "1, 0, 0, 1"
