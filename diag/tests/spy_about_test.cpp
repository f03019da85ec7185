// Help > About: the modal box owned by the frame with the driver's name and version, its notice
// and the link to the maker's web site; OK closes it. The help of a highlighted menu item shows
// in the status bar.
#include <gtest/gtest.h>

#include "diag/about_dlg.h"
#include "diag/tests/spy_machine.h"
#include "platform/gui/capture/capture.h"

namespace {

using spy_test::SpyMachineTest;

TEST_F(SpyMachineTest, HelpAboutShowsTheDriverVersionAndTheMakersLink) {
    ASSERT_TRUE(StartSpy());
    Look([](HWND frame) { ChooseFromMenu(frame, 2, ID_APP_ABOUT); });
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor([&](HWND) {
        about = ::FindWindowW(nullptr, u"About ZENTOR Spy Tool");
        return about != nullptr && ::IsWindowVisible(about);
    }));
    Look([&](HWND frame) {
        EXPECT_EQ(::GetWindow(about, GW_OWNER), frame);
        EXPECT_EQ(ControlText(about, IDC_ABOUT_TEXT),
                  u"ZENTOR Device Driver\nVersion 1.35.16\nDiagnostics for the Quintara USB "
                  u"interface");
        EXPECT_EQ(ControlText(about, IDC_ABOUT_LINK), u"www.halvenor.example");
        EXPECT_FALSE(::IsWindowEnabled(frame)) << "modal";
        const auto capture = platform::gui::capture::CaptureWindow(about);
        ASSERT_NE(capture, nullptr);
        platform::gui::capture::SavePng(*capture, testing::TempDir() + "zentorspy_about.png");
        ::PostMessageW(about, WM_COMMAND, IDOK, 0);
    });
    ASSERT_TRUE(WaitFor([](HWND frame) {
        return ::FindWindowW(nullptr, u"About ZENTOR Spy Tool") == nullptr &&
               ::IsWindowEnabled(frame);
    }));
    Look([](HWND frame) {
        ::SendMessageW(frame, WM_MENUSELECT, MAKEWPARAM(ID_APP_EXIT, 0), 0);
        EXPECT_EQ(StatusText(frame, 255), u"Quit the application");
        ::SendMessageW(frame, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        EXPECT_EQ(StatusText(frame, 0), u"Ready");
    });
    EXPECT_EQ(CloseSpy(), 1u);
}

} // namespace
