// The control classes: each makes its control and its members are the control's messages
// (a slider's range and position, a combo box's list and choice, a list box, a button's check,
// a tab row, a tooltip's tools).
#include <gtest/gtest.h>

#include <string>

#include "platform/gui/mfc/afxcontrols.h"
#include "platform/gui/mfc/tests/mfc_fixture.h"

namespace {

using mfc_test::MfcTest;

// Checks the wrappers by creating the controls under one popup window, changing their state
// through one member and reading it back through another. The menu test does the same for a popup
// menu, with a script standing in for the person's choice. Both bodies run inside RunProgram, as
// the program of the fixture. The two tests share a concern with lifetime: a control's object must
// drop its handle when the parent window is destroyed, and a menu must be destroyed along with the
// object that owns it.
TEST_F(MfcTest, ControlClassesDriveTheirControls) {
    RunProgram([] {
        mfc_test::RegisterPlainClass(u"QxMfcControls");
        CWnd parent;
        ASSERT_TRUE(parent.CreateEx(0, u"QxMfcControls", u"", WS_POPUP | WS_VISIBLE,
                                    CRect(0, 0, 300, 300), nullptr, 0));
        const DWORD child = WS_CHILD | WS_VISIBLE;

        CSliderCtrl fader;
        ASSERT_TRUE(fader.Create(child | TBS_VERT, CRect(0, 0, 30, 200), &parent, 1071));
        fader.SetRange(-60, 12, TRUE);
        // 40 lies above the upper end of -60..12, so the slider stores 12 instead of refusing the
        // call.
        fader.SetPos(40);
        EXPECT_EQ(fader.GetPos(), 12) << "held to the range";
        int low = 0, high = 0;
        fader.GetRange(low, high);
        EXPECT_EQ(low, -60);
        EXPECT_EQ(high, 12);
        // Create enters the object itself in the permanent map, so the lookup gives this address
        // and not a temporary wrapper.
        EXPECT_EQ(CWnd::FromHandlePermanent(fader.m_hWnd), &fader);

        CComboBox clock;
        ASSERT_TRUE(clock.Create(child | CBS_DROPDOWNLIST, CRect(40, 0, 200, 150), &parent, 1040));
        for (const char16_t* rate : {u"44.1 kHz", u"48 kHz", u"96 kHz"})
            clock.AddString(rate);
        clock.SetItemData(1, 48000);
        EXPECT_EQ(clock.GetCount(), 3);
        // -1 starts the search at the first item, and a prefix is enough: "96" matches "96 kHz" at
        // index 2 and selects it. FindStringExact below needs the whole text.
        EXPECT_EQ(clock.SelectString(-1, u"96"), 2);
        EXPECT_EQ(clock.GetCurSel(), 2);
        EXPECT_EQ(clock.FindStringExact(-1, u"48 kHz"), 1);
        EXPECT_EQ(clock.GetItemData(1), 48000u);
        char16_t text[16] = {};
        // The answer counts characters without the closing zero, so the buffer must hold one more
        // than this.
        EXPECT_EQ(clock.GetLBText(0, text), 8);
        EXPECT_EQ(std::u16string(text), u"44.1 kHz");

        CListBox scenes;
        ASSERT_TRUE(scenes.Create(child | LBS_SORT, CRect(40, 160, 200, 260), &parent, 1106));
        scenes.AddString(u"Studio");
        scenes.AddString(u"Live");
        EXPECT_EQ(scenes.GetText(0, text), 4);
        EXPECT_EQ(std::u16string(text), u"Live") << "sorted";
        scenes.DeleteString(0);
        EXPECT_EQ(scenes.GetCount(), 1);

        CButton mute;
        ASSERT_TRUE(mute.Create(child | BS_AUTOCHECKBOX, CRect(210, 0, 290, 20), &parent, 1023));
        mute.SetCheck(BST_CHECKED);
        EXPECT_EQ(mute.GetCheck(), BST_CHECKED);

        CTabCtrl tabs;
        ASSERT_TRUE(tabs.Create(child, CRect(210, 30, 290, 80), &parent, 1200));
        tabs.InsertItem(0, u"MIXER");
        tabs.InsertItem(1, u"OUTPUT");
        // SetCurSel answers with the previous choice. That is 0, since the first tab inserted
        // became the current one.
        EXPECT_EQ(tabs.SetCurSel(1), 0);
        EXPECT_EQ(tabs.GetCurSel(), 1);
        EXPECT_EQ(tabs.GetItemCount(), 2);

        CToolTipCtrl tip;
        ASSERT_TRUE(tip.Create(&parent));
        EXPECT_TRUE(tip.AddTool(&mute, u"Mutes the master"));
        EXPECT_EQ(tip.SendMessage(TTM_GETTOOLCOUNT), 1);
        parent.DestroyWindow();
        EXPECT_EQ(fader.m_hWnd, nullptr) << "the controls let go with their parent";
        tip.DestroyWindow();
    });
}

// A menu object owns its menu; a sub-menu's object only borrows it.
TEST_F(MfcTest, MenusAreOwnedBuiltAndTracked) {
    RunProgram([] {
        // Holds the raw handle past the inner scope, where the menu's object is already gone.
        HMENU kept = nullptr;
        {
            CMenu tray;
            ASSERT_TRUE(tray.CreatePopupMenu());
            tray.AppendMenu(MF_STRING, 34111, u"Hide");
            tray.AppendMenu(MF_SEPARATOR);
            tray.AppendMenu(MF_STRING, 34112, u"Exit");
            EXPECT_TRUE(tray.SetDefaultItem(34111));
            EXPECT_EQ(tray.GetDefaultItem(0), 34111u);
            MENUITEMINFOW item{};
            item.cbSize = sizeof item;
            item.fMask = MIIM_BITMAP;
            item.hbmpItem = HBMMENU_POPUP_CLOSE;
            EXPECT_TRUE(tray.SetMenuItemInfo(34112, &item));
            platform::gui::dialogs::SetPopupMenuScript(
                [](HMENU, POINT, HWND) -> UINT { return 34112; });
            // TPM_RETURNCMD makes the call answer with the chosen command's id, here the one from
            // the script.
            EXPECT_EQ(
                tray.TrackPopupMenuEx(TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 10, nullptr, nullptr),
                34112);
            // Cleared so that a later popup menu does not get this test's answer.
            platform::gui::dialogs::SetPopupMenuScript(nullptr);
            kept = tray.m_hMenu;
            CMenu* borrowed = CMenu::FromHandle(kept);
            // The separator counts as an item, hence 3.
            EXPECT_EQ(borrowed->GetMenuItemCount(), 3);
        }
        EXPECT_EQ(GetMenuItemCount(kept), -1) << "gone with its object";
    });
}

} // namespace
