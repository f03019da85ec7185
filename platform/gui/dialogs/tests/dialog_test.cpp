// Dialogs from the test program's resource script: what the dialog procedure hears while
// the dialog is made, its look, the keyboard (Tab, arrows, Enter, Esc, Space, mnemonics),
// modal answers, the item helpers and malformed templates.
#include <gtest/gtest.h>

#include "platform/gui/dialogs/tests/data/resource.h"
#include "platform/gui/dialogs/tests/dialog_fixture.h"

namespace {

using dialog_test::Key;
using dialog_test::Press;
using dialog_test::Pump;

struct Heard {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What the dialog procedure heard, and the keys it plays once the dialog runs.
struct Session {
    std::vector<Heard> heard;
    std::vector<Key> keys;
    std::size_t next = 0; // the key to press at the next tick
    bool endInInit = false;
};
Session g;

std::vector<std::pair<int, int>> Commands() {
    std::vector<std::pair<int, int>> commands;
    for (const auto& h : g.heard)
        if (h.message == WM_COMMAND)
            commands.emplace_back(LOWORD(h.wParam), HIWORD(h.wParam));
    return commands;
}

INT_PTR CALLBACK SettingsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETFONT || message == WM_INITDIALOG || message == WM_COMMAND)
        g.heard.push_back(Heard{message, wParam, lParam});
    switch (message) {
    case WM_INITDIALOG:
        if (g.endInInit) {
            EndDialog(dialog, 77);
            return TRUE;
        }
        // The keys are played once the dialog is shown and has the focus, one a tick, so
        // that each goes to the control the one before left the focus on.
        SetTimer(dialog, 1, 10, nullptr);
        return TRUE;
    case WM_TIMER:
        if (g.next < g.keys.size())
            Press({g.keys[g.next++]});
        else
            KillTimer(dialog, 1);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

class SettingsDialogTest : public dialog_test::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        g = Session{};
    }
};

TEST_F(SettingsDialogTest, IsMadeFromItsTemplateInDialogUnitsAndLooksAsItsReference) {
    RunDialogs([] {
        HINSTANCE self = GetModuleHandleW(nullptr);
        HWND dialog =
            CreateDialogParamW(self, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SettingsProc, 42);
        ASSERT_NE(dialog, nullptr);
        // The dialog procedure hears its font, then WM_INITDIALOG with the first tab stop
        // and the creation parameter.
        ASSERT_GE(g.heard.size(), 2u);
        EXPECT_EQ(g.heard[0].message, static_cast<UINT>(WM_SETFONT));
        EXPECT_EQ(g.heard[0].wParam, static_cast<WPARAM>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
        EXPECT_EQ(g.heard[1].message, static_cast<UINT>(WM_INITDIALOG));
        EXPECT_EQ(reinterpret_cast<HWND>(g.heard[1].wParam), GetDlgItem(dialog, IDC_LINE));
        EXPECT_EQ(g.heard[1].lParam, 42);

        // Controls sit at their dialog units mapped by the font's base units.
        RECT ok{87, 89, 87 + 50, 89 + 14};
        ASSERT_TRUE(MapDialogRect(dialog, &ok));
        RECT placed;
        GetWindowRect(GetDlgItem(dialog, IDOK), &placed);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
        EXPECT_EQ(placed.left, ok.left);
        EXPECT_EQ(placed.top, ok.top);
        EXPECT_EQ(placed.right, ok.right);
        EXPECT_EQ(placed.bottom, ok.bottom);
        RECT client;
        GetClientRect(dialog, &client);
        RECT whole{0, 0, 200, 110};
        MapDialogRect(dialog, &whole);
        EXPECT_EQ(client.right, whole.right);
        EXPECT_EQ(client.bottom, whole.bottom);
        // "MS Shell Dlg" 8 at 96 DPI has Windows' base units, 6 x 13: a page of 483 x 217
        // units is 725 x 353 pixels.
        struct Units {
            RECT dialogUnits;
            LONG width, height;
        };
        for (const Units& u : {Units{{0, 0, 4, 8}, 6, 13}, Units{{0, 0, 483, 217}, 725, 353}}) {
            RECT r = u.dialogUnits;
            ASSERT_TRUE(MapDialogRect(dialog, &r));
            EXPECT_EQ(r.right - r.left, u.width);
            EXPECT_EQ(r.bottom - r.top, u.height);
        }
        EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog, IDC_MUTE)), IDC_MUTE);
        EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));

        CheckRadioButton(dialog, IDC_LINE, IDC_PHONES, IDC_PHONES);
        ShowWindow(dialog, SW_SHOW);
        Pump(dialog);
        dialog_test::ExpectLooksLike(dialog, "settings_dialog.png");
        DestroyWindow(dialog);
    });
}

