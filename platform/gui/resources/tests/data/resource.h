// Ids of the sample program's resources.
#define IDS_TITLE 130
#define IDS_ONLY_ENGLISH 131
#define IDB_LAMP 132
#define IDI_APP 128
#define IDD_ABOUT 100
#define IDC_TEXT 1006
#define IDM_MAIN 128
#define IDC_STATIC -1
