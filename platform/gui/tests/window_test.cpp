// Windows: creation and destruction with their messages, the window tree, values, text and
// geometry, and windows going with their thread.
#include "platform/gui/tests/gui_fixture.h"

namespace {

using gui_test::GuiTest;
using gui_test::Recorder;
using gui_test::RegisterRecordingClass;

class WindowTest : public GuiTest {};

HWND Create(LPCWSTR cls, LPCWSTR title, DWORD style, HWND parent = nullptr, int x = 0, int y = 0,
            int cx = 100, int cy = 50, ULONG_PTR id = 0) {
    return CreateWindowExW(0, cls, title, style, x, y, cx, cy, parent, reinterpret_cast<HMENU>(id),
                           nullptr, nullptr);
}

// Fails WM_NCCREATE or WM_CREATE, as its creation parameter says, after recording.
LRESULT RefusingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    gui_test::RecordingProc(hwnd, message, wParam, lParam);
    if (message == WM_NCCREATE || message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        const auto refuse = reinterpret_cast<UINT_PTR>(create->lpCreateParams);
        if (refuse == message)
            return message == WM_CREATE ? -1 : FALSE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(WindowTest, CreationSendsWindowsMessagesInOrder) {
    RunBody(u"create.exe", [] {
        RegisterRecordingClass(u"QxRec");
        HWND top = Create(u"QxRec", u"Top", WS_OVERLAPPEDWINDOW);
        EXPECT_EQ(Recorder::Instance().MessagesOf(top),
                  (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE,
                                     WM_SIZE, WM_MOVE}));
        Recorder::Instance().Clear();
        HWND child = Create(u"QxRec", u"", WS_CHILD | WS_VISIBLE, top, 5, 6, 20, 10, 7);
        EXPECT_EQ(Recorder::Instance().MessagesOf(child),
                  (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE,
                                     WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}))
            << "a child gets no WM_GETMINMAXINFO; WS_VISIBLE shows it";
        const auto toParent = Recorder::Instance().MessagesOf(top);
        ASSERT_EQ(toParent, (std::vector<UINT>{WM_PARENTNOTIFY}));
        const auto notify = Recorder::Instance().Entries()[5];
        EXPECT_EQ(notify.wParam, MAKEWPARAM(WM_CREATE, 7));
        EXPECT_EQ(notify.lParam, reinterpret_cast<LPARAM>(child));
        WCHAR text[16];
        EXPECT_EQ(GetWindowTextW(top, text, 16), 3) << "WM_NCCREATE stored the title";
        EXPECT_EQ(std::u16string(text), u"Top");
        EXPECT_TRUE(IsWindowVisible(child) == FALSE) << "its parent is hidden";
        ShowWindow(top, SW_SHOWNORMAL);
        EXPECT_TRUE(IsWindowVisible(child));
    });
}

TEST_F(WindowTest, ARefusedCreationReturnsNull) {
    RunBody(u"refuse.exe", [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = RefusingProc;
        wc.lpszClassName = u"QxRefuse";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        struct Case {
            UINT refused;
            std::vector<UINT> messages;
        };
        const Case cases[] = {
            {WM_NCCREATE, {WM_NCCREATE, WM_NCDESTROY}},
            {WM_CREATE, {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
        };
        for (const auto& c : cases) {
            Recorder::Instance().Clear();
            HWND hwnd = CreateWindowExW(0, u"QxRefuse", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                        nullptr, reinterpret_cast<LPVOID>(c.refused));
            EXPECT_EQ(hwnd, nullptr);
            const auto entries = Recorder::Instance().Entries();
            ASSERT_FALSE(entries.empty());
            EXPECT_FALSE(IsWindow(entries.front().hwnd));
            EXPECT_EQ(Recorder::Instance().MessagesOf(entries.front().hwnd), c.messages);
        }
        EXPECT_TRUE(UnregisterClassW(u"QxRefuse", nullptr)) << "no window of the class is left";
    });
}

TEST_F(WindowTest, DestructionGoesParentsFirstThenChildrenFirst) {
    RunBody(u"destroy.exe", [] {
        RegisterRecordingClass(u"QxRec");
        HWND top = Create(u"QxRec", u"", WS_OVERLAPPED);
        HWND child = Create(u"QxRec", u"", WS_CHILD, top);
        HWND grandchild = Create(u"QxRec", u"", WS_CHILD, child);
        HWND owned = Create(u"QxRec", u"", WS_POPUP, top);
        EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
        EXPECT_EQ(GetParent(owned), top) << "a popup's parent is its owner";
        SetTimer(top, 1, 100, nullptr);
        PostMessageW(top, WM_USER, 0, 0);
        Recorder::Instance().Clear();
        EXPECT_TRUE(DestroyWindow(top));
        std::vector<std::pair<HWND, UINT>> order;
        for (const auto& e : Recorder::Instance().Entries())
            if (e.message == WM_DESTROY || e.message == WM_NCDESTROY)
                order.emplace_back(e.hwnd, e.message);
        EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{owned, WM_DESTROY},
                                                             {owned, WM_NCDESTROY},
                                                             {top, WM_DESTROY},
                                                             {child, WM_DESTROY},
                                                             {grandchild, WM_DESTROY},
                                                             {grandchild, WM_NCDESTROY},
                                                             {child, WM_NCDESTROY},
                                                             {top, WM_NCDESTROY}}));
        for (HWND gone : {top, child, grandchild, owned})
            EXPECT_FALSE(IsWindow(gone));
        MSG msg;
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            << "the posted message went with the window";
        Sleep(200);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "so did its timer";
        EXPECT_FALSE(DestroyWindow(top));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    });
}

