// The hyperlink: a static of a dialog taken over shows its label as a link; a click on the
// label (not beside it), Space and Enter open the target through the shell, and the link is
// then drawn as visited.
#include <gtest/gtest.h>

#include "platform/gui/capture/input_script.h"
#include "platform/gui/wtl/atlctrlx.h"
#include "platform/gui/wtl/tests/data/resource.h"
#include "platform/gui/wtl/tests/wtl_fixture.h"

namespace {

using platform::gui::capture::InputScript;
using wtl_test::WtlTest;

class LinkDialog : public CDialogImpl<LinkDialog> {
public:
    enum { IDD = IDD_ABOUT };
    CHyperLink link;
    std::vector<std::size_t> opensAfter; // shell opens after: click beside, click on, Space
    bool visitedAfterClick = false;
    BEGIN_MSG_MAP(LinkDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    COMMAND_ID_HANDLER(IDOK, OnClose)
    END_MSG_MAP()
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
        link.SubclassWindow(GetDlgItem(IDC_NOTICE));
        link.SetLabel(u"Visit the web site");
        link.SetHyperLink(u"https://example.invalid/quintara");
        SetTimer(1, 10);
        return TRUE;
    }
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
        KillTimer(1);
        using platform::gui::dialogs::ShellOpens;
        InputScript script(m_hWnd);
        RECT control{};
        ::GetWindowRect(link, &control);
        POINT beside{control.left + 1, control.bottom - 2};
        POINT on{(control.left + control.right) / 2, control.top + (link.m_rcLink.bottom / 2)};
        ScreenToClient(&beside);
        ScreenToClient(&on);
        script.Click(beside);
        opensAfter.push_back(ShellOpens().size());
        script.Click(on);
        opensAfter.push_back(ShellOpens().size());
        visitedAfterClick = link.m_bVisited;
        script.Key(VK_SPACE);
        opensAfter.push_back(ShellOpens().size());
        dialog_test::ExpectLooksLike(m_hWnd, "hyperlink.png");
        EndDialog(IDOK);
        return 0;
    }
    LRESULT OnClose(WORD, WORD wID, HWND, BOOL&) {
        EndDialog(wID);
        return 0;
    }
};

TEST_F(WtlTest, AHyperlinkOpensItsTargetWhenItsLabelIsClickedOrKeyed) {
    RunProgram([] {
        platform::gui::dialogs::ClearShellRecords();
        LinkDialog dialog;
        EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
        EXPECT_EQ(dialog.opensAfter, (std::vector<std::size_t>{0, 1, 2}));
        EXPECT_TRUE(dialog.visitedAfterClick);
        const auto opens = platform::gui::dialogs::ShellOpens();
        ASSERT_FALSE(opens.empty());
        EXPECT_EQ(opens.front().file, u"https://example.invalid/quintara");
        EXPECT_EQ(opens.front().operation, u"open");
    });
}

} // namespace
