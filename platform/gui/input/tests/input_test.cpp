// Mouse and keyboard routing: a click/drag/capture table, double clicks by time and
// distance, mouse-leave tracking, focus and activation messages, keys and characters.
#include <gtest/gtest.h>

#include "platform/gui/input/input_layer.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/tests/paint_fixture.h"

namespace {

using gui_test::Recorder;
using paint_test::Pump;

class InputTest : public paint_test::PaintTest {
protected:
    platform::gui::input::InputLayer input_{windows_};
};

void Click(POINT at, DWORD down = MOUSEEVENTF_LEFTDOWN, DWORD up = MOUSEEVENTF_LEFTUP) {
    INPUT in[3] = {};
    in[0].type = in[1].type = in[2].type = INPUT_MOUSE;
    in[0].mi = MOUSEINPUT{at.x, at.y, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 0};
    in[1].mi = MOUSEINPUT{0, 0, 0, down, 0, 0};
    in[2].mi = MOUSEINPUT{0, 0, 0, up, 0, 0};
    EXPECT_EQ(SendInput(3, in, sizeof(INPUT)), 3u);
}

void Move(POINT at) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi = MOUSEINPUT{at.x, at.y, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 0};
    SendInput(1, &in, sizeof(INPUT));
}

void Key(WORD vk, bool down) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki = KEYBDINPUT{vk, 0, down ? 0u : static_cast<DWORD>(KEYEVENTF_KEYUP), 0, 0};
    SendInput(1, &in, sizeof(INPUT));
}

// The mouse messages (WM_MOUSEFIRST..WM_MOUSELAST and the non-client ones) a window got.
std::vector<UINT> MouseMessages(HWND hwnd) {
    std::vector<UINT> out;
    for (UINT m : Recorder::Instance().MessagesOf(hwnd))
        if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
            (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONUP) || m == WM_MOUSELEAVE)
            out.push_back(m);
    return out;
}

HWND Plain(DWORD style, HWND parent, int x, int y, int cx, int cy) {
    return CreateWindowExW(0, u"QxPlain", u"", style, x, y, cx, cy, parent, nullptr, nullptr,
                           nullptr);
}

