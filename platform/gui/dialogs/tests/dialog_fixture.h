// A machine with the painting, input, dialog and control layers, and a program image with
// the compiled test dialogs; helpers that play keys and compare captures with references.
#pragma once

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/capture/capture.h"
#include "platform/gui/controls/controls_layer.h"
#include "platform/gui/controls/winuser_controls.h"
#include "platform/gui/dialogs/dialog_layer.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/input/input_layer.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/paint_layer.h"
#include "platform/gui/tests/gui_fixture.h"

std::span<const unsigned char> DialogTestResources();

namespace dialog_test {

// Keys as a person presses them; a shifted key is written with the shift flag.
struct Key {
    UINT vk;
    bool shift = false;
};

inline void Press(std::initializer_list<Key> keys) {
    for (const Key& k : keys) {
        std::vector<INPUT> in;
        auto add = [&](WORD vk, DWORD flags) {
            INPUT i{};
            i.type = INPUT_KEYBOARD;
            i.ki = KEYBDINPUT{vk, 0, flags, 0, 0};
            in.push_back(i);
        };
        if (k.shift)
            add(VK_SHIFT, 0);
        add(static_cast<WORD>(k.vk), 0);
        add(static_cast<WORD>(k.vk), KEYEVENTF_KEYUP);
        if (k.shift)
            add(VK_SHIFT, KEYEVENTF_KEYUP);
        SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    }
}

// Handles what is waiting, through IsDialogMessageW for a modeless dialog.
inline void Pump(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (dialog == nullptr || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
}

// Compares a window's capture with a reference image of this folder (rewritten when
// QX_UPDATE_REFERENCES is set).
inline void ExpectLooksLike(HWND window, const char* name) {
    const auto capture = platform::gui::capture::CaptureWindow(window);
    ASSERT_NE(capture, nullptr);
    const std::string reference = std::string(QX_REFERENCE_DIR) + "/" + name;
    if (std::getenv("QX_UPDATE_REFERENCES"))
        platform::gui::capture::SavePng(*capture, reference);
    std::string report;
    EXPECT_TRUE(platform::gui::capture::MatchesReference(*capture, reference, 8, 20, &report))
        << report;
}

class DialogTest : public gui_test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        platform::win32::Image image;
        image.path = u"C:\\Test\\dialogs.exe";
        image.resources = DialogTestResources();
        win32_.Images().Register(image);
    }
    void RunDialogs(std::function<void()> body) { RunBody(u"dialogs.exe", std::move(body)); }
    // Another test program's image with its compiled resources.
    void RegisterProgram(const char16_t* path, std::span<const unsigned char> resources) {
        platform::win32::Image image;
        image.path = path;
        image.resources = resources;
        win32_.Images().Register(image);
    }

    platform::gui::paint::PaintLayer painting_{windows_};
    platform::gui::input::InputLayer input_{windows_};
    platform::gui::dialogs::DialogLayer dialogs_{windows_};
    platform::gui::controls::ControlsLayer controls_{windows_};
};

} // namespace dialog_test
