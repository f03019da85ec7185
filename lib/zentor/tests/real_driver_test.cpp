// The client library against the real driver on a machine with emulated interfaces: the
// open and its version check, the device objects across plugging, transactions through the
// driver's relay between programs, and every wrapper's lengths at the real dispatcher.
#include <atomic>
#include <functional>
#include <string>

#include "driver/control/tests/control_machine.h"
#include "lib/zentor/tests/wrapper_table.h"
#include "lib/zentor/zentor_client.h"
#include "lib/zentor/zentor_device.h"

namespace {

using control_test::ControlTest;
constexpr const WCHAR* kName = ZENTOR_INTERFACE_GUID_STRING;

class RealDriverTest : public ControlTest {};

TEST_F(RealDriverTest, OpensChecksTheVersionAndListsTwoInterfaces) {
    Plug(driver_test::ApplicationDevice(1));
    Plug(driver_test::ApplicationDevice(2));
    Run(u"lister.exe", [] {
        ZentorDriver driver;
        EXPECT_EQ(driver.Open(kName, true, true), 0u);
        ZENTOR_DRIVER_INFO info{};
        EXPECT_EQ(driver.GetDriverInfo(&info), 0u);
        EXPECT_EQ(info.InterfaceMajor, 2u);
        bool changed = false;
        EXPECT_EQ(driver.RefreshDevices(&changed), 0u);
        EXPECT_TRUE(changed);
        EXPECT_EQ(driver.Devices().Count(), 2u);
        for (DWORD i = 0; i < driver.Devices().Count(); ++i) {
            ZentorDevice* device = driver.Devices().GetAt(i);
            if (device == nullptr) {
                ADD_FAILURE() << "no object at " << i;
                continue;
            }
            ZENTOR_HW_SETUP_BLOCK setup{};
            EXPECT_NE(device->GetHwSetup(&setup), static_cast<DWORD>(ZENTOR_STATUS_NO_DEVICE))
                << "each object is bound to its device";
        }
        return 0u;
    });
}

TEST_F(RealDriverTest, RefreshKeepsUnchangedDevicesAndReplacesReplugged) {
    Plug(driver_test::ApplicationDevice(1));
    unsigned second = Plug(driver_test::ApplicationDevice(2));
    std::atomic<int> step{0}, done{0};
    Start(u"panel.exe", [&] {
        ZentorDriver driver;
        EXPECT_EQ(driver.Open(kName, true, true), 0u);
        bool changed = false;
        EXPECT_EQ(driver.RefreshDevices(&changed), 0u);
        if (driver.Devices().Count() != 2) {
            ADD_FAILURE() << "two devices expected";
            return 1u;
        }
        ZentorDevice* a = driver.Devices().GetAt(0);
        ZentorDevice* b = driver.Devices().GetAt(1);
        EXPECT_EQ(driver.RefreshDevices(&changed), 0u);
        EXPECT_FALSE(changed);
        EXPECT_EQ(driver.Devices().GetAt(0), a) << "the same object for an unchanged device";
        EXPECT_EQ(driver.Devices().GetAt(1), b);
        const ULONGLONG oldId = b->DeviceId();
        done = 1;
        while (step < 1)
            Sleep(1);
        EXPECT_EQ(driver.RefreshDevices(&changed), 0u);
        EXPECT_TRUE(changed);
        EXPECT_EQ(driver.Devices().Count(), 1u) << "the unplugged one is dropped";
        EXPECT_EQ(driver.Devices().GetAt(0), a);
        done = 2;
        while (step < 2)
            Sleep(1);
        EXPECT_EQ(driver.RefreshDevices(&changed), 0u);
        EXPECT_TRUE(changed);
        ZentorDevice* replugged = driver.Devices().GetAt(1);
        if (driver.Devices().Count() != 2 || replugged == nullptr) {
            ADD_FAILURE() << "the re-plugged device is missing";
            return 1u;
        }
        EXPECT_NE(replugged->DeviceId(), oldId) << "a new id for the re-plugged device";
        ZENTOR_HW_SETUP_BLOCK setup{};
        EXPECT_NE(replugged->GetHwSetup(&setup), static_cast<DWORD>(ZENTOR_STATUS_NO_DEVICE))
            << "the new object is bound";
        EXPECT_EQ(driver.Devices().GetAt(0), a);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return done == 1; }));
    Unplug(second);
    step = 1;
    ASSERT_TRUE(RunUntil([&] { return done == 2; }));
    second = Plug(driver_test::ApplicationDevice(2));
    step = 2;
    for (auto& p : started_)
        p->WaitForExit();
}

