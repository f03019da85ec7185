// A machine with the Win32 subsystem and a window manager; tests run their window code as
// programs, and a recording window procedure keeps the messages each window received.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/window_manager.h"
#include "platform/gui/winuser.h"
#include "platform/win32/tests/program_fixture.h"

namespace gui_test {

struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

// Every message that reached RecordingProc, in order. Guarded by its own lock, since
// windows of several threads record into it.
class Recorder {
public:
    static Recorder& Instance() {
        static Recorder recorder;
        return recorder;
    }
    void Add(const Received& entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    std::vector<Received> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The messages one window received, in order.
    std::vector<UINT> MessagesOf(HWND hwnd) const {
        std::lock_guard lock(mutex_);
        std::vector<UINT> messages;
        for (const auto& entry : entries_)
            if (entry.hwnd == hwnd)
                messages.push_back(entry.message);
        return messages;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Received> entries_;
};

// Records every message, answers WM_USER + 1 with wParam * 2, and leaves the rest to
// DefWindowProcW.
inline LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Recorder::Instance().Add(Received{hwnd, message, wParam, lParam, GetCurrentThreadId()});
    if (message == WM_USER + 1)
        return static_cast<LRESULT>(wParam * 2);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

inline ATOM RegisterRecordingClass(LPCWSTR name, int windowExtra = 0, UINT style = 0) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = RecordingProc;
    wc.cbWndExtra = windowExtra;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc);
}

class GuiTest : public win32_test::ProgramTest {
protected:
    void SetUp() override { Recorder::Instance().Clear(); }
    // Programs still running end before the window manager goes.
    void TearDown() override {
        for (const auto& process : win32_.Processes())
            process->WaitForExit();
        ProgramTest::TearDown();
    }
    platform::gui::WindowManager& Windows() { return windows_; }
    // Runs a body (which may use ASSERT_*) as a program to its end.
    void RunBody(const std::u16string& name, std::function<void()> body) {
        Run(name, [&] {
            body();
            return 0u;
        });
    }

    platform::gui::WindowManager windows_{win32_};
};

} // namespace gui_test
