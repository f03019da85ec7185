// Requests and replies between two programs through the driver's relay: a service program
// registered as the server answers what the client program's ZentorClient sends. Time-outs
// run on the virtual clock.
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/zentor/tests/zentor_fixture.h"
#include "lib/zentor/zentor_client.h"

namespace {

using zentor_test::kName;
using zentor_test::ZentorTest;

// How the service answers one request: it may sleep and write replies (or nothing).
using Answer = std::function<void(ZentorDriver& service, const ZentorMessage& request)>;

// Writes the reply to `request` with the given sequence, code and status.
void Reply(ZentorDriver& service, const ZentorMessage& request, DWORD sequence,
           DWORD code = ZENTOR_MSG_REPLY, DWORD status = 0) {
    ZentorMessage reply;
    reply.InitReply(request, status);
    reply.Header.Code = code;
    reply.Header.Sequence = sequence;
    EXPECT_EQ(service.WriteMessage(reply), 0u);
}

// A client whose sequence counter a test can place.
class TestClient : public ZentorClient {
public:
    using ZentorClient::Sequence;
    using ZentorClient::SetSequence;
};

class TransactionTest : public ZentorTest {
protected:
    void TearDown() override {
        if (service_) {
            service_->WaitForExit();
            service_.reset();
        }
        ZentorTest::TearDown();
    }
    // Starts the service program: it registers as the server and answers `count` requests,
    // recording each as it arrived.
    void StartService(int count, Answer answer) {
        service_ = Start(u"service.exe", [this, count, answer] {
            ZentorDriver service;
            EXPECT_EQ(service.Open(kName, true, true), 0u);
            EXPECT_EQ(service.RegisterClient(ZENTOR_CLIENT_SERVER), 0u);
            for (int handled = 0; handled < count;) {
                if (WaitForSingleObject(service.EventA(), 600000) != WAIT_OBJECT_0)
                    break;
                ZentorMessage request;
                while (handled < count && service.ReadMessage(&request) == 0) {
                    {
                        std::lock_guard lock(mutex_);
                        requests_.push_back(request);
                    }
                    answer(service, request);
                    ++handled;
                }
            }
            return 0u;
        });
        ASSERT_TRUE(S().RunUntil([this] { return R().HasServer(); }, 1000));
    }
    std::vector<ZentorMessage> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Runs the client program's body with an opened client (both events).
    void RunClient(const std::function<void(TestClient&)>& body) {
        Run(u"client.exe", [&] {
            TestClient client;
            EXPECT_EQ(client.Open(kName, true, true), 0u);
            body(client);
            return 0u;
        });
    }

    std::shared_ptr<zentor_test::Process> service_;
    std::mutex mutex_;
    std::vector<ZentorMessage> requests_;
};

TEST_F(TransactionTest, FixedRequestsCarryTheirPayloadAndReturnTheReplysStatus) {
    struct Case {
        const char* what;
        std::function<DWORD(ZentorClient&)> call;
        DWORD replyCode, replyStatus;
        DWORD result;
        DWORD requestCode;
        std::vector<BYTE> payload;
    };
    const Case cases[] = {
        {"sample rate accepted",
         [](ZentorClient& c) { return c.SetSampleRate(96000, kZentorReplyTimeoutMs); },
         ZENTOR_MSG_REPLY,
         0,
         0,
         ZENTOR_MSG_SET_SAMPLE_RATE,
         {0x00, 0x77, 0x01, 0x00}},
        {"sample rate refused by the service",
         [](ZentorClient& c) { return c.SetSampleRate(22050, kZentorReplyTimeoutMs); },
         ZENTOR_MSG_REPLY,
         ZENTOR_STATUS_INVALID_SAMPLE_RATE,
         ZENTOR_STATUS_INVALID_SAMPLE_RATE,
         ZENTOR_MSG_SET_SAMPLE_RATE,
         {0x22, 0x56, 0x00, 0x00}},
        {"DSD on",
         [](ZentorClient& c) { return c.SetDsdMode(true, kZentorReplyTimeoutMs); },
         ZENTOR_MSG_REPLY,
         0,
         0,
         ZENTOR_MSG_SET_DSD_MODE,
         {1}},
        {"PCM with a reply of another code",
         [](ZentorClient& c) { return c.SetDsdMode(false, kZentorReplyTimeoutMs); },
         QUINTARA_MSG_SOUND_DEVICE_CONFIG,
         0,
         ZENTOR_STATUS_UNEXPECTED_MSG_CODE,
         ZENTOR_MSG_SET_DSD_MODE,
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex_);
            requests_.clear();
        }
        StartService(1, [&](ZentorDriver& service, const ZentorMessage& request) {
            Reply(service, request, request.Header.Sequence, c.replyCode, c.replyStatus);
        });
        RunClient([&](TestClient& client) { EXPECT_EQ(c.call(client), c.result); });
        service_->WaitForExit();
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        const ZENTOR_MESSAGE_HEADER& h = requests[0].Header;
        EXPECT_EQ(h.HeaderSize, 32u);
        EXPECT_EQ(h.Type, ZENTOR_MSG_TYPE_REQUEST);
        EXPECT_EQ(h.Code, c.requestCode);
        EXPECT_EQ(h.Sequence, 1u);
        EXPECT_NE(static_cast<ULONGLONG>(h.RoutingId), 0u) << "the relay names the requester";
        EXPECT_EQ(std::vector<BYTE>(requests[0].Payload, requests[0].Payload + h.PayloadLength),
                  c.payload);
    }
}

