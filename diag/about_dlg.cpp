#include "diag/about_dlg.h"

#include "lib/wn/wn_string.h"

LRESULT CAboutDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    CenterWindow(GetParent());
    WCHAR text[160] = {};
    WnFormatString(text, 160,
                   u"ZENTOR Device Driver\nVersion %u.%u.%u\nDiagnostics for the Quintara "
                   u"USB interface",
                   1u, 35u, 16u);
    SetDlgItemText(IDC_ABOUT_TEXT, text);
    link_.SubclassWindow(GetDlgItem(IDC_ABOUT_LINK));
    link_.SetHyperLink(kLink);
    return TRUE;
}

LRESULT CAboutDlg::OnCloseCmd(WORD, WORD id, HWND, BOOL&) {
    EndDialog(id);
    return 0;
}