// A client whose next sequence number can be set, to cross the wrap.
class NumberedClient : public ZentorClient {
public:
    using ZentorClient::Sequence;
    using ZentorClient::SetSequence;
};

// How the service answers each request it reads.
enum class Answer { Reply, StaleThenReply, Silent };

class RealRelayTest : public RealDriverTest {
protected:
    void SetUp() override {
        RealDriverTest::SetUp();
        Plug(driver_test::ApplicationDevice());
    }
    // Starts a service program that answers `count` requests as told, echoing the request's
    // first payload byte as the reply's status.
    void StartService(Answer answer, int count) {
        Start(u"service.exe", [this, answer, count] {
            ZentorDriver service;
            EXPECT_EQ(service.Open(kName, true, false), 0u);
            EXPECT_EQ(service.RegisterClient(ZENTOR_CLIENT_SERVER), 0u);
            serviceReady_ = true;
            for (int handled = 0; handled < count;) {
                EXPECT_EQ(WaitForSingleObject(service.EventA(), INFINITE), WAIT_OBJECT_0);
                ZentorMessage request;
                while (service.ReadMessage(&request) == 0) {
                    ++handled;
                    sequences_.push_back(request.Header.Sequence);
                    if (answer == Answer::Silent)
                        continue;
                    ZentorMessage reply;
                    if (answer == Answer::StaleThenReply) {
                        reply.InitReply(request, 0xBAD);
                        --reply.Header.Sequence;
                        EXPECT_EQ(service.WriteMessage(reply), 0u);
                    }
                    reply.InitReply(request, request.Payload[0]);
                    EXPECT_EQ(service.WriteMessage(reply), 0u);
                }
            }
            while (!finished_)
                Sleep(1);
            return 0u;
        });
        ASSERT_TRUE(RunUntil([&] { return serviceReady_.load(); }));
    }
    std::atomic<bool> serviceReady_{false}, finished_{false};
    std::vector<ULONG> sequences_;
};

TEST_F(RealRelayTest, RepliesComeBackThroughTheDriverAcrossTheSequenceWrap) {
    StartService(Answer::Reply, 3);
    Run(u"client.exe", [] {
        NumberedClient client;
        EXPECT_EQ(client.Open(kName, true, false), 0u);
        client.SetSequence(0xFFFFFFFE);
        for (BYTE status : {BYTE{7}, BYTE{8}, BYTE{9}}) {
            ZentorMessage request, reply;
            request.Init(ZENTOR_MSG_TYPE_REQUEST, ZENTOR_MSG_SET_SAMPLE_RATE);
            EXPECT_EQ(request.SetPayload(&status, 1), 0u);
            EXPECT_EQ(client.Transact(&request, &reply, kZentorReplyTimeoutMs), 0u);
            EXPECT_EQ(reply.Header.Status, status);
            EXPECT_EQ(reply.Header.Sequence, request.Header.Sequence);
        }
        return 0u;
    });
    finished_ = true;
    for (auto& p : started_)
        p->WaitForExit();
    EXPECT_EQ(sequences_, (std::vector<ULONG>{0xFFFFFFFF, 1, 2})) << "0 is skipped";
}

TEST_F(RealRelayTest, AStaleReplyIsSkipped) {
    StartService(Answer::StaleThenReply, 1);
    Run(u"client.exe", [] {
        ZentorClient client;
        EXPECT_EQ(client.Open(kName, true, false), 0u);
        EXPECT_EQ(client.SetSampleRate(0x2A, kZentorReplyTimeoutMs), 0x2Au);
        return 0u;
    });
    finished_ = true;
}