TEST_F(WindowTest, OnlyTheCreatingThreadDestroysAWindow) {
    RunBody(u"owner.exe", [] {
        RegisterRecordingClass(u"QxRec");
        static HWND hwnd = Create(u"QxRec", u"", WS_POPUP);
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                const BOOL destroyed = DestroyWindow(hwnd);
                return destroyed ? 0 : GetLastError();
            },
            nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        CloseHandle(thread);
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(IsWindow(hwnd));
    });
}

TEST_F(WindowTest, AThreadsWindowsGoWhenItEnds) {
    HWND left = nullptr;
    RunBody(u"ends.exe", [&] {
        RegisterRecordingClass(u"QxRec");
        left = Create(u"QxRec", u"Left behind", WS_OVERLAPPEDWINDOW);
        EXPECT_EQ(FindWindowW(nullptr, u"left BEHIND"), left);
    });
    RunBody(u"looks.exe", [&] {
        EXPECT_FALSE(IsWindow(left));
        EXPECT_EQ(FindWindowW(nullptr, u"Left behind"), nullptr);
    });
}

TEST_F(WindowTest, FindWindowSeesTopLevelWindowsByClassAndTitle) {
    RunBody(u"find.exe", [] {
        RegisterRecordingClass(u"QxFind");
        RegisterRecordingClass(u"QxOther");
        HWND hidden = Create(u"QxFind", u"Hidden One", WS_OVERLAPPEDWINDOW);
        HWND other = Create(u"QxOther", u"Hidden One", WS_POPUP);
        HWND child = Create(u"QxFind", u"Child", WS_CHILD, hidden);
        HWND message = CreateWindowExW(0, u"QxFind", u"Message", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, nullptr, nullptr);
        ASSERT_NE(message, nullptr);
        struct Case {
            LPCWSTR cls;
            LPCWSTR title;
            HWND expected;
        };
        const Case cases[] = {
            {u"QxFind", nullptr, hidden},
            {u"qxfind", u"hidden one", hidden},
            {u"QxOther", nullptr, other},
            {nullptr, u"Hidden One", other},  // the newer window is above
            {nullptr, u"Child", nullptr},     // children are not top-level
            {u"QxFind", u"Message", nullptr}, // message-only windows are not either
            {u"QxMissing", nullptr, nullptr},
        };
        for (const auto& c : cases)
            EXPECT_EQ(FindWindowW(c.cls, c.title), c.expected);
        EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"QxFind", nullptr), message);
        EXPECT_EQ(FindWindowExW(hidden, nullptr, nullptr, u"child"), child);
        DWORD process = 0;
        EXPECT_EQ(GetWindowThreadProcessId(hidden, &process), GetCurrentThreadId());
        EXPECT_EQ(process, GetCurrentProcessId());
    });
}

TEST_F(WindowTest, ValuesAndExtraBytesAreBoundsChecked) {
    RunBody(u"values.exe", [] {
        RegisterRecordingClass(u"QxExtra", 12);
        HWND hwnd = Create(u"QxExtra", u"", WS_POPUP);
        EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0x1234), 0);
        EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 0x1234);
        struct Case {
            int offset;
            bool pointerSized;
            bool valid;
        };
        const Case cases[] = {
            {0, true, true},   {4, true, true},    {5, true, false},   {8, false, true},
            {9, false, false}, {12, false, false}, {-30, true, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.offset);
            SetLastError(0);
            if (c.pointerSized)
                SetWindowLongPtrW(hwnd, c.offset, 0x0102030405060708);
            else
                SetWindowLongW(hwnd, c.offset, 0x0A0B0C0D);
            EXPECT_EQ(GetLastError(), c.valid ? 0u : static_cast<DWORD>(ERROR_INVALID_INDEX));
            const LONG_PTR read =
                c.pointerSized ? GetWindowLongPtrW(hwnd, c.offset) : GetWindowLongW(hwnd, c.offset);
            EXPECT_EQ(read, c.valid ? (c.pointerSized ? 0x0102030405060708 : 0x0A0B0C0D) : 0);
        }
        RegisterRecordingClass(u"QxRec");
        HWND styled = Create(u"QxRec", u"", WS_POPUP);
        Recorder::Instance().Clear();
        const LONG old = SetWindowLongW(styled, GWL_STYLE, WS_POPUP | WS_BORDER);
        EXPECT_EQ(static_cast<DWORD>(old), static_cast<DWORD>(WS_POPUP));
        EXPECT_EQ(Recorder::Instance().MessagesOf(styled),
                  (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED}));
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(styled, GWL_STYLE)),
                  static_cast<DWORD>(WS_POPUP | WS_BORDER));
        EXPECT_EQ(GetWindowLongPtrW(reinterpret_cast<HWND>(0x12345), GWL_STYLE), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    });
}

