// Dialog resizing: a child form's controls follow its size by their rules (grow, move, both,
// centred) from the sizes they had at initialisation, and the form answers its first size as
// the smallest it may be tracked to.
#include <gtest/gtest.h>

#include "platform/gui/wtl/atlctrls.h"
#include "platform/gui/wtl/atlresize.h"
#include "platform/gui/wtl/tests/data/resource.h"
#include "platform/gui/wtl/tests/wtl_fixture.h"

namespace {

using wtl_test::WtlTest;

// Builds a form on a bare host window, resizes it several times and compares its controls with the
// rectangles read before the first resize. CDialogResize takes its rules from the map in Form and
// its starting sizes from the call in OnInitDialog, so creation has to finish before anything is
// measured. Each WM_SIZE passes through Form's own handler and then the chained map, which lays
// the controls out. The test works in client coordinates throughout, through RectIn.
class Form : public CDialogImpl<Form>, public CDialogResize<Form> {
public:
    enum { IDD = IDD_FORM };
    // A size rule shifts the right or bottom edge and leaves the opposite edge in place; a move
    // rule shifts both edges, so the control keeps its size.
    BEGIN_DLGRESIZE_MAP(Form)
    DLGRESIZE_CONTROL(IDC_LIST, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_GROUP, DLSZ_SIZE_X | DLSZ_SIZE_Y | DLSZ_REPAINT)
    DLGRESIZE_CONTROL(IDC_DEFAULT, DLSZ_MOVE_X | DLSZ_MOVE_Y)
    DLGRESIZE_CONTROL(IDC_NOTICE, DLSZ_CENTER_X)
    END_DLGRESIZE_MAP()
    BEGIN_MSG_MAP(Form)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(CDialogResize<Form>)
    END_MSG_MAP()
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
        // Takes the current layout as the base for later sizes, so it must run before any resize.
        // The arguments ask for no gripper, a minimum tracking size and no forced styles.
        DlgResize_Init(false, true, 0);
        ModifyStyleEx(0, WS_EX_CLIENTEDGE);
        return TRUE;
    }
    // The form sees the size first, then lets the resizing go on.
    LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        lastWidth = LOWORD(lParam);
        // Without this the map would stop here and the chained CDialogResize map would not get
        // WM_SIZE.
        bHandled = FALSE;
        return 0;
    }
    int lastWidth = 0;
};

// Screen coordinates would include the parent's position; client coordinates can be compared
// directly with the change in client size.
RECT RectIn(HWND parent, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    ScreenToClient(parent, &corners[0]);
    ScreenToClient(parent, &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

TEST_F(WtlTest, DialogResizingMovesAndSizesControlsByTheirRules) {
    RunProgram([] {
        HWND host = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500,
                                    nullptr, nullptr, nullptr, nullptr);
        Form form;
        ASSERT_NE(form.Create(host), nullptr);
        RECT start{};
        form.GetClientRect(&start);
        const RECT list0 = RectIn(form, form.GetDlgItem(IDC_LIST));
        const RECT group0 = RectIn(form, form.GetDlgItem(IDC_GROUP));
        const RECT button0 = RectIn(form, form.GetDlgItem(IDC_DEFAULT));
        RECT window{};
        form.GetWindowRect(&window);
        // Starts zeroed, so a form that left the message unanswered would fail both checks.
        MINMAXINFO info{};
        form.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.ptMinTrackSize.x, window.right - window.left);
        EXPECT_EQ(info.ptMinTrackSize.y, window.bottom - window.top);

        struct Row {
            int dx, dy;
        };
        // The steps add up, because each starts from the current window size: widths go +100, +80,
        // +80, +87 and heights +50, +50, +50, +351 against the start.
        for (const Row row : {Row{100, 50}, Row{-20, 0}, Row{0, 0}, Row{7, 301}}) {
            RECT frame{};
            form.GetWindowRect(&frame);
            form.SetWindowPos(nullptr, 0, 0, frame.right - frame.left + row.dx,
                              frame.bottom - frame.top + row.dy, SWP_NOZORDER | SWP_NOMOVE);
            // Measured from the client size the controls were read at.
            RECT client{};
            form.GetClientRect(&client);
            const int dx = client.right - start.right, dy = client.bottom - start.bottom;
            // Still holds for the 0, 0 row, where the size stays as the previous row left it.
            EXPECT_EQ(form.lastWidth, client.right);
            const RECT list = RectIn(form, form.GetDlgItem(IDC_LIST));
            EXPECT_EQ(list.left, list0.left) << dx;
            EXPECT_EQ(list.right, list0.right + dx);
            EXPECT_EQ(list.bottom, list0.bottom + dy);
            const RECT group = RectIn(form, form.GetDlgItem(IDC_GROUP));
            EXPECT_EQ(group.right - group.left, group0.right - group0.left + dx);
            const RECT button = RectIn(form, form.GetDlgItem(IDC_DEFAULT));
            EXPECT_EQ(button.left, button0.left + dx) << dx << "," << dy;
            EXPECT_EQ(button.top, button0.top + dy);
            EXPECT_EQ(button.right - button.left, button0.right - button0.left)
                << "moved, not sized";
        }
        form.DestroyWindow();
        DestroyWindow(host);
    });
}

} // namespace