TEST_F(RealRelayTest, AnUnansweredRequestTimesOutAfter30Seconds) {
    StartService(Answer::Silent, 1);
    const LONGLONG before = NowMs();
    Run(u"client.exe", [] {
        ZentorClient client;
        EXPECT_EQ(client.Open(kName, true, false), 0u);
        EXPECT_EQ(client.SetSampleRate(48000, kZentorReplyTimeoutMs), ZENTOR_STATUS_TIMEOUT);
        return 0u;
    });
    const LONGLONG waited = NowMs() - before;
    EXPECT_GE(waited, 30000);
    EXPECT_LT(waited, 31000);
    finished_ = true;
}

class RealRelayWithoutServer : public RealDriverTest {
protected:
    void SetUp() override {
        RealDriverTest::SetUp();
        Plug(driver_test::ApplicationDevice());
    }
};

TEST_F(RealRelayWithoutServer, RequestsFindNoServerAndNotificationsSkipTheSendersProcess) {
    std::atomic<bool> ready{false}, sent{false};
    DWORD otherHeard = 0;
    Start(u"other.exe", [&] {
        ZentorDriver other;
        EXPECT_EQ(other.Open(kName, false, true), 0u);
        ready = true;
        EXPECT_EQ(WaitForSingleObject(other.EventB(), INFINITE), WAIT_OBJECT_0);
        while (!sent)
            Sleep(1);
        ZentorMessage message;
        EXPECT_EQ(other.GetNotification(&message), 0u);
        otherHeard = message.Header.Code;
        EXPECT_EQ(other.GetNotification(&message), ZENTOR_STATUS_NO_MORE_ITEMS);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return ready.load(); }));
    Run(u"sender.exe", [&] {
        ZentorClient client;
        EXPECT_EQ(client.Open(kName, true, true), 0u);
        ZentorDriver sibling;
        EXPECT_EQ(sibling.Open(kName, false, true), 0u);
        EXPECT_EQ(client.SetSampleRate(48000, kZentorReplyTimeoutMs), ZENTOR_STATUS_NO_SERVER);
        EXPECT_EQ(client.WriteNotification(ZENTOR_MSG_SAMPLE_RATE_CHANGED), 0u);
        ZentorMessage message;
        EXPECT_EQ(sibling.GetNotification(&message), ZENTOR_STATUS_NO_MORE_ITEMS);
        EXPECT_EQ(client.GetNotification(&message), ZENTOR_STATUS_NO_MORE_ITEMS);
        sent = true;
        return 0u;
    });
    for (auto& p : started_)
        p->WaitForExit();
    EXPECT_EQ(otherHeard, static_cast<DWORD>(ZENTOR_MSG_SAMPLE_RATE_CHANGED));
}

// Every wrapper reaches its handler at the real dispatcher: whatever the handler answers,
// never a length refusal.
TEST_F(RealDriverTest, EveryWrappersLengthsAreAcceptedByTheDispatcher) {
    Plug(driver_test::ApplicationDevice());
    Run(u"wrappers.exe", [] {
        ZentorDriver driver;
        EXPECT_EQ(driver.Open(kName, true, true), 0u);
        bool changed = false;
        EXPECT_EQ(driver.RefreshDevices(&changed), 0u);
        ZentorDevice* d = driver.Devices().GetAt(0);
        EXPECT_NE(d, nullptr);
        if (d == nullptr)
            return 1u;
        zentor_test::WrapperBuffers buffers;
        for (const zentor_test::WrapperRow& row : zentor_test::WrapperRows(buffers)) {
            const DWORD result = row.call(*d);
            for (DWORD refused :
                 {ZENTOR_STATUS_INVALID_INBUFFER_SIZE, ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE,
                  ZENTOR_STATUS_INVALID_BUFFER_SIZE, ZENTOR_STATUS_NO_DEVICE,
                  ZENTOR_STATUS_INVALID_IOCTL})
                EXPECT_NE(result, refused) << row.wrapper;
        }
        return 0u;
    });
}

} // namespace
