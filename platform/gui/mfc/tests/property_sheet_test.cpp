// A small program of the class library: a property sheet with three pages (one that refuses to
// be left while its number is not valid, one with a check box, an about page) and a dialog
// opened from a page; a person clicks the tabs, the page's button and OK, and the pages'
// members are called in the documented order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/capture/input_script.h"
#include "platform/gui/mfc/afxdlgs.h"
#include "platform/gui/mfc/tests/data/resource.h"
#include "platform/gui/mfc/tests/mfc_fixture.h"

namespace {

using mfc_test::MfcTest;
using platform::gui::capture::InputScript;

// Runs a property sheet through a scripted session and compares the order of calls with an
// expected list. The pages and the nested dialog append their steps to this shared vector, which
// the test clears first. Activating the mixer page sets a timer on the sheet's window; the sheet
// catches it in PreTranslateMessage, and Play then does the clicking. Play keeps the active index
// after the refused and the accepted tab change, because the sheet's window is gone once DoModal
// returns.
std::vector<std::string> ran;

class Scenes : public CDialog {
public:
    Scenes() : CDialog(IDD_SETTINGS) {}
    BOOL OnInitDialog() override {
        ran.push_back("scenes");
        // Ending the dialog during its initialisation makes DoModal return IDCANCEL without any
        // input, so the click that opened it can finish.
        EndDialog(IDCANCEL);
        return TRUE;
    }
};

class MixerPage : public CPropertyPage {
public:
    MixerPage() : CPropertyPage(IDD_PAGE_MIXER) {}
    int gain = 0;
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_GAIN, gain); }
    BOOL OnSetActive() override {
        ran.push_back("mixer active");
        // The person starts once the sheet's own loop runs.
        ::SetTimer(::GetParent(m_hWnd), 1, 10, nullptr);
        return CPropertyPage::OnSetActive();
    }
    // Not left while the gain is out of range.
    BOOL OnKillActive() override {
        // The base call reads the edit control into gain through DoDataExchange. Checked before
        // it, the range test would judge the old value: with 40 typed, gain would still be 0 and
        // the page would be left.
        if (!CPropertyPage::OnKillActive())
            return FALSE;
        const bool fine = gain >= -60 && gain <= 12;
        ran.push_back(fine ? "mixer leaves" : "mixer stays");
        return fine;
    }
    BOOL OnApply() override {
        ran.push_back("mixer apply " + std::to_string(gain));
        return CPropertyPage::OnApply();
    }
    void OnScenes() {
        Scenes scenes;
        ran.push_back(scenes.DoModal() == IDCANCEL ? "scenes closed" : "scenes?");
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MixerPage, CPropertyPage)
ON_BN_CLICKED(IDC_SCENES, OnScenes)
END_MESSAGE_MAP()

class OutputPage : public CPropertyPage {
public:
    OutputPage() : CPropertyPage(IDD_PAGE_OUTPUT) {}
    BOOL OnSetActive() override {
        ran.push_back("output active");
        return CPropertyPage::OnSetActive();
    }
    BOOL OnApply() override {
        ran.push_back("output apply");
        return TRUE;
    }
};

class AboutPage : public CPropertyPage {
public:
    AboutPage() : CPropertyPage(IDD_PAGE_ABOUT) {}
};

class Sheet : public CPropertySheet {
public:
    // AddPage gets pointers to members, so the pages live as long as the sheet. The order of the
    // calls sets the tab indexes: mixer 0, output 1, about 2.
    Sheet() : CPropertySheet(u"Quintara USB") {
        AddPage(&mixer);
        AddPage(&output);
        AddPage(&about);
    }
    MixerPage mixer;
    OutputPage output;
    AboutPage about;
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message == WM_TIMER && pMsg->hwnd == m_hWnd)
            Play();
        return CPropertySheet::PreTranslateMessage(pMsg);
    }
    void Play() {
        // Stopped first, because the clicks below are handled while Play is still running and
        // another tick would start it again.
        KillTimer(1);
        InputScript script(m_hWnd);
        HWND tabs = GetTabControl()->m_hWnd;
        // The tab's rectangle is in the tab control's own coordinates, so its centre goes by way
        // of the screen to the sheet's client area.
        auto tab = [&](int index) {
            RECT r{};
            ::SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index),
                           reinterpret_cast<LPARAM>(&r));
            POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            ::ClientToScreen(tabs, &at);
            ::ScreenToClient(m_hWnd, &at);
            return at;
        };
        // GetWindowRect already answers in screen coordinates, so one conversion is enough here.
        auto centre = [&](HWND control) {
            RECT r{};
            ::GetWindowRect(control, &r);
            POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            ::ScreenToClient(m_hWnd, &at);
            return at;
        };
        script.Click(centre(mixer.GetDlgItem(IDC_SCENES)->m_hWnd));
        ::SetDlgItemTextW(mixer.m_hWnd, IDC_GAIN, u"40");
        script.Click(tab(1));
        activeAfterVeto = GetActiveIndex();
        ::SetDlgItemTextW(mixer.m_hWnd, IDC_GAIN, u"-6");
        // The same click as before, but now -6 is in range and the page lets go.
        script.Click(tab(1));
        activeAfterFix = GetActiveIndex();
        dialog_test::ExpectLooksLike(m_hWnd, "property_sheet.png");
        script.Click(centre(::GetDlgItem(m_hWnd, IDOK)));
    }
    int activeAfterVeto = -1, activeAfterFix = -1;
};

TEST_F(MfcTest, APropertySheetWithThreePagesFollowsAPerson) {
    RunProgram([] {
        ran.clear();
        Sheet sheet;
        const INT_PTR result = sheet.DoModal();
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(sheet.activeAfterVeto, 0) << "the kill-active veto keeps the page";
        EXPECT_EQ(sheet.activeAfterFix, 1);
        const std::vector<std::string> expected{
            "mixer active",  "scenes",         "scenes closed", "mixer stays", "mixer leaves",
            "output active", "mixer apply -6", "output apply", // OK applies every page made
        };
        EXPECT_EQ(ran, expected);
        EXPECT_EQ(sheet.mixer.gain, -6);
        EXPECT_EQ(sheet.m_hWnd, nullptr);
    });
}

} // namespace