TEST_F(InputTest, ClicksDragsAndCaptureReachTheRightWindow) {
    RunBody(u"route.exe", [] {
        paint_test::RegisterSolidClass();
        HWND top = Plain(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, nullptr, 100, 100, 200, 150);
        HWND child = Plain(WS_CHILD | WS_VISIBLE, top, 10, 10, 50, 30);
        Plain(WS_CHILD | WS_VISIBLE | WS_DISABLED, top, 100, 10, 50, 30);
        Pump();
        POINT origin{0, 0};
        ClientToScreen(top, &origin);
        struct Case {
            const char* name;
            POINT at; // client coordinates of top
            HWND expected;
            std::vector<UINT> messages;
        };
        const Case cases[] = {
            {"a child", {20, 20}, child, {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}},
            {"the parent's client area",
             {80, 80},
             top,
             {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}},
            {"a disabled child's parent",
             {110, 20},
             top,
             {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}},
            {"the caption", {80, -10}, top, {WM_NCMOUSEMOVE, WM_NCLBUTTONDOWN, WM_NCLBUTTONUP}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Recorder::Instance().Clear();
            Click(POINT{origin.x + c.at.x, origin.y + c.at.y});
            Pump();
            EXPECT_EQ(MouseMessages(c.expected), c.messages);
            EXPECT_EQ(WindowFromPoint(POINT{origin.x + c.at.x, origin.y + c.at.y}), c.expected);
        }
        // The click reported the position in the child's client coordinates.
        Recorder::Instance().Clear();
        Click(POINT{origin.x + 15, origin.y + 17});
        Pump();
        for (const auto& e : Recorder::Instance().Entries())
            if (e.hwnd == child && e.message == WM_LBUTTONDOWN) {
                EXPECT_EQ(LOWORD(e.lParam), 5);
                EXPECT_EQ(HIWORD(e.lParam), 7);
                EXPECT_EQ(e.wParam, static_cast<WPARAM>(MK_LBUTTON));
            }
        // A drag with capture: everything goes to the capturing window, even outside it.
        Recorder::Instance().Clear();
        SetCapture(child);
        Move(POINT{origin.x + 150, origin.y + 100});
        Click(POINT{origin.x + 500, origin.y + 400});
        Pump();
        EXPECT_EQ(MouseMessages(child),
                  (std::vector<UINT>{WM_MOUSEMOVE, WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}));
        EXPECT_TRUE(MouseMessages(top).empty());
        EXPECT_TRUE(ReleaseCapture());
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(Recorder::Instance().MessagesOf(child).back(),
                  static_cast<UINT>(WM_CAPTURECHANGED));
        POINT cursor{};
        GetCursorPos(&cursor);
        EXPECT_EQ(cursor.x, origin.x + 500);
    });
}

TEST_F(InputTest, DoubleClicksNeedTheClassTheTimeAndTheDistance) {
    RunBody(u"double.exe", [] {
        paint_test::RegisterSolidClass();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = gui_test::RecordingProc;
        wc.lpszClassName = u"QxDouble";
        RegisterClassExW(&wc);
        HWND dbl = CreateWindowExW(0, u"QxDouble", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100,
                                   nullptr, nullptr, nullptr, nullptr);
        HWND plain = Plain(WS_POPUP | WS_VISIBLE, nullptr, 200, 0, 100, 100);
        Pump();
        struct Case {
            const char* name;
            HWND hwnd;
            POINT first, second;
            DWORD waitMs;
            UINT secondDown;
        };
        const Case cases[] = {
            {"a quick second click", dbl, {50, 50}, {51, 51}, 100, WM_LBUTTONDBLCLK},
            {"too late", dbl, {50, 50}, {50, 50}, 600, WM_LBUTTONDOWN},
            {"too far", dbl, {50, 50}, {55, 50}, 100, WM_LBUTTONDOWN},
            {"a class without double clicks", plain, {250, 50}, {250, 50}, 100, WM_LBUTTONDOWN},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Sleep(1000); // a fresh start: no earlier click counts
            Recorder::Instance().Clear();
            Click(c.first);
            Sleep(c.waitMs);
            Click(c.second);
            Pump();
            const auto messages = MouseMessages(c.hwnd);
            EXPECT_EQ(std::count(messages.begin(), messages.end(), c.secondDown),
                      c.secondDown == WM_LBUTTONDOWN ? 2 : 1);
        }
    });
}

TEST_F(InputTest, TrackMouseEventPostsOneLeave) {
    RunBody(u"leave.exe", [] {
        paint_test::RegisterSolidClass();
        HWND a = Plain(WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 50, 50);
        Plain(WS_POPUP | WS_VISIBLE, nullptr, 100, 0, 50, 50);
        Pump();
        Move(POINT{10, 10});
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, a, 0};
        ASSERT_TRUE(TrackMouseEvent(&tme));
        TRACKMOUSEEVENT query{sizeof(query), TME_QUERY, nullptr, 0};
        ASSERT_TRUE(TrackMouseEvent(&query));
        EXPECT_EQ(query.hwndTrack, a);
        Recorder::Instance().Clear();
        Move(POINT{20, 20});
        Move(POINT{110, 10});
        Move(POINT{120, 10});
        Pump();
        const auto messages = Recorder::Instance().MessagesOf(a);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), static_cast<UINT>(WM_MOUSELEAVE)),
                  1);
        TRACKMOUSEEVENT hover{sizeof(hover), TME_HOVER, a, HOVER_DEFAULT};
        EXPECT_FALSE(TrackMouseEvent(&hover));
    });
}

TEST_F(InputTest, FocusAndActivationSendTheirMessagesInOrder) {
    RunBody(u"focus.exe", [] {
        paint_test::RegisterSolidClass();
        HWND one = Plain(WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 50, 50);
        HWND two = Plain(WS_POPUP | WS_VISIBLE, nullptr, 100, 0, 50, 50);
        HWND edit = Plain(WS_CHILD | WS_VISIBLE, two, 5, 5, 20, 20);
        Pump();
        SetActiveWindow(one);
        EXPECT_EQ(GetActiveWindow(), one);
        EXPECT_EQ(GetFocus(), one) << "activation gives the window the focus";
        Recorder::Instance().Clear();
        // Activating the second window gave it the focus on the way.
        EXPECT_EQ(SetFocus(edit), two);
        EXPECT_EQ(GetActiveWindow(), two);
        EXPECT_EQ(GetFocus(), edit);
        const auto entries = Recorder::Instance().Entries();
        std::vector<std::pair<HWND, UINT>> order;
        for (const auto& e : entries)
            if (e.message == WM_NCACTIVATE || e.message == WM_ACTIVATE ||
                e.message == WM_SETFOCUS || e.message == WM_KILLFOCUS)
                order.emplace_back(e.hwnd, e.message);
        const std::vector<std::pair<HWND, UINT>> expected{
            {one, WM_NCACTIVATE}, {one, WM_ACTIVATE}, {two, WM_NCACTIVATE}, {two, WM_ACTIVATE},
            {one, WM_KILLFOCUS},  {two, WM_SETFOCUS}, {two, WM_KILLFOCUS},  {edit, WM_SETFOCUS},
        };
        EXPECT_EQ(order, expected);
        // A click on the first window activates it (WA_CLICKACTIVE).
        Recorder::Instance().Clear();
        Click(POINT{10, 10});
        EXPECT_EQ(GetActiveWindow(), one);
        for (const auto& e : Recorder::Instance().Entries())
            if (e.hwnd == one && e.message == WM_ACTIVATE) {
                EXPECT_EQ(LOWORD(e.wParam), static_cast<WORD>(WA_CLICKACTIVE));
            }
        DestroyWindow(one);
        EXPECT_EQ(GetFocus(), nullptr);
        EXPECT_EQ(GetActiveWindow(), nullptr);
    });
}

