// The machine of the dialog tests with a program image holding the class-library tests'
// resources ("mfc.exe").
#pragma once

#include "platform/gui/dialogs/tests/dialog_fixture.h"

std::span<const unsigned char> MfcTestResources();

namespace mfc_test {

// A window class with the default procedure, for windows the library takes over.
inline void RegisterPlainClass(LPCWSTR name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

class MfcTest : public dialog_test::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        RegisterProgram(u"C:\\Test\\mfc.exe", MfcTestResources());
    }
    void RunProgram(std::function<void()> body) { RunBody(u"mfc.exe", std::move(body)); }
};

} // namespace mfc_test
