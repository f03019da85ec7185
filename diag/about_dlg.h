// The modal About box of the Help menu: the driver's name and version, a notice, and a link to
// the maker's web site.
#pragma once

#include "diag/res/resource.h"
#include "platform/gui/wtl/atlctrlx.h"
#include "platform/gui/wtl/atlwin.h"

class CAboutDlg : public CDialogImpl<CAboutDlg> {
public:
    enum { IDD = IDD_ABOUTBOX };
    static constexpr const WCHAR* kLink = u"https://www.halvenor.example/";

    BEGIN_MSG_MAP(CAboutDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
    COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmd)
    END_MSG_MAP()

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCloseCmd(WORD, WORD id, HWND, BOOL&);

    CHyperLink link_;
};