struct KeyCase {
    const char* what;
    std::vector<Key> keys;
    INT_PTR answer;
    std::vector<std::pair<int, int>> commands; // (id, notification) the dialog heard
    UINT mute, line, phones;                   // check states at the end
};

TEST_F(SettingsDialogTest, TheKeyboardMovesTheFocusClicksAndAnswers) {
    const KeyCase cases[] = {
        {"Enter is the default button", {{VK_RETURN}}, IDOK, {{IDOK, BN_CLICKED}}, 0, 0, 0},
        {"Esc is Cancel", {{VK_ESCAPE}}, IDCANCEL, {{IDCANCEL, BN_CLICKED}}, 0, 0, 0},
        {"Tab past the radio buttons and the check box to OK, Cancel: Enter presses Cancel",
         {{VK_TAB}, {VK_TAB}, {VK_TAB}, {VK_TAB}, {VK_RETURN}},
         IDCANCEL,
         {{IDCANCEL, BN_CLICKED}},
         0,
         0,
         0},
        {"Shift+Tab wraps to Apply; Space presses it; Esc ends",
         {{VK_TAB, true}, {VK_SPACE}, {VK_ESCAPE}},
         IDCANCEL,
         {{IDC_APPLY, BN_CLICKED}, {IDCANCEL, BN_CLICKED}},
         0,
         0,
         0},
        {"Space on the check box ticks it",
         {{VK_TAB}, {VK_TAB}, {VK_SPACE}, {VK_RETURN}},
         IDOK,
         {{IDC_MUTE, BN_CLICKED}, {IDOK, BN_CLICKED}},
         BST_CHECKED,
         0,
         0},
        {"Down moves within the radio group and checks the button reached",
         {{VK_DOWN}, {VK_RETURN}},
         IDOK,
         {{IDC_PHONES, BN_CLICKED}, {IDOK, BN_CLICKED}},
         0,
         BST_UNCHECKED,
         BST_CHECKED},
        {"A mnemonic clicks its button: M ticks Mute, A presses Apply",
         {{'M'}, {'A'}, {VK_ESCAPE}},
         IDCANCEL,
         {{IDC_MUTE, BN_CLICKED}, {IDC_APPLY, BN_CLICKED}, {IDCANCEL, BN_CLICKED}},
         BST_CHECKED,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g = Session{};
        g.keys = c.keys;
        UINT mute = 9, line = 9, phones = 9;
        RunDialogs([&] {
            struct Probe {
                static INT_PTR CALLBACK Proc(HWND d, UINT m, WPARAM w, LPARAM l) {
                    if (m == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
                        g.heard.push_back(Heard{m, w, l});
                        // The states just before the dialog ends.
                        g.heard.push_back(Heard{
                            WM_USER, IsDlgButtonChecked(d, IDC_MUTE),
                            static_cast<LPARAM>(MAKELONG(IsDlgButtonChecked(d, IDC_LINE),
                                                         IsDlgButtonChecked(d, IDC_PHONES)))});
                        EndDialog(d, LOWORD(w));
                        return TRUE;
                    }
                    return SettingsProc(d, m, w, l);
                }
            };
            const INT_PTR answer = DialogBoxParamW(
                GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, Probe::Proc, 0);
            EXPECT_EQ(answer, c.answer);
            for (const auto& h : g.heard)
                if (h.message == WM_USER) {
                    mute = static_cast<UINT>(h.wParam);
                    line = LOWORD(h.lParam);
                    phones = HIWORD(h.lParam);
                }
        });
        EXPECT_EQ(Commands(), c.commands);
        EXPECT_EQ(mute, c.mute);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(phones, c.phones);
    }
}

TEST_F(SettingsDialogTest, AModalDialogDisablesItsOwnerUntilItEnds) {
    RunDialogs([] {
        HWND owner = CreateWindowExW(0, u"Static", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                                     10, 300, 200, nullptr, nullptr, nullptr, nullptr);
        struct Probe {
            static INT_PTR CALLBACK Proc(HWND d, UINT m, WPARAM w, LPARAM l) {
                if (m == WM_INITDIALOG)
                    g.heard.push_back(Heard{
                        WM_USER, static_cast<WPARAM>(IsWindowEnabled(GetWindow(d, GW_OWNER))), 0});
                return SettingsProc(d, m, w, l);
            }
        };
        g.keys = {{VK_RETURN}};
        EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), owner, Probe::Proc, 0),
                  IDOK);
        ASSERT_FALSE(g.heard.empty());
        EXPECT_EQ(g.heard.back().message, static_cast<UINT>(WM_COMMAND));
        bool sawOwnerDisabled = false;
        for (const auto& h : g.heard)
            sawOwnerDisabled = sawOwnerDisabled || (h.message == WM_USER && h.wParam == FALSE);
        EXPECT_TRUE(sawOwnerDisabled);
        EXPECT_TRUE(IsWindowEnabled(owner));

        // Ended while being made: never shown, the answer comes back at once.
        g = Session{};
        g.endInInit = true;
        EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), owner, SettingsProc, 0),
                  77);
        EXPECT_TRUE(IsWindowEnabled(owner));
        DestroyWindow(owner);
    });
}

