// Tooltips: a tool's tip appears after the initial delay while the owner relays the pointer's
// moves, goes when the pointer leaves, a button is pressed or the pop delay passes, and takes
// its text from the tool, a string resource or the owner's answer.
#include <gtest/gtest.h>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/tests/controls_fixture.h"

namespace {

using controls_test::ControlsTest;
using platform::gui::capture::InputScript;

// The owner window hands its mouse messages to the tooltip, which decides from them and from its
// timers when to show or hide. Its notifications come back to the same owner, which lists the
// codes and supplies the text when asked. The tooltip handle is shared with the owner's procedure
// and must be null whenever no tooltip exists. The test moves the pointer, waits for set times and
// checks both the visibility and the list.
HWND tip = nullptr;
std::vector<UINT> heard; // TTN_SHOW, TTN_POP, TTN_GETDISPINFOW

// Relays mouse messages first, then records and answers notifications. Both kinds still reach
// DefWindowProcW afterwards.
LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The owner is created before the tooltip, so its procedure already runs while the handle is
    // null.
    if (tip != nullptr && message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) {
        MSG msg{hwnd, message, wParam, lParam, 0, {}};
        SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        heard.push_back(header->code);
        if (header->code == TTN_GETDISPINFOW) {
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            // The tool's number becomes one digit, which works for ids 0 to 9. Id 2 gives "Asked
            // for tool 2", 16 characters, well within the 80 of szText.
            const std::u16string text =
                u"Asked for tool " + std::u16string(1, char16_t(u'0' + header->idFrom));
            text.copy(info->szText, text.size());
            // The string's copy writes no closing zero, so it is added here.
            info->szText[text.size()] = 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The owner handle and the id together name the tool in later messages. The flags stay 0, so the
// id is a plain number and the rectangle is in the owner's client coordinates.
TOOLINFOW Tool(HWND owner, UINT_PTR id, RECT r, LPWSTR text) {
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = owner;
    info.uId = id;
    info.rect = r;
    info.lpszText = text;
    return info;
}

TEST_F(ControlsTest, TooltipsShowAfterTheDelayAndGoWhenThePointerLeaves) {
    RunBody(u"tooltip.exe", [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = u"QxTipOwner";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1));
        RegisterClassExW(&wc);
        HWND owner = CreateWindowExW(0, u"QxTipOwner", u"Tips", WS_POPUP | WS_VISIBLE, 100, 100,
                                     300, 100, nullptr, nullptr, nullptr, nullptr);
        SetActiveWindow(owner);
        tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0,
                              0, 0, 0, owner, nullptr, nullptr, nullptr);
        ASSERT_NE(tip, nullptr);
        TOOLINFOW link = Tool(owner, 1, RECT{10, 10, 110, 30},
                              const_cast<LPWSTR>(u"https://example.invalid/quintara"));
        TOOLINFOW asked = Tool(owner, 2, RECT{150, 10, 250, 30}, LPSTR_TEXTCALLBACKW);
        EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&link)));
        EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&asked)));
        // Owner and id match a tool that is already there, so the count below stays at 2.
        EXPECT_FALSE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&link)))
            << "the same tool twice";
        TOOLINFOW tooShort = link;
        tooShort.cbSize = 8;
        EXPECT_FALSE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tooShort)));
        EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2);
        // The waits below rest on these delays: 300 ms falls short of 500, and a further 300 makes
        // 600 and passes it.
        EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 500);
        EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 5000);

        InputScript script(owner);
        script.Settle();
        heard.clear();
        script.Move(POINT{50, 20}).Wait(300);
        EXPECT_FALSE(IsWindowVisible(tip)) << "before the initial delay";
        script.Wait(300);
        ASSERT_TRUE(IsWindowVisible(tip));
        EXPECT_EQ(GetActiveWindow(), owner) << "the tip never takes activation";
        RECT where{};
        GetWindowRect(tip, &where);
        // The popup has no frame and sits at 100, 100, so the pointer at 50, 20 is at 150, 120 on
        // the screen. The tip starts at that x and at least 16 pixels lower.
        EXPECT_EQ(where.left, 150);
        EXPECT_GE(where.top, 120 + 16) << "below the pointer";
        dialog_test::ExpectLooksLike(tip, "tooltip.png");
        // Leaving the tool hides it; the pop delay hides it too.
        script.Move(POINT{50, 60});
        EXPECT_FALSE(IsWindowVisible(tip));
        script.Move(POINT{50, 20}).Wait(600);
        EXPECT_TRUE(IsWindowVisible(tip));
        // The tip has already been up for about 100 ms of the 600 ms wait, so 5000 more passes the
        // pop delay with the pointer still.
        script.Wait(5000);
        EXPECT_FALSE(IsWindowVisible(tip));
        // No TTN_GETDISPINFOW appears, because this tool carries its own text and the owner is not
        // asked.
        EXPECT_EQ(heard, (std::vector<UINT>{TTN_SHOW, TTN_POP, TTN_SHOW, TTN_POP}));

        // The owner gives the text of a callback tool when it is shown; a click hides it.
        heard.clear();
        script.Move(POINT{200, 20}).Wait(600);
        ASSERT_TRUE(IsWindowVisible(tip));
        char16_t text[80] = {};
        // The field now points to the buffer that receives the text, and the 80 in wParam is its
        // size in characters. The tool is still found by owner and id.
        asked.lpszText = text;
        SendMessageW(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&asked));
        EXPECT_EQ(std::u16string(text), u"Asked for tool 2");
        script.Click(POINT{200, 20});
        EXPECT_FALSE(IsWindowVisible(tip));

        // New text for a tool; a deleted tool shows nothing.
        link.lpszText = const_cast<LPWSTR>(u"elsewhere");
        SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&link));
        // The same structure first carried the new text in and now takes the text out, so the
        // pointer is moved to the buffer.
        link.lpszText = text;
        SendMessageW(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&link));
        EXPECT_EQ(std::u16string(text), u"elsewhere");
        SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&link));
        // This point is still inside the rectangle that tool 1 had, so only its deletion keeps the
        // tip hidden.
        script.Move(POINT{50, 22}).Wait(600);
        EXPECT_FALSE(IsWindowVisible(tip));
        EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
        DestroyWindow(tip);
        // Set to null before the owner goes, so that a mouse message reaching the owner later is
        // not relayed to a destroyed window.
        tip = nullptr;
        DestroyWindow(owner);
    });
}

} // namespace