TEST_F(WindowTest, AnotherProgramsWindowKeepsItsProcedure) {
    static HWND foreign = nullptr;
    auto owner = Start(u"holder.exe", [] {
        RegisterRecordingClass(u"QxRec");
        foreign = Create(u"QxRec", u"Foreign", WS_OVERLAPPEDWINDOW);
        MSG msg;
        while (IsWindow(foreign) && GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        return 0u;
    });
    S().RunUntil([] { return foreign != nullptr; }, 1000);
    RunBody(u"intruder.exe", [] {
        EXPECT_EQ(SetWindowLongPtrW(foreign, GWLP_WNDPROC, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        WCHAR text[16];
        EXPECT_EQ(GetWindowTextW(foreign, text, 16), 7) << "read without a message";
        EXPECT_TRUE(PostMessageW(foreign, WM_CLOSE, 0, 0));
    });
    owner->WaitForExit(1000);
    EXPECT_TRUE(owner->Exited()) << "WM_CLOSE destroyed it; the loop ends with the thread";
}

TEST_F(WindowTest, GeometryOfChildrenFollowsTheirParent) {
    RunBody(u"geometry.exe", [] {
        RegisterRecordingClass(u"QxRec");
        HWND top = Create(u"QxRec", u"", WS_POPUP, nullptr, 100, 200, 300, 150);
        HWND child = Create(u"QxRec", u"", WS_CHILD, top, 10, 20, 30, 40);
        RECT rect{};
        GetWindowRect(child, &rect);
        EXPECT_EQ(rect.left, 110);
        EXPECT_EQ(rect.top, 220);
        EXPECT_EQ(rect.right, 140);
        EXPECT_EQ(rect.bottom, 260);
        GetClientRect(child, &rect);
        EXPECT_EQ(rect.right, 30);
        EXPECT_EQ(rect.bottom, 40);
        Recorder::Instance().Clear();
        EXPECT_TRUE(MoveWindow(top, 0, 0, 300, 150, TRUE));
        EXPECT_EQ(Recorder::Instance().MessagesOf(top),
                  (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE}))
            << "moved, not sized";
        POINT point{1, 2};
        ClientToScreen(child, &point);
        EXPECT_EQ(point.x, 11);
        EXPECT_EQ(point.y, 22);
        ScreenToClient(top, &point);
        EXPECT_EQ(point.x, 11);
        Recorder::Instance().Clear();
        SetWindowPos(child, nullptr, 0, 0, 60, 40, SWP_NOMOVE | SWP_NOZORDER);
        EXPECT_EQ(
            Recorder::Instance().MessagesOf(child),
            (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_SIZE}));
    });
}

TEST_F(WindowTest, ZOrderOfSiblings) {
    RunBody(u"zorder.exe", [] {
        RegisterRecordingClass(u"QxRec");
        HWND parent = Create(u"QxRec", u"", WS_POPUP);
        HWND a = Create(u"QxRec", u"", WS_CHILD, parent);
        HWND b = Create(u"QxRec", u"", WS_CHILD, parent);
        HWND c = Create(u"QxRec", u"", WS_CHILD, parent);
        EXPECT_EQ(GetWindow(parent, GW_CHILD), a) << "children keep creation order";
        EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
        SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        EXPECT_EQ(GetWindow(parent, GW_CHILD), c);
        SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        EXPECT_EQ(GetWindow(parent, GW_CHILD), a);
        EXPECT_EQ(GetWindow(a, GW_HWNDLAST), c);
        SetWindowPos(a, b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);

        HWND topmost = Create(u"QxRec", u"", WS_POPUP);
        SetWindowPos(topmost, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        HWND later = Create(u"QxRec", u"", WS_POPUP);
        EXPECT_EQ(GetWindow(later, GW_HWNDFIRST), topmost)
            << "a new window stays below the topmost ones";
        EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), later);
    });
}

} // namespace
