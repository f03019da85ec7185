// The spy client's requests as a driver receives them (codes, lengths, contents), and the
// answers of a build with tracing, from the client library's recording driver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "diag/zentor_spy_driver.h"
#include "lib/zentor/tests/zentor_fixture.h"
#include "zentor_ioctl.h"

namespace {

using zentor_test::kName;

class SpyRequestsTest : public zentor_test::ZentorTest {};

template <class T>
std::vector<UCHAR> Bytes(const T& value) {
    std::vector<UCHAR> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

TEST_F(SpyRequestsTest, ATracingBuildAnswersTheTraceMaskRequests) {
    ZENTOR_DRIVER_INFO info{};
    info.InterfaceMajor = ZENTOR_INTERFACE_VERSION_MAJOR;
    info.Flags = 1;
    R().SetAnswer(ZENTOR_IOCTL_GET_DRIVER_INFO, {STATUS_SUCCESS, Bytes(info), sizeof info});
    const ULONG mask = 0x00010203;
    R().SetAnswer(ZENTOR_IOCTL_GET_TRACE_MASK, {STATUS_SUCCESS, Bytes(mask), sizeof mask});
    EXPECT_EQ(Run(u"zentorspy.exe",
                  [] {
                      ZentorSpyDriver spy;
                      EXPECT_EQ(spy.Open(kName, false, false), 0u);
                      EXPECT_TRUE(spy.IsDebugBuild());
                      ULONG read = 0;
                      EXPECT_EQ(spy.GetTraceMask(read), 0u);
                      EXPECT_EQ(read, 0x00010203u);
                      EXPECT_EQ(spy.SetTraceMask(0x80000001), 0u);
                      EXPECT_EQ(spy.SaveTraceMask(), 0u);
                      return 0u;
                  }),
              0u);
    const auto get = R().CallsOf(ZENTOR_IOCTL_GET_TRACE_MASK);
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].inputLength, 0u);
    EXPECT_EQ(get[0].outputLength, 4u);
    const auto set = R().CallsOf(ZENTOR_IOCTL_SET_TRACE_MASK);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].input, Bytes(ULONG{0x80000001}));
    EXPECT_EQ(set[0].outputLength, 0u);
    const auto save = R().CallsOf(ZENTOR_IOCTL_SAVE_TRACE_MASK);
    ASSERT_EQ(save.size(), 1u);
    EXPECT_EQ(save[0].inputLength + save[0].outputLength, 0u);
}

TEST_F(SpyRequestsTest, TheSnapshotIsAskedForWithItsClearFlagAndMustComeWhole) {
    EXPECT_EQ(Run(u"zentorspy.exe",
                  [] {
                      ZentorSpyDriver spy;
                      EXPECT_EQ(spy.Open(kName, false, false), 0u);
                      auto snapshot = std::make_unique<ZENTOR_STATISTICS>();
                      EXPECT_EQ(spy.GetStatistics(snapshot.get(), false), 0u);
                      EXPECT_EQ(spy.GetStatistics(snapshot.get(), true), 0u);
                      EXPECT_EQ(spy.GetStatistics(nullptr, false), DWORD(ERROR_INVALID_PARAMETER));
                      return 0u;
                  }),
              0u);
    const auto calls = R().CallsOf(ZENTOR_IOCTL_GET_STATISTICS);
    ASSERT_EQ(calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(calls[i].input, Bytes(ULONG(i))) << "the clear flag";
        EXPECT_EQ(calls[i].outputLength, 36620u);
    }
    // A driver that answers with less than a whole snapshot: the read fails.
    R().SetAnswer(ZENTOR_IOCTL_GET_STATISTICS, {STATUS_SUCCESS, {}, 100});
    EXPECT_EQ(Run(u"zentorspy.exe",
                  [] {
                      ZentorSpyDriver spy;
                      EXPECT_EQ(spy.Open(kName, false, false), 0u);
                      auto snapshot = std::make_unique<ZENTOR_STATISTICS>();
                      EXPECT_EQ(spy.GetStatistics(snapshot.get(), false),
                                DWORD(ZENTOR_STATUS_INVALID_LENGTH));
                      return 0u;
                  }),
              0u);
}

} // namespace
