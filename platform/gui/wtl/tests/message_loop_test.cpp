// The message loop: filters see each message, the one added last first, and one that takes a
// message keeps it from the window; idle handlers run when the queue is empty and again after
// messages that are not mouse moves or paints; the loop ends with the quit code. The module
// keeps one loop per thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/wtl/atlapp.h"
#include "platform/gui/wtl/tests/wtl_fixture.h"

namespace {

using wtl_test::WtlTest;

std::vector<std::string> seen;

class Filter : public CMessageFilter {
public:
    Filter(std::string name, UINT takes) : name_(std::move(name)), takes_(takes) {}
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message >= WM_USER)
            seen.push_back(name_ + " " + std::to_string(pMsg->message - WM_USER));
        return pMsg->message == takes_;
    }

private:
    std::string name_;
    UINT takes_;
};

class Idle : public CIdleHandler {
public:
    explicit Idle(HWND target) : target_(target) {}
    BOOL OnIdle() override {
        ++runs;
        seen.push_back("idle");
        if (runs == 1) {
            PostMessageW(target_, WM_USER + 10, 0, 0);
            PostMessageW(target_, WM_USER + 11, 0, 0);
        } else if (runs == 2) {
            PostQuitMessage(5);
        }
        return FALSE;
    }
    int runs = 0;

private:
    HWND target_;
};

LRESULT CALLBACK Target(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER)
        seen.push_back("window " + std::to_string(message - WM_USER));
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(WtlTest, TheMessageLoopRunsFiltersAndIdleHandlersUntilQuit) {
    RunProgram([] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Target;
        wc.lpszClassName = u"QxLoopTarget";
        RegisterClassExW(&wc);
        HWND target = CreateWindowExW(0, u"QxLoopTarget", u"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                      nullptr, nullptr, nullptr);
        CAppModule module;
        EXPECT_EQ(module.Init(nullptr, nullptr), S_OK);
        CMessageLoop loop;
        EXPECT_TRUE(module.AddMessageLoop(&loop));
        CMessageLoop other;
        EXPECT_FALSE(module.AddMessageLoop(&other)) << "one loop per thread";
        EXPECT_EQ(module.GetMessageLoop(), &loop);

        Filter first("first", 0), last("last", WM_USER + 10);
        Idle idle(target);
        loop.AddMessageFilter(&first);
        loop.AddMessageFilter(&last);
        loop.AddIdleHandler(&idle);
        seen.clear();
        EXPECT_EQ(loop.Run(), 5);
        const std::vector<std::string> expected{
            "idle",    "last 10", // taken by the filter added last
            "last 11", "first 11", "window 11", "idle",
        };
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(loop.RemoveMessageFilter(&last));
        EXPECT_FALSE(loop.RemoveMessageFilter(&last));
        EXPECT_TRUE(module.RemoveMessageLoop());
        EXPECT_EQ(module.GetMessageLoop(), nullptr);
        module.Term();
        DestroyWindow(target);
    });
}

} // namespace
