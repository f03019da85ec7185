// A parent window whose procedure records what it hears (gui_fixture's recorder), on a
// machine with the painting, input, dialog and control layers.
#pragma once

#include <utility>
#include <vector>

#include "platform/gui/capture/input_script.h"
#include "platform/gui/dialogs/tests/dialog_fixture.h"

namespace controls_test {

// The parent's WM_COMMAND notifications: (control id, code).
inline std::vector<std::pair<int, int>> Notifications(HWND parent) {
    std::vector<std::pair<int, int>> out;
    for (const auto& e : gui_test::Recorder::Instance().Entries())
        if (e.hwnd == parent && e.message == WM_COMMAND)
            out.emplace_back(LOWORD(e.wParam), HIWORD(e.wParam));
    return out;
}

inline HWND MakeParent(int width = 320, int height = 240) {
    gui_test::RegisterRecordingClass(u"QxParent");
    HWND parent = CreateWindowExW(0, u"QxParent", u"Controls",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 10, 10,
                                  width, height, nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(parent);
    return parent;
}

// A parent window with a procedure of the test's own, in the face colour.
inline HWND MakeParentWith(LPCWSTR cls, WNDPROC proc, LPCWSTR title, int width, int height) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1));
    RegisterClassExW(&wc);
    HWND parent = CreateWindowExW(0, cls, title, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 10, 10,
                                  width, height, nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(parent);
    return parent;
}

inline HWND MakeControl(HWND parent, LPCWSTR cls, LPCWSTR text, DWORD style, RECT r, int id) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

using ControlsTest = dialog_test::DialogTest;

} // namespace controls_test