TEST_F(InputTest, KeysGoToTheFocusAndTranslateIntoCharacters) {
    RunBody(u"keys.exe", [] {
        paint_test::RegisterSolidClass();
        HWND top = Plain(WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 50, 50);
        Pump();
        SetFocus(top);
        Recorder::Instance().Clear();
        Key(VK_SHIFT, true);
        Key('A', true);
        Key('A', false);
        Key(VK_SHIFT, false);
        Key('2', true);
        Key('2', false);
        EXPECT_FALSE(GetKeyState(VK_SHIFT) < 0) << "in step with the messages: none read yet";
        MSG msg;
        std::u16string typed;
        std::vector<UINT> keys;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            if (msg.message == WM_CHAR)
                typed += static_cast<char16_t>(msg.wParam);
            if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP)
                keys.push_back(msg.message);
            DispatchMessageW(&msg);
        }
        EXPECT_EQ(typed, u"A2");
        EXPECT_TRUE(GetKeyState('2') & 1) << "toggled by the press";
        EXPECT_FALSE(GetKeyState('2') < 0);
        EXPECT_EQ(keys.size(), 6u);
        // Alt turns key presses into system keys.
        Key(VK_MENU, true);
        Key('F', true);
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSKEYDOWN));
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSKEYDOWN));
        EXPECT_TRUE(msg.lParam & (1 << 29));
        Key('F', false);
        Key(VK_MENU, false);
        Pump();
    });
}

// A window that moves the focus to `tabTarget` on Tab, and notes every key and character
// it is given.
HWND tabTarget = nullptr;
std::vector<std::pair<HWND, WPARAM>> keysHeard;

LRESULT CALLBACK TabbingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_CHAR)
        keysHeard.emplace_back(hwnd, message == WM_CHAR ? wParam | 0x10000 : wParam);
    if (message == WM_KEYDOWN && wParam == VK_TAB && tabTarget != nullptr)
        SetFocus(tabTarget);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(InputTest, KeysQueuedBeforeTheFocusMovesGoToTheNewFocus) {
    RunBody(u"keyroute.exe", [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = TabbingProc;
        wc.lpszClassName = u"QxTabbing";
        RegisterClassExW(&wc);
        HWND top = CreateWindowExW(0, u"QxTabbing", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 50,
                                   nullptr, nullptr, nullptr, nullptr);
        HWND first = CreateWindowExW(0, u"QxTabbing", u"", WS_CHILD | WS_VISIBLE, 0, 0, 40, 20, top,
                                     nullptr, nullptr, nullptr);
        HWND second = CreateWindowExW(0, u"QxTabbing", u"", WS_CHILD | WS_VISIBLE, 50, 0, 40, 20,
                                      top, nullptr, nullptr, nullptr);
        Pump();
        SetFocus(first);
        tabTarget = second;
        keysHeard.clear();
        // Typed ahead: Tab and Q are both queued before the program reads the Tab.
        Key(VK_TAB, true);
        Key(VK_TAB, false);
        Key('Q', true);
        Key('Q', false);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const std::vector<std::pair<HWND, WPARAM>> expected{
            {first, VK_TAB}, {first, '\t' | 0x10000}, {second, 'Q'}, {second, 'q' | 0x10000}};
        EXPECT_EQ(keysHeard, expected);

        tabTarget = nullptr;
        DestroyWindow(top);
    });
}

} // namespace
