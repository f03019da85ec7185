// The cost of a message sent to a window of another thread: the sender queues it, wakes the
// window's thread, which takes it in GetMessageW, runs the window procedure and wakes the
// sender with the answer (the path of every cross-thread send, the notifier's WM_CLOSE and
// the device events).
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/gui/window_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"

namespace {

LRESULT Answer(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER)
        return static_cast<LRESULT>(wParam + 1);
    if (message == WM_CLOSE) {
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void BM_SendMessageToAnotherThread(benchmark::State& state) {
    platform::sched::Scheduler scheduler(platform::sched::ClockMode::Virtual);
    platform::kernel::Kernel kernel(scheduler, {1});
    platform::win32::Subsystem win32(kernel);
    platform::gui::WindowManager windows(win32);
    platform::win32::Image image;
    image.path = u"C:\\Bench\\receiver.exe";
    win32.Images().Register(image);
    std::atomic<HWND> window{nullptr};
    std::shared_ptr<platform::win32::Process> receiver;
    win32.StartProcess(
        platform::win32::ProcessStart{u"receiver.exe",
                                      {},
                                      [&] {
                                          WNDCLASSEXW wc{};
                                          wc.cbSize = sizeof(wc);
                                          wc.lpfnWndProc = Answer;
                                          wc.lpszClassName = u"Receiver";
                                          RegisterClassExW(&wc);
                                          window = CreateWindowExW(0, u"Receiver", u"", WS_POPUP, 0,
                                                                   0, 1, 1, nullptr, nullptr,
                                                                   nullptr, nullptr);
                                          MSG msg;
                                          while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                                              DispatchMessageW(&msg);
                                          return DWORD{0};
                                      }},
        &receiver);
    scheduler.RunUntil([&] { return window.load() != nullptr; }, 1000);
    WPARAM value = 0;
    for (auto _ : state) {
        if (SendMessageW(window, WM_USER, value, 0) != static_cast<LRESULT>(value + 1))
            state.SkipWithError("no answer");
        ++value;
    }
    SendMessageW(window, WM_CLOSE, 0, 0);
    receiver->WaitForExit();
}
BENCHMARK(BM_SendMessageToAnotherThread);

} // namespace
