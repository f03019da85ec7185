// Ids of the dialog test program's resources.
#define IDD_SETTINGS 100
#define IDD_BROKEN 101
#define IDC_LINE 1001
#define IDC_PHONES 1002
#define IDC_MUTE 1003
#define IDC_DISABLED 1004
#define IDC_APPLY 1005
#define IDC_LEVEL 1006
#define IDM_TRAY 300
#define IDC_OPEN 3001
#define IDC_SCENE 3002
#define IDC_EXIT 3003
