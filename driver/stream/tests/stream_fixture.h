// The stream rig as a test fixture: a failed set-up fails the test.
#pragma once

#include <gtest/gtest.h>

#include "driver/stream/tests/stream_rig.h"

namespace stream_test {

class StreamMachineTest : public testing::Test, public StreamRig {
protected:
    void SetUp() override {
        const char* failure = "";
        ASSERT_TRUE(Open(&failure)) << failure;
    }
    void TearDown() override { Close(); }
    void Plug(const StreamSetup& setup) {
        const char* failure = "";
        ASSERT_TRUE(StreamRig::Plug(setup, &failure)) << failure;
    }
};

} // namespace stream_test
