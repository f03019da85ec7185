// The machine of the dialog tests with a program image holding the class-library tests'
// resources ("wtl.exe").
#pragma once

#include "platform/gui/dialogs/tests/dialog_fixture.h"

std::span<const unsigned char> WtlTestResources();

namespace wtl_test {

class WtlTest : public dialog_test::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        RegisterProgram(u"C:\\Test\\wtl.exe", WtlTestResources());
    }
    void RunProgram(std::function<void()> body) { RunBody(u"wtl.exe", std::move(body)); }
};

} // namespace wtl_test
