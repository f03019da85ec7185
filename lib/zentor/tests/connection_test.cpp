// Opening the control device: the interface version check, reopening, closed contexts, and
// the driver connection's event registration.
#include <cstring>
#include <string>

#include "lib/zentor/tests/zentor_fixture.h"
#include "lib/zentor/zentor_driver.h"
#include "lib/zentor/zentor_status_text.h"

namespace {

using zentor_test::kName;
using zentor_test::ZentorTest;

class ConnectionTest : public ZentorTest {};

TEST_F(ConnectionTest, OpenChecksTheInterfaceVersion) {
    struct Case {
        const char* what;
        ULONG major;
        const WCHAR* name;
        DWORD result;
        bool open;
    };
    const std::u16string tooLong(400, u'x');
    const Case cases[] = {
        {"interface 2 is accepted", 2, kName, 0, true},
        {"interface 3 is refused", 3, kName, ZENTOR_STATUS_VERSION_MISMATCH, false},
        {"interface 1 is refused", 1, kName, ZENTOR_STATUS_VERSION_MISMATCH, false},
        {"a name that does not exist", 2, u"{00000000-0000-0000-0000-000000000000}",
         ERROR_FILE_NOT_FOUND, false},
        {"a name longer than the path is cut, not overrun", 2, tooLong.c_str(),
         ERROR_FILE_NOT_FOUND, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        R().Reset();
        R().interfaceMajor = c.major;
        Run(u"opener.exe", [&] {
            ZentorApiContext context;
            EXPECT_EQ(context.Open(c.name), c.result);
            EXPECT_EQ(context.IsOpen(), c.open);
            ZENTOR_DRIVER_INFO info{};
            const DWORD expected = c.open ? 0u : ZENTOR_STATUS_NOT_OPENED;
            EXPECT_EQ(context.GetDriverInfo(&info), expected) << "refused means closed";
            return 0u;
        });
        std::lock_guard lock(R().mutex);
        EXPECT_EQ(R().closes, R().creates) << "every handle the open made was closed";
    }
}

TEST_F(ConnectionTest, OpenTwiceIsRejectedAndReopenAfterCloseWorks) {
    Run(u"reopen.exe", [this] {
        ZentorApiContext context;
        EXPECT_EQ(context.Open(kName), 0u);
        EXPECT_EQ(context.Open(kName), ZENTOR_STATUS_REJECTED);
        EXPECT_TRUE(context.IsOpen()) << "the first handle stays";
        EXPECT_EQ(R().LiveConnections(), 1u);
        context.Close();
        context.Close(); // closing a closed context does nothing
        EXPECT_FALSE(context.IsOpen());
        EXPECT_EQ(context.RegisterClient(ZENTOR_CLIENT_SUBSCRIBER), ZENTOR_STATUS_NOT_OPENED);
        EXPECT_EQ(context.Open(kName), 0u);
        ZENTOR_STREAMING_STATE state{};
        EXPECT_EQ(context.GetStreamingState(&state), 0u);
        return 0u;
    });
    std::lock_guard lock(R().mutex);
    EXPECT_EQ(R().creates, 2u);
    EXPECT_EQ(R().closes, 2u);
}

TEST_F(ConnectionTest, DriverOpenRegistersTheWantedEvents) {
    struct Case {
        bool wantA, wantB;
    };
    for (const Case c :
         {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "A " << c.wantA << " B " << c.wantB);
        R().ClearCalls();
        Run(u"events.exe", [&] {
            ZentorDriver driver;
            EXPECT_EQ(driver.Open(kName, c.wantA, c.wantB), 0u);
            EXPECT_TRUE(std::u16string(driver.Name()) == kName);
            EXPECT_EQ(driver.EventA() != nullptr, c.wantA);
            EXPECT_EQ(driver.EventB() != nullptr, c.wantB);
            const auto set = R().CallsOf(ZENTOR_IOCTL_SET_EVENT_HANDLES);
            EXPECT_EQ(set.size(), 1u);
            if (set.size() == 1 && set[0].input.size() == sizeof(ZENTOR_EVENT_HANDLES)) {
                ZENTOR_EVENT_HANDLES handles;
                std::memcpy(&handles, set[0].input.data(), sizeof handles);
                EXPECT_EQ(static_cast<ULONGLONG>(handles.EventA),
                          reinterpret_cast<ULONG_PTR>(driver.EventA()));
                EXPECT_EQ(static_cast<ULONGLONG>(handles.EventB),
                          reinterpret_cast<ULONG_PTR>(driver.EventB()));
            }
            driver.Close();
            EXPECT_FALSE(driver.IsOpen());
            EXPECT_EQ(driver.EventA(), nullptr);
            EXPECT_EQ(driver.EventB(), nullptr);
            return 0u;
        });
        const auto set = R().CallsOf(ZENTOR_IOCTL_SET_EVENT_HANDLES);
        ASSERT_EQ(set.size(), 2u) << "Close withdraws the events";
        EXPECT_EQ(set[1].input, std::vector<UCHAR>(16, 0));
    }
}

TEST_F(ConnectionTest, FailedEventRegistrationClosesTheConnection) {
    R().SetAnswer(ZENTOR_IOCTL_SET_EVENT_HANDLES, {STATUS_INVALID_HANDLE, {}, 0});
    Run(u"refused.exe", [] {
        ZentorDriver driver;
        EXPECT_EQ(driver.Open(kName, true, true), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(driver.IsOpen());
        return 0u;
    });
    EXPECT_EQ(R().LiveConnections(), 0u);
}

TEST_F(ConnectionTest, DriverStatusCodesArriveUnchanged) {
    R().SetAnswer(ZENTOR_IOCTL_GET_STREAMING_STATE,
                  {QX_NTSTATUS(ZENTOR_STATUS_INVALID_IOCTL), {1, 2, 3}, 3});
    R().SetAnswer(ZENTOR_IOCTL_GET_SAMPLE_RATES, {QX_NTSTATUS(0xE1000004u), {}, 0, 250});
    Run(u"status.exe", [this] {
        ZentorApiContext context;
        EXPECT_EQ(context.Open(kName), 0u);
        DWORD bytes = 77;
        ZENTOR_STREAMING_STATE state{};
        EXPECT_EQ(context.IoControl(ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &state,
                                    sizeof state, &bytes),
                  ZENTOR_STATUS_INVALID_IOCTL);
        EXPECT_EQ(bytes, 0u) << "the byte count is stored after a failure too";
        EXPECT_EQ(state.State, 0u) << "nothing copied back on failure";
        // Completed later: the failure of the overlapped wait, unchanged.
        const LONGLONG start = NowMs();
        ZENTOR_SAMPLE_RATES rates{};
        EXPECT_EQ(context.GetSampleRates(&rates), 0xE1000004u);
        EXPECT_EQ(NowMs() - start, 250);
        return 0u;
    });
}

// One request per handle is in flight: a second caller of the same object waits for the
// first one's completion; another object is not held up.
TEST_F(ConnectionTest, OneRequestPerHandleAtATime) {
    R().SetAnswer(ZENTOR_IOCTL_GET_STREAM_ERROR_COUNTERS, {STATUS_SUCCESS, {5}, 20, 300});
    Run(u"serial.exe", [this] {
        ZentorApiContext context;
        EXPECT_EQ(context.Open(kName), 0u);
        ZentorApiContext other;
        EXPECT_EQ(other.Open(kName), 0u);

        const LONGLONG start = NowMs();
        HANDLE slow = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                ZENTOR_STREAM_ERROR_COUNTERS counters{};
                return static_cast<ZentorApiContext*>(p)->IoControl(
                    ZENTOR_IOCTL_GET_STREAM_ERROR_COUNTERS, nullptr, 0, &counters, sizeof counters);
            },
            &context, 0, nullptr);
        Sleep(10); // the slow request is in flight now
        ZENTOR_DRIVER_INFO info{};
        EXPECT_EQ(other.GetDriverInfo(&info), 0u);
        EXPECT_EQ(NowMs() - start, 10) << "another handle does not wait";
        EXPECT_EQ(context.GetDriverInfo(&info), 0u);
        EXPECT_EQ(NowMs() - start, 300) << "the same handle waits for the request in flight";
        WaitForSingleObject(slow, INFINITE);
        DWORD code = 1;
        GetExitCodeThread(slow, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(slow);
        return 0u;
    });
}

} // namespace
