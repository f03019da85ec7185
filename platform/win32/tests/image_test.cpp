// Per-process images: the same program image started twice runs as two processes, each with
// its own copy of the image's globals, constructed before the entry point and destroyed at the
// end, while the machine's objects stay one for both.
#include <gtest/gtest.h>

#include "platform/win32/debugapi.h"
#include "platform/win32/tests/program_fixture.h"
#include "twice_image_image.h"

namespace win32_test {
namespace {

class ImageTest : public ProgramTest {
protected:
    void SetUp() override { ASSERT_TRUE(win32_.Images().Register(twice_image_image())); }

    std::shared_ptr<Process> StartTwice(const std::u16string& arguments) {
        std::shared_ptr<Process> process;
        EXPECT_EQ(
            win32_.StartProcess(ProcessStart{u"twice.exe", u"twice.exe" + arguments}, &process),
            0u);
        return process;
    }

    bool WaitingForGo(Process& process) {
        return S().RunUntil(
            [&] { return output_.TextOf(process.Id()).find(u"existed") != std::u16string::npos; },
            1000);
    }
    // Sets the programs' event from a program of the machine.
    void Go() {
        Run(u"setter.exe", [] {
            HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"TwiceGo");
            const BOOL set = SetEvent(event);
            CloseHandle(event);
            return set ? DWORD{0} : DWORD{1};
        });
    }

    platform::win32::DebugOutputListener output_;
};

TEST_F(ImageTest, TwoInstancesHaveTheirOwnGlobalsAndShareTheMachine) {
    // The second starts once the first has made the event; both then wait for it, each
    // having counted once on its own counter.
    auto first = StartTwice(u"");
    ASSERT_TRUE(first && WaitingForGo(*first));
    auto second = StartTwice(u" -x");
    ASSERT_TRUE(second && WaitingForGo(*second));
    Go();
    ASSERT_TRUE(first->WaitForExit(1000));
    ASSERT_TRUE(second->WaitForExit(1000));
    EXPECT_EQ(first->ExitCode(), 21u);
    EXPECT_EQ(second->ExitCode(), 22u);
    EXPECT_EQ(output_.TextOf(first->Id()),
              u"first 0;second 0;counter 1;existed 0;counter 2;second 9;first 9;");
    EXPECT_EQ(output_.TextOf(second->Id()),
              u"first 0;second 0;counter 1;existed 1;counter 2;second 9;first 9;");
}

TEST_F(ImageTest, ARestartedImageStartsWithFreshGlobals) {
    for (int run = 0; run < 2; ++run) {
        auto process = StartTwice(u"");
        ASSERT_TRUE(process);
        ASSERT_TRUE(WaitingForGo(*process));
        Go();
        ASSERT_TRUE(process->WaitForExit(1000));
        EXPECT_EQ(process->ExitCode(), 21u) << "run " << run;
    }
}

} // namespace
} // namespace win32_test