TEST_F(TransactionTest, SequenceNumbersNeverUseZero) {
    StartService(3, [](ZentorDriver& service, const ZentorMessage& request) {
        Reply(service, request, request.Header.Sequence);
    });
    RunClient([](TestClient& client) {
        client.SetSequence(0xFFFFFFFEu);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(client.SetSampleRate(48000, kZentorReplyTimeoutMs), 0u);
        EXPECT_EQ(client.Sequence(), 2u);
    });
    std::vector<DWORD> sequences;
    for (const ZentorMessage& m : Requests())
        sequences.push_back(m.Header.Sequence);
    EXPECT_EQ(sequences, (std::vector<DWORD>{0xFFFFFFFFu, 1u, 2u}));
}

// A reply that comes after its transaction gave up is dropped by the next transaction,
// which waits on for its own; each wait has the whole time-out.
TEST_F(TransactionTest, TimeOutsAndStaleReplies) {
    StartService(3, [](ZentorDriver& service, const ZentorMessage& request) {
        switch (request.Header.Sequence) {
        case 1: // answered 1 s after the client gave up
            Sleep(31000);
            Reply(service, request, 1);
            break;
        case 2:
            Sleep(1000);
            Reply(service, request, 2, ZENTOR_MSG_REPLY, 22);
            break;
        case 3: // something stale after 20 s, the answer 25 s later
            Sleep(20000);
            Reply(service, request, 99);
            Sleep(25000);
            Reply(service, request, 3, ZENTOR_MSG_REPLY, 33);
            break;
        }
    });
    RunClient([this](TestClient& client) {
        const LONGLONG start = NowMs();
        EXPECT_EQ(client.SetSampleRate(44100, 30000), ZENTOR_STATUS_TIMEOUT);
        EXPECT_EQ(NowMs() - start, 30000);
        EXPECT_EQ(client.SetSampleRate(44100, 30000), 22u);
        EXPECT_EQ(NowMs() - start, 32000) << "the stale reply came at 31 s, the own one 1 s later";
        EXPECT_EQ(client.SetSampleRate(44100, 30000), 33u);
        EXPECT_EQ(NowMs() - start, 77000) << "45 s in one transaction, no wait over 30 s";
        ZentorMessage left;
        EXPECT_EQ(client.ReadMessage(&left), ZENTOR_STATUS_NO_MORE_ITEMS);
    });
}

// One signal of the auto-reset event can stand for several queued messages: a stale reply
// and the real one queued together are both read, without waiting for a signal that does
// not come.
TEST_F(TransactionTest, ReadsEveryQueuedMessageBeforeWaitingAgain) {
    StartService(2, [](ZentorDriver& service, const ZentorMessage& request) {
        if (request.Header.Sequence != 1)
            return;   // request 2 finds its answer queued already
        Sleep(40000); // the client gave up on request 1 at 30 s
        Reply(service, request, 1);
        Reply(service, request, 2, ZENTOR_MSG_REPLY, 7);
    });
    RunClient([this](TestClient& client) {
        EXPECT_EQ(client.SetSampleRate(44100, 30000), ZENTOR_STATUS_TIMEOUT);
        Sleep(20000); // both replies are queued behind one signal now
        const LONGLONG start = NowMs();
        EXPECT_EQ(client.SetSampleRate(44100, 30000), 7u);
        EXPECT_EQ(NowMs() - start, 0);
    });
}

TEST_F(TransactionTest, TwoThreadsOfOneClientDoNotInterleave) {
    StartService(2, [](ZentorDriver& service, const ZentorMessage& request) {
        Sleep(100);
        DWORD rate = 0;
        std::memcpy(&rate, request.Payload, sizeof rate);
        Reply(service, request, request.Header.Sequence, ZENTOR_MSG_REPLY, rate);
    });
    RunClient([this](TestClient& client) {
        HANDLE other = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                return static_cast<ZentorClient*>(p)->SetSampleRate(48000, 30000);
            },
            &client, 0, nullptr);
        EXPECT_EQ(client.SetSampleRate(44100, 30000), 44100u);
        WaitForSingleObject(other, INFINITE);
        DWORD result = 0;
        GetExitCodeThread(other, &result);
        EXPECT_EQ(result, 48000u);
        CloseHandle(other);
        EXPECT_EQ(NowMs(), 200) << "one exchange after the other";
    });
}

