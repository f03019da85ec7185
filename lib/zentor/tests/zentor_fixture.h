// A machine with the recording driver loaded: tests run the client library in programs (each
// body is the main thread of a process of its own) against the driver's control device.
#pragma once

#include "lib/zentor/tests/recording_driver.h"
#include "platform/win32/tests/program_fixture.h"

namespace zentor_test {

inline constexpr const WCHAR* kName = ZENTOR_INTERFACE_GUID_STRING;

class ZentorTest : public win32_test::ProgramTest {
protected:
    void SetUp() override {
        recording::Recorder().Reset();
        recording::Install();
        ASSERT_EQ(K().Io().LoadDriver(recording::kService), STATUS_SUCCESS);
    }
    void TearDown() override {
        // A file's close may follow its last request's completion a little later.
        EXPECT_TRUE(S().RunUntil([] { return recording::Recorder().LiveConnections() == 0; }, 1000))
            << "a handle was left open";
        EXPECT_EQ(K().Io().UnloadDriver(recording::kService), STATUS_SUCCESS);
        ProgramTest::TearDown();
    }
    recording::Record& R() { return recording::Recorder(); }
};

} // namespace zentor_test
