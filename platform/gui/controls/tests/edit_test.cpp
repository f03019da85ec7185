// Single-line edits: typed text and its notifications, the styles that filter it, the
// limit, selections and the program's own changes.
#include <gtest/gtest.h>

#include "platform/gui/controls/tests/controls_fixture.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using controls_test::MakeParent;
using controls_test::Notifications;
using platform::gui::capture::InputScript;
using Codes = std::vector<std::pair<int, int>>;

std::u16string Text(HWND edit) {
    WCHAR text[64];
    GetWindowTextW(edit, text, 64);
    return text;
}

TEST_F(ControlsTest, TypedTextIsFilteredByTheStylesAndHeldToTheLimit) {
    struct Case {
        const char* what;
        DWORD style;
        UINT limit;
        const char16_t* typed;
        const char16_t* text;
        int changes; // EN_CHANGE notifications
        bool maxText;
    } cases[] = {
        {"plain text", ES_AUTOHSCROLL, 0, u"Line 1", u"Line 1", 6, false},
        {"numbers only", ES_NUMBER, 0, u"a1b2", u"12", 2, false},
        {"upper case", ES_UPPERCASE, 0, u"db", u"DB", 2, false},
        {"held to three characters", 0, 3, u"48000", u"480", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunBody(u"edits.exe", [&] {
            HWND parent = MakeParent();
            HWND edit =
                MakeControl(parent, u"Edit", u"", c.style | WS_BORDER, RECT{10, 10, 150, 32}, 8);
            if (c.limit)
                SendMessageW(edit, EM_LIMITTEXT, c.limit, 0);
            SetFocus(edit);
            gui_test::Recorder::Instance().Clear();
            InputScript(parent).Type(c.typed);
            EXPECT_EQ(Text(edit), c.text);
            int changes = 0, updates = 0;
            bool maxText = false;
            for (const auto& [id, code] : Notifications(parent)) {
                changes += code == EN_CHANGE;
                updates += code == EN_UPDATE;
                maxText = maxText || code == EN_MAXTEXT;
            }
            EXPECT_EQ(changes, c.changes);
            EXPECT_EQ(updates, c.changes) << "each change is announced by EN_UPDATE first";
            EXPECT_EQ(maxText, c.maxText);
            DestroyWindow(parent);
        });
    }
}

TEST_F(ControlsTest, SelectionsAndTheProgramsChanges) {
    RunBody(u"edits2.exe", [] {
        HWND parent = MakeParent();
        HWND edit = MakeControl(parent, u"Edit", u"", WS_BORDER, RECT{10, 10, 150, 32}, 8);
        gui_test::Recorder::Instance().Clear();
        SetWindowTextW(edit, u"-6.0 dB");
        EXPECT_EQ(Notifications(parent), (Codes{{8, EN_UPDATE}, {8, EN_CHANGE}}))
            << "a single-line edit tells of the program's text too";
        SendMessageW(edit, EM_SETSEL, 1, 4);
        DWORD from = 0, to = 0;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                     reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(from, 1u);
        EXPECT_EQ(to, 4u);
        SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u"12"));
        EXPECT_EQ(Text(edit), u"-12 dB");
        SendMessageW(edit, EM_SETSEL, 0, -1);
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                     reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(to, 6u) << "-1 selects to the end";
        SetFocus(edit);
        InputScript script(parent);
        script.Key(VK_END).Key(VK_BACK).Key(VK_HOME).Key(VK_DELETE);
        EXPECT_EQ(Text(edit), u"12 d");
        EXPECT_EQ(SendMessageW(edit, WM_GETDLGCODE, 0, 0),
                  DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS);
        DestroyWindow(parent);
    });
}

} // namespace
