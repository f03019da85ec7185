// What the machine costs in display mode (tools/show): a machine on real time with its GUI
// layers, the X display mirror and the input pump, on a private X server, and one program
// whose window is shown. Measured is the CPU time the machine's process uses per second of
// real time, idle (the window shown, nothing happening) and with the window repainting at
// 50 Hz (a timer every 20 ms invalidates it; each paint fills it anew and is presented to X).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "machine/machine.h"
#include "machine/spy_session.h"
#include "platform/gui/display/display_mode.h"
#include "platform/gui/display/input_pump.h"
#include "platform/gui/display/tests/xvfb.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/paint/winuser_paint.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_paints{0};

LRESULT CALLBACK MeterProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (g_stop)
            PostQuitMessage(0);
        else if (wParam == 2)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        // A level meter's worth of drawing: the background and a bar whose height moves.
        const int paints = ++g_paints;
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        HBRUSH green = CreateSolidBrush(RGB(40, 200, 60));
        const int height = (paints * 7) % (client.bottom + 1);
        const RECT bar{client.right / 3, client.bottom - height, client.right * 2 / 3,
                       client.bottom};
        FillRect(dc, &bar, green);
        DeleteObject(green);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_DisplayModeCpu(benchmark::State& state, bool repaint) {
    display_test::Xvfb server;
    if (!server.Running()) {
        state.SkipWithError("Xvfb is not installed");
        return;
    }
    auto x = platform::gui::display::X11Display::Open(server.Name());
    if (!x) {
        state.SkipWithError("the X server cannot be used");
        return;
    }
    machine::MachineOptions options;
    options.clock = platform::sched::ClockMode::Real;
    auto m = machine::Machine::Create(options);
    g_stop = false;
    g_paints = 0;
    {
        auto& windows = m->Windows();
        machine::WindowLayers layers(windows);
        platform::gui::display::DisplayMode mode(windows, *x);
        platform::gui::display::InputPump pump(mode, m->Win32());
        platform::win32::Image image;
        image.path = u"C:\\Bench\\meter.exe";
        m->RegisterProgramImage(image);
        std::shared_ptr<platform::win32::Process> program;
        m->Win32().StartProcess(
            platform::win32::ProcessStart{u"meter.exe",
                                          {},
                                          [repaint]() -> DWORD {
                                              WNDCLASSEXW wc{};
                                              wc.cbSize = sizeof wc;
                                              wc.lpfnWndProc = MeterProc;
                                              wc.lpszClassName = u"QxMeter";
                                              RegisterClassExW(&wc);
                                              HWND hwnd = CreateWindowExW(
                                                  0, u"QxMeter", u"Meter",
                                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300,
                                                  200, nullptr, nullptr, nullptr, nullptr);
                                              SetTimer(hwnd, 1, 100, nullptr);
                                              if (repaint)
                                                  SetTimer(hwnd, 2, 20, nullptr);
                                              MSG msg;
                                              while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                                                  DispatchMessageW(&msg);
                                              DestroyWindow(hwnd);
                                              return 0;
                                          }},
            &program);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // settled
        for (auto _ : state) {
            const int paintsBefore = g_paints;
            const double cpuBefore = CpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.counters["cpu_ms_per_s"] = (CpuSeconds() - cpuBefore) * 1000.0 / seconds;
            state.counters["paints_per_s"] = (g_paints - paintsBefore) / seconds;
        }
        g_stop = true;
        if (program)
            program->WaitForExit();
    }
    m->Shutdown();
}

BENCHMARK_CAPTURE(BM_DisplayModeCpu, idle, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DisplayModeCpu, repainting_at_50_hz, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