TEST_F(SettingsDialogTest, ItemHelpersReadAndWriteTextsNumbersAndChecks) {
    RunDialogs([] {
        HWND dialog =
            CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SettingsProc, 0);
        ASSERT_NE(dialog, nullptr);
        struct Number {
            const char16_t* text;
            BOOL isSigned;
            UINT value;
            BOOL translated;
        } numbers[] = {
            {u"42", FALSE, 42, TRUE},
            {u"  -17 ", TRUE, static_cast<UINT>(-17), TRUE},
            {u"-17", FALSE, 0, FALSE},
            {u"4294967295", FALSE, 4294967295u, TRUE},
            {u"4294967296", FALSE, 0, FALSE},
            {u"2147483648", TRUE, 0, FALSE},
            {u"-2147483648", TRUE, 0x80000000u, TRUE},
            {u"12a", FALSE, 0, FALSE},
            {u"", FALSE, 0, FALSE},
        };
        for (const auto& n : numbers) {
            SetDlgItemTextW(dialog, IDC_LEVEL, n.text);
            BOOL translated = 7;
            EXPECT_EQ(GetDlgItemInt(dialog, IDC_LEVEL, &translated, n.isSigned), n.value)
                << std::string(n.text, n.text + std::char_traits<char16_t>::length(n.text));
            EXPECT_EQ(translated, n.translated);
        }
        SetDlgItemInt(dialog, IDC_LEVEL, static_cast<UINT>(-6), TRUE);
        WCHAR text[16];
        EXPECT_EQ(GetDlgItemTextW(dialog, IDC_LEVEL, text, 16), 2u);
        EXPECT_EQ(std::u16string_view(text), u"-6");
        EXPECT_EQ(GetDlgItemTextW(dialog, 9999, text, 16), 0u);
        EXPECT_EQ(text[0], 0);

        CheckDlgButton(dialog, IDC_MUTE, BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_MUTE), static_cast<UINT>(BST_CHECKED));
        CheckRadioButton(dialog, IDC_LINE, IDC_PHONES, IDC_LINE);
        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LINE), static_cast<UINT>(BST_CHECKED));
        CheckRadioButton(dialog, IDC_LINE, IDC_PHONES, IDC_PHONES);
        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LINE), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_PHONES), static_cast<UINT>(BST_CHECKED));
        DestroyWindow(dialog);
    });
}

TEST_F(SettingsDialogTest, AMalformedTemplateMakesNoDialog) {
    RunDialogs([] {
        HMODULE self = GetModuleHandleW(nullptr);
        HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(IDD_BROKEN), RT_RCDATA);
        ASSERT_NE(found, nullptr);
        auto* broken = static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(self, found)));
        EXPECT_EQ(CreateDialogIndirectParamW(self, broken, nullptr, SettingsProc, 0), nullptr);
        EXPECT_EQ(DialogBoxIndirectParamW(self, broken, nullptr, SettingsProc, 0), -1);
        EXPECT_EQ(DialogBoxParamW(self, MAKEINTRESOURCEW(999), nullptr, SettingsProc, 0), -1);
        EXPECT_TRUE(g.heard.empty());
    });
}

// The font a dialog makes from its template lives as long as the dialog.
TEST_F(SettingsDialogTest, TheDialogsOwnFontGoesWithIt) {
    RunDialogs([] {
        HWND dialog =
            CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SettingsProc, 0);
        ASSERT_NE(dialog, nullptr);
        auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
        DestroyWindow(dialog);
        EXPECT_EQ(GetObjectType(font), 0u);
    });
}

} // namespace