TEST_F(TransactionTest, RequestsWithoutAServerOrWithoutAReply) {
    RunClient([this](TestClient& client) {
        EXPECT_EQ(client.SetSampleRate(48000, 30000), ZENTOR_STATUS_NO_SERVER);
        EXPECT_EQ(NowMs(), 0) << "refused at once";

        // A payload over the limit is refused before anything is sent.
        ZentorMessage request, reply;
        request.Init(ZENTOR_MSG_TYPE_REQUEST, QUINTARA_MSG_SAVE_SETTINGS);
        request.Header.PayloadLength = ZENTOR_MESSAGE_MAX_PAYLOAD + 1;
        R().ClearCalls();
        EXPECT_EQ(client.Transact(&request, &reply, 30000), ZENTOR_STATUS_INVALID_LENGTH);
        EXPECT_TRUE(R().CallsOf(ZENTOR_IOCTL_WRITE_MESSAGE).empty());

        // This client is the server itself: its own request reaches its queue A as a request,
        // which the transaction reads and drops; no reply comes.
        EXPECT_EQ(client.RegisterClient(ZENTOR_CLIENT_SERVER), 0u);
        EXPECT_EQ(client.SetSampleRate(48000, 30000), ZENTOR_STATUS_TIMEOUT);
        EXPECT_EQ(NowMs(), 30000);
        ZentorMessage left;
        EXPECT_EQ(client.ReadMessage(&left), ZENTOR_STATUS_NO_MORE_ITEMS);
    });
    // Without event A nothing can be waited for.
    Run(u"noevent.exe", [] {
        ZentorClient client;
        EXPECT_EQ(client.Open(kName, false, true), 0u);
        EXPECT_EQ(client.RegisterClient(ZENTOR_CLIENT_SERVER), 0u);
        EXPECT_EQ(client.SetSampleRate(48000, 30000), ZENTOR_STATUS_FAILED);
        return 0u;
    });
}

// Notifications reach every connection of other programs, none of the sender's own.
TEST_F(TransactionTest, NotificationsSkipTheSendersProcess) {
    std::vector<DWORD> heard;
    auto listener = Start(u"listener.exe", [&] {
        ZentorDriver driver;
        EXPECT_EQ(driver.Open(kName, false, true), 0u);
        ZentorMessage m;
        // The sender writes its two notifications one after the other, so the first wake-up
        // may find only the first: drain after every signal until both have arrived.
        while (heard.size() < 2) {
            if (WaitForSingleObject(driver.EventB(), 60000) != WAIT_OBJECT_0)
                break;
            while (driver.GetNotification(&m) == 0) {
                EXPECT_EQ(m.Header.Type, ZENTOR_MSG_TYPE_NOTIFICATION);
                EXPECT_EQ(m.Header.Sequence, 0u);
                heard.push_back(m.Header.Code);
            }
        }
        EXPECT_EQ(driver.GetNotification(&m), ZENTOR_STATUS_NO_MORE_ITEMS);
        return 0u;
    });
    // Notifications reach only a connection that has handed in its event B: wait until the
    // listener's open has done so (an open connection alone may not have it yet).
    ASSERT_TRUE(S().RunUntil(
        [this] { return R().CallsOf(ZENTOR_IOCTL_SET_EVENT_HANDLES).size() == 1; }, 1000));
    RunClient([](TestClient& client) {
        ZentorDriver sibling; // a second connection of the sending program
        EXPECT_EQ(sibling.Open(kName, true, true), 0u);
        EXPECT_EQ(client.WriteNotification(ZENTOR_MSG_SAMPLE_RATE_CHANGED), 0u);
        EXPECT_EQ(client.WriteNotification(ZENTOR_MSG_CUSTOM_EVENT), 0u);
        EXPECT_EQ(WaitForSingleObject(sibling.EventB(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
        ZentorMessage m;
        EXPECT_EQ(sibling.GetNotification(&m), ZENTOR_STATUS_NO_MORE_ITEMS);
        EXPECT_EQ(client.FlushNotifications(), 0u);
    });
    listener->WaitForExit();
    EXPECT_EQ(heard, (std::vector<DWORD>{ZENTOR_MSG_SAMPLE_RATE_CHANGED, ZENTOR_MSG_CUSTOM_EVENT}));
}

} // namespace
