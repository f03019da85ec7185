// Dialogs of the class library: a modal dialog from the resources with dialog data exchange
// in both directions, a subclassed control that handles its own click by reflection (its
// parent's handler then hears nothing) beside a plain one, keys seen by PreTranslateMessage in
// the library's own modal loop, and Enter ending the dialog through OnOK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/capture/input_script.h"
#include "platform/gui/mfc/afxwin.h"
#include "platform/gui/mfc/tests/data/resource.h"
#include "platform/gui/mfc/tests/mfc_fixture.h"

namespace {

using mfc_test::MfcTest;
using platform::gui::capture::InputScript;

std::vector<std::string> ran;

class SelfClicking : public CWnd {
public:
    void OnReflectedClick() { ran.push_back("reflected"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(SelfClicking, CWnd)
ON_CONTROL_REFLECT(BN_CLICKED, OnReflectedClick)
END_MESSAGE_MAP()

class Settings : public CDialog {
public:
    Settings() : CDialog(IDD_SETTINGS) {}
    int level = -6;
    int mute = 1;
    int source = 1;
    int keys = 0;
    SelfClicking reflected;

    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, IDC_REFLECTED, reflected);
        DDX_Text(pDX, IDC_LEVEL, level);
        DDX_Check(pDX, IDC_MUTE, mute);
        DDX_Radio(pDX, IDC_LINE, source);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ran.push_back("init");
        SetTimer(1, 10);
        return TRUE;
    }
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message == WM_KEYDOWN)
            ++keys;
        return CDialog::PreTranslateMessage(pMsg);
    }
    void OnTimer(UINT_PTR) override {
        KillTimer(1);
        // A person: both buttons, a new number, the other radio button, the check box, Enter.
        InputScript script(m_hWnd);
        RECT r{};
        ::GetWindowRect(::GetDlgItem(m_hWnd, IDC_REFLECTED), &r);
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ScreenToClient(m_hWnd, &at);
        script.Click(at);
        ::GetWindowRect(::GetDlgItem(m_hWnd, IDC_PLAIN), &r);
        at = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ScreenToClient(m_hWnd, &at);
        script.Click(at);
        ::SetDlgItemTextW(m_hWnd, IDC_LEVEL, u"12");
        ::CheckRadioButton(m_hWnd, IDC_LINE, IDC_PHONO, IDC_LINE);
        ::CheckDlgButton(m_hWnd, IDC_MUTE, BST_UNCHECKED);
        ::SetFocus(::GetDlgItem(m_hWnd, IDC_LEVEL)); // Enter on a button would press it
        dialog_test::Press({{VK_RETURN}});
    }
    void OnReflectedButton() { ran.push_back("parent reflected"); }
    void OnPlainButton() { ran.push_back("parent plain"); }
    void OnOK() override {
        ran.push_back("ok");
        CDialog::OnOK();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Settings, CDialog)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_REFLECTED, OnReflectedButton)
ON_BN_CLICKED(IDC_PLAIN, OnPlainButton)
END_MESSAGE_MAP()

TEST_F(MfcTest, AModalDialogExchangesItsDataAndReflectsAControlsClick) {
    RunProgram([] {
        ran.clear();
        Settings dialog;
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(ran, (std::vector<std::string>{"init", "reflected", "parent plain", "ok"}))
            << "the reflected click stays with the control";
        EXPECT_EQ(dialog.level, 12);
        EXPECT_EQ(dialog.mute, 0);
        EXPECT_EQ(dialog.source, 0);
        EXPECT_GE(dialog.keys, 1) << "Enter went through PreTranslateMessage";
        EXPECT_EQ(dialog.m_hWnd, nullptr);
        EXPECT_EQ(dialog.reflected.m_hWnd, nullptr) << "the control's object let go with it";
    });
}

// The values a dialog starts with reach its controls.
class Shown : public Settings {
public:
    void OnTimer(UINT_PTR) override {
        KillTimer(1);
        char16_t text[8] = {};
        ::GetDlgItemTextW(m_hWnd, IDC_LEVEL, text, 8);
        shownLevel = text;
        shownMute = ::IsDlgButtonChecked(m_hWnd, IDC_MUTE);
        shownPhono = ::IsDlgButtonChecked(m_hWnd, IDC_PHONO);
        ::SetDlgItemTextW(m_hWnd, IDC_LEVEL, u"loud");
        EndDialog(IDCANCEL);
    }
    std::u16string shownLevel;
    UINT shownMute = 0, shownPhono = 0;
};

TEST_F(MfcTest, ADialogShowsItsStartingValuesAndCancelKeepsThem) {
    RunProgram([] {
        Shown dialog;
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(dialog.shownLevel, u"-6");
        EXPECT_EQ(dialog.shownMute, static_cast<UINT>(BST_CHECKED));
        EXPECT_EQ(dialog.shownPhono, static_cast<UINT>(BST_CHECKED));
        EXPECT_EQ(dialog.level, -6) << "nothing was read back";
    });
}

} // namespace
