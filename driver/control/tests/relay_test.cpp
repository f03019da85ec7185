// The message relay between programs: requests to the server and replies back by routing
// id, the write checks, the notification filter with the sender's process left out, the
// bounded queues and the notifications the driver posts above PASSIVE_LEVEL.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "driver/control/tests/control_machine.h"
#include "driver/core/kernel_driver.h"
#include "platform/kernel/driver_scope.h"

namespace control_test {
namespace {

using Payload = std::vector<UCHAR>;

// Plugs a device but sets up no mixer channels, unlike the mixer tests. The relay tests mostly
// need the driver; the crosspoint test also needs the device's id.
class RelayTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        port_ = Plug(driver_test::ApplicationDevice());
    }
    unsigned port_ = 0;
};

TEST_F(RelayTest, RequestsReachTheServerAndRepliesReturnToTheirSender) {
    std::atomic<bool> serverReady{false};
    ZENTOR_MESSAGE_HEADER seen{};
    Payload seenPayload;
    Start(u"service.exe", [&] {
        HANDLE h = Open();
        HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // The second argument is event A, for the queue of requests and replies that ReadQueue
        // reads with false. The third is event B, for the notification queue read with true.
        EXPECT_EQ(SetEvents(h, a, nullptr), 0u);
        EXPECT_EQ(Register(h, ZENTOR_CLIENT_SERVER), 0u);
        // Set only after the registration: a client that writes a request before there is a server
        // gets ZENTOR_STATUS_NO_SERVER.
        serverReady = true;
        EXPECT_EQ(WaitForSingleObject(a, 60000), WAIT_OBJECT_0);
        const Read request = ReadQueue(h, false);
        EXPECT_EQ(request.error, 0u);
        // Stored before the reply goes out. The client waits for that reply, so the test body can
        // check seen and seenPayload once the client is done.
        seen = request.header;
        seenPayload = request.payload;
        // The routing id taken from the request is what leads the reply back to its sender, and
        // the sequence number lets that sender match it to its question.
        EXPECT_EQ(Write(h, Message(ZENTOR_MSG_TYPE_REPLY, ZENTOR_MSG_REPLY, request.header.Sequence,
                                   request.header.RoutingId, {9, 8}, 0x1234)),
                  0u);
        CloseHandle(a);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return serverReady.load(); }));
    Run(u"client.exe", [&] {
        HANDLE h = Open();
        HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(SetEvents(h, a, nullptr), 0u);
        // The client puts in a routing id of its own, 0x77, to show that the driver replaces it.
        // The payload is little-endian: 0x80, 0xBB, 0, 0 is 0x0000BB80, or 48000.
        EXPECT_EQ(Write(h, Message(ZENTOR_MSG_TYPE_REQUEST, ZENTOR_MSG_SET_SAMPLE_RATE, 5, 0x77,
                                   {0x80, 0xBB, 0, 0})),
                  0u);
        EXPECT_EQ(WaitForSingleObject(a, 60000), WAIT_OBJECT_0);
        const Read reply = ReadQueue(h, false);
        EXPECT_EQ(reply.error, 0u);
        // 32 bytes of header and the 2 bytes of payload.
        EXPECT_EQ(reply.bytes, 34u);
        EXPECT_EQ(reply.header.Type, ZENTOR_MSG_TYPE_REPLY);
        EXPECT_EQ(reply.header.Sequence, 5u);
        EXPECT_EQ(ULONGLONG{reply.header.RoutingId}, 0u) << "replies are queued without routing";
        EXPECT_EQ(reply.header.Status, 0x1234u);
        EXPECT_EQ(reply.payload, (Payload{9, 8}));
        CloseHandle(a);
        CloseHandle(h);
        return 0u;
    });
    EXPECT_EQ(seen.Type, ZENTOR_MSG_TYPE_REQUEST);
    EXPECT_EQ(seen.Code, ZENTOR_MSG_SET_SAMPLE_RATE);
    EXPECT_EQ(seen.Sequence, 5u);
    // Two checks are needed: the id must not be the client's 0x77, and it must not be 0 either, or
    // the server could not name the sender.
    EXPECT_NE(ULONGLONG{seen.RoutingId}, 0x77u) << "the driver stamps the sender's id";
    EXPECT_NE(ULONGLONG{seen.RoutingId}, 0u);
    EXPECT_EQ(seenPayload, (Payload{0x80, 0xBB, 0, 0}));
}

TEST_F(RelayTest, WritesAreCheckedInOrder) {
    Run(u"writer.exe", [] {
        HANDLE client = Open();
        HANDLE server = Open();
        HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(SetEvents(client, a, nullptr), 0u);
        // This has to come before the registration on the next line, as it is the lack of a server
        // that is tested.
        EXPECT_EQ(Write(client, Message(ZENTOR_MSG_TYPE_REQUEST, 1001)), ZENTOR_STATUS_NO_SERVER);
        EXPECT_EQ(Register(server, ZENTOR_CLIENT_SERVER), 0u);

        struct Case {
            const char* what;
            bool fromServer;
            std::vector<UCHAR> bytes;
            DWORD status;
        };
        // Overwrites the first four bytes, where the header states its own size, and leaves the
        // real length of the message alone.
        auto withHeaderSize = [](ULONG size) {
            auto m = Message(ZENTOR_MSG_TYPE_NOTIFICATION, 3070);
            std::memcpy(m.data(), &size, sizeof size);
            return m;
        };
        // Sets the payload length at offset 4 to one value and the bytes really present after the
        // 32-byte header to another. claiming(4, 3) is thus a 35-byte write that promises 36.
        auto claiming = [](ULONG payload, size_t present) {
            auto m = Message(ZENTOR_MSG_TYPE_NOTIFICATION, 3070);
            std::memcpy(m.data() + 4, &payload, sizeof payload);
            m.resize(32 + present, 0x55);
            return m;
        };
        auto shortened = Message(ZENTOR_MSG_TYPE_NOTIFICATION, 3070);
        shortened.resize(31);
        // The limit is 512 payload bytes: 512 pass and 513 fail even when all are there. The limit
        // has to be tested before the length is compared with the bytes present: 0xFFFFFFF0 + 32
        // wraps to 16 in 32 bits, which a 36-byte write would seem to satisfy. Too few bytes are
        // an error, while surplus bytes behind the claimed payload are accepted. Types 0 and 4 lie
        // just outside the valid range.
        const Case cases[] = {
            {"31 bytes", false, shortened, ZENTOR_STATUS_INVALID_INBUFFER_SIZE},
            {"header size 31", false, withHeaderSize(31), ZENTOR_STATUS_INVALID_HD_SIZE},
            {"header size 33", false, withHeaderSize(33), ZENTOR_STATUS_INVALID_HD_SIZE},
            {"513 payload bytes, all present", false, claiming(513, 513),
             ZENTOR_STATUS_INVALID_LENGTH},
            {"a huge payload claimed", false, claiming(0xFFFFFFF0u, 4),
             ZENTOR_STATUS_INVALID_LENGTH},
            {"4 payload bytes, 3 present", false, claiming(4, 3), ZENTOR_STATUS_INVALID_MSG_SIZE},
            {"512 payload bytes", false, claiming(512, 512), 0},
            {"2 payload bytes and more behind", false, claiming(2, 40), 0},
            {"type 0", false, Message(0, 3070), ZENTOR_STATUS_INVALID_TYPE},
            {"type 4", false, Message(4, 3070), ZENTOR_STATUS_INVALID_TYPE},
            {"a reply from a client", false, Message(ZENTOR_MSG_TYPE_REPLY, 2001, 1, 1),
             ZENTOR_STATUS_NOT_ALLOWED},
            {"a reply naming no connection", true, Message(ZENTOR_MSG_TYPE_REPLY, 2001, 1, 0x7777),
             ZENTOR_STATUS_INITIATOR_NOT_FOUND},
        };
        for (const Case& c : cases)
            EXPECT_EQ(Write(c.fromServer ? server : client, c.bytes), c.status) << c.what;

        // A reply to a connection that has closed since its request.
        HANDLE leaving = Open();
        EXPECT_EQ(SetEvents(leaving, a, nullptr), 0u);
        HANDLE s = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // The server had no event A until now, and a request sent to it would have been dropped.
        // It needs one here to learn the routing id.
        EXPECT_EQ(SetEvents(server, s, nullptr), 0u);
        EXPECT_EQ(Write(leaving, Message(ZENTOR_MSG_TYPE_REQUEST, 1001, 3)), 0u);
        const Read request = ReadQueue(server, false);
        EXPECT_EQ(request.error, 0u);
        // The same reply is written twice, before and after the close. As the first succeeds, the
        // refusal of the second can only be due to the closed connection.
        EXPECT_EQ(Write(server, Message(ZENTOR_MSG_TYPE_REPLY, 2001, 3, request.header.RoutingId)),
                  0u)
            << "still open";
        EXPECT_EQ(ReadQueue(leaving, false).error, 0u);
        CloseHandle(leaving);
        EXPECT_EQ(Write(server, Message(ZENTOR_MSG_TYPE_REPLY, 2001, 3, request.header.RoutingId)),
                  ZENTOR_STATUS_INITIATOR_NOT_FOUND);
        for (HANDLE h : {client, server, a, s})
            CloseHandle(h);
        return 0u;
    });
}

TEST_F(RelayTest, ARequesterOrServerWithoutEventADropsWhatIsMeantForIt) {
    Run(u"quiet.exe", [] {
        HANDLE server = Open();
        HANDLE client = Open();
        EXPECT_EQ(Register(server, ZENTOR_CLIENT_SERVER), 0u);
        // The write reports success although the server has no event A. The sender is not told
        // that its request was dropped; only the server's empty queue shows it.
        EXPECT_EQ(Write(client, Message(ZENTOR_MSG_TYPE_REQUEST, 1001, 1)), 0u);
        EXPECT_EQ(ReadQueue(server, false).error, ZENTOR_STATUS_NO_MORE_ITEMS);
        CloseHandle(client);
        CloseHandle(server);
        return 0u;
    });
}

// Listeners in programs of their own, each with one role, hear what a writer in yet another
// program broadcasts; the writer's second handle hears nothing.
TEST_F(RelayTest, NotificationsReachTheConnectionsTheirCodeAdmits) {
    // The first three values double as indices into roles[] below, so their order must match it.
    // kSibling is not a listener but the second handle in the writer's program.
    enum Who { kServer, kSubscriber, kAsio, kPlain, kSilent, kSibling, kCount };
    // The counters and the phase keep five listeners in step. They register and count ready; phase
    // 1 lets them empty their queues; phase 2, set after the writer has finished, lets them
    // record; phase 3 lets them close. The test body moves on only when a counter has reached 5.
    std::atomic<int> ready{0}, cleared{0}, recorded{0}, phase{0};
    std::mutex mutex;
    std::map<int, std::vector<ULONG>> heard;
    auto listener = [&](Who who) {
        // who is captured by value because the parameter is gone when the program runs. The rest
        // is captured by reference, so the test must wait for the programs before it returns.
        return [&, who] {
            HANDLE h = Open();
            HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            // The silent listener is connected but sets no event B, so it has no queue for
            // notifications to land in.
            if (who != kSilent) {
                EXPECT_EQ(SetEvents(h, nullptr, b), 0u);
            }
            const DWORD roles[] = {ZENTOR_CLIENT_SERVER, ZENTOR_CLIENT_SUBSCRIBER,
                                   ZENTOR_CLIENT_ASIO};
            // The plain and silent listeners stay without a role.
            if (who <= kAsio) {
                EXPECT_EQ(Register(h, roles[who]), 0u);
            }
            ++ready;
            while (phase < 1)
                Sleep(1);
            Drain(h, true); // what the registrations posted
            ++cleared;
            while (phase < 2)
                Sleep(1);
            {
                // Several listeners insert into the same map, each from its own program.
                std::lock_guard lock(mutex);
                heard[who] = Drain(h, true);
            }
            // Closing posts notifications of its own (3021, 3010): only once all have read.
            ++recorded;
            while (phase < 3)
                Sleep(1);
            CloseHandle(b);
            CloseHandle(h);
            return 0u;
        };
    };
    Start(u"server.exe", listener(kServer));
    Start(u"subscriber.exe", listener(kSubscriber));
    Start(u"asio.exe", listener(kAsio));
    Start(u"plain.exe", listener(kPlain));
    Start(u"silent.exe", listener(kSilent));
    ASSERT_TRUE(RunUntil([&] { return ready == 5; }));
    phase = 1;
    ASSERT_TRUE(RunUntil([&] { return cleared == 5; }));
    // A mix of codes with a restricted audience, codes for everybody, and numbers such as 1234 and
    // 0 that the driver has no special rule for. There are 22 of them, fewer than the 32 a queue
    // holds, so nothing is lost to overflow.
    const std::vector<ULONG> codes = {3001, 3011, 3003, 3004, 3005, 3006, 3015, 3016,
                                      3020, 3021, 3060, 3010, 3030, 3040, 3041, 3050,
                                      3051, 3052, 3070, 1234, 0,    12003};
    Run(u"writer.exe", [&] {
        HANDLE writer = Open();
        HANDLE sibling = Open();
        HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // Both handles get event B, so their empty queues show that the sender's process was
        // skipped and not that there was no queue.
        EXPECT_EQ(SetEvents(sibling, nullptr, b), 0u);
        EXPECT_EQ(SetEvents(writer, nullptr, b), 0u);
        for (ULONG code : codes)
            EXPECT_EQ(Write(writer, Message(ZENTOR_MSG_TYPE_NOTIFICATION, code)), 0u) << code;
        std::lock_guard lock(mutex);
        heard[kSibling] = Drain(sibling, true);
        EXPECT_TRUE(Drain(writer, true).empty()) << "nor the writer itself";
        CloseHandle(b);
        CloseHandle(sibling);
        CloseHandle(writer);
        return 0u;
    });
    phase = 2;
    ASSERT_TRUE(RunUntil([&] { return recorded == 5; }));
    phase = 3;
    for (auto& p : started_)
        p->WaitForExit();
    // Codes that reach any connection with an event B, whatever its role.
    const std::vector<ULONG> all = {3050, 3051, 3052, 3070, 1234, 0, 12003};
    // Builds an expected list from the codes special to a role and those in all, in the order they
    // were written, since the comparison is by position. plus({3001, 3011}) gives those two and
    // then the seven common codes.
    auto plus = [&](std::vector<ULONG> first) {
        std::vector<ULONG> out;
        for (ULONG code : codes)
            if (std::find(first.begin(), first.end(), code) != first.end() ||
                std::find(all.begin(), all.end(), code) != all.end())
                out.push_back(code);
        return out;
    };
    // The server's list lacks 3001 and 3011, which even a connection without a role hears: a role
    // can take codes away as well as add them. 3010 goes to the ASIO role alone.
    EXPECT_EQ(heard[kServer], plus({3003, 3004, 3005, 3006, 3015, 3016, 3020, 3021, 3060}));
    EXPECT_EQ(heard[kSubscriber], plus({3001, 3011, 3030, 3040, 3041}));
    EXPECT_EQ(heard[kAsio], plus({3001, 3011, 3010}));
    EXPECT_EQ(heard[kPlain], plus({3001, 3011}));
    EXPECT_TRUE(heard[kSilent].empty()) << "no event B, no queue B";
    EXPECT_TRUE(heard[kSibling].empty()) << "the writer's process is left out";
}

TEST_F(RelayTest, AQueueKeepsTheNewest32Messages) {
    std::atomic<bool> ready{false}, written{false};
    std::vector<UCHAR> order;
    Start(u"reader.exe", [&] {
        HANDLE h = Open();
        HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(SetEvents(h, nullptr, b), 0u);
        ready = true;
        // The reader must not touch its queue until all the writes are done, or it would make room
        // and nothing would be dropped.
        while (!written)
            Sleep(1);
        for (;;) {
            const Read read = ReadQueue(h, true);
            // An empty queue ends the loop. Any error other than ZENTOR_STATUS_NO_MORE_ITEMS fails
            // the test but still ends it.
            if (read.error != 0) {
                EXPECT_EQ(read.error, ZENTOR_STATUS_NO_MORE_ITEMS);
                break;
            }
            order.push_back(read.payload.at(0));
        }
        CloseHandle(b);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return ready.load(); }));
    Run(u"writer.exe", [] {
        HANDLE h = Open();
        // The payload is the message's own number, 0 to 32, which makes 33 messages, one more than
        // the queue holds.
        for (UCHAR i = 0; i < 33; ++i)
            EXPECT_EQ(Write(h, Message(ZENTOR_MSG_TYPE_NOTIFICATION, 3070, 0, 0, {i})), 0u);
        CloseHandle(h);
        return 0u;
    });
    written = true;
    for (auto& p : started_)
        p->WaitForExit();
    std::vector<UCHAR> expected;
    // Number 0 has been pushed out, and 1 to 32 remain in the order they were written.
    for (UCHAR i = 1; i < 33; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected) << "the first is dropped, the 33rd kept";
}

TEST_F(RelayTest, AMessageLargerThanTheReadBufferStaysAtTheHead) {
    Run(u"service.exe", [] {
        HANDLE server = Open();
        HANDLE client = Open();
        HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(SetEvents(server, a, nullptr), 0u);
        EXPECT_EQ(Register(server, ZENTOR_CLIENT_SERVER), 0u);
        EXPECT_EQ(ReadQueue(server, false).error, ZENTOR_STATUS_NO_MORE_ITEMS);
        // This message takes 32 + 4 = 36 bytes to read and the next one, without payload, 32.
        EXPECT_EQ(Write(client, Message(ZENTOR_MSG_TYPE_REQUEST, 1001, 1, 0, {1, 2, 3, 4})), 0u);
        EXPECT_EQ(Write(client, Message(ZENTOR_MSG_TYPE_REQUEST, 1004, 2)), 0u);
        // Lengths of 0 and 31 cannot hold even the header, 32 holds only the header, and 35 is one
        // byte short. None of them may return part of the message.
        for (DWORD length : {0u, 31u, 32u, 35u}) {
            const Read read = ReadQueue(server, false, length);
            EXPECT_EQ(read.error, ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE) << length;
            EXPECT_EQ(read.bytes, 0u) << length;
        }
        // A buffer of exactly the right size is enough. Sequence 1 shows that the four failed
        // reads removed nothing, and that the smaller second message did not overtake the first.
        const Read first = ReadQueue(server, false, 36);
        EXPECT_EQ(first.error, 0u);
        EXPECT_EQ(first.bytes, 36u);
        EXPECT_EQ(first.header.Sequence, 1u);
        EXPECT_EQ(first.payload, (Payload{1, 2, 3, 4}));
        const Read second = ReadQueue(server, false, 32);
        EXPECT_EQ(second.bytes, 32u);
        EXPECT_EQ(second.header.Sequence, 2u);
        for (HANDLE h : {client, server, a})
            CloseHandle(h);
        return 0u;
    });
}

// A crosspoint change reaches the server and other programs, not the program that made it.
TEST_F(RelayTest, MixerChangesSkipTheSettersProcess) {
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::map<std::u16string, std::vector<Read>> heard;
    auto listener = [&](std::u16string name, bool server) {
        // name and server are copied, since the parameters are gone by the time the program runs.
        return [&, name, server] {
            HANDLE h = Open();
            HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            EXPECT_EQ(SetEvents(h, nullptr, b), 0u);
            if (server) {
                EXPECT_EQ(Register(h, ZENTOR_CLIENT_SERVER), 0u);
            }
            ++ready;
            // Waiting for the event first makes sure that the notification has been queued before
            // the read, whatever the moment at which done is set.
            EXPECT_EQ(WaitForSingleObject(b, 60000), WAIT_OBJECT_0);
            while (!done)
                Sleep(1);
            std::vector<Read> reads;
            // Reads until the queue is empty, so that a second notification would show up in the
            // count checked at the end.
            for (Read r = ReadQueue(h, true); r.error == 0; r = ReadQueue(h, true))
                reads.push_back(r);
            std::lock_guard lock(mutex);
            heard[name] = reads;
            CloseHandle(b);
            CloseHandle(h);
            return 0u;
        };
    };
    Start(u"service.exe", listener(u"service", true));
    Start(u"other.exe", listener(u"other", false));
    ASSERT_TRUE(RunUntil([&] { return ready == 2; }));
    const ULONGLONG id = DeviceList().Devices[0].DeviceId;
    std::vector<ULONG> panelHeard;
    Run(u"panel.exe", [&] {
        HANDLE device = Open();
        HANDLE watcher = Open();
        HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // The connection that makes the change and another in the same program both listen. That
        // separates skipping the whole process from skipping just one handle.
        EXPECT_EQ(SetEvents(device, nullptr, b), 0u);
        EXPECT_EQ(SetEvents(watcher, nullptr, b), 0u);
        EXPECT_EQ(Call(device, ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id), 0u);
        // A zeroed entry addresses kind 0, index 0 at both ends. The values are of no interest
        // here; an accepted request is enough to have the change announced.
        ZENTOR_MIXER_CROSSPOINT crosspoint{};
        EXPECT_EQ(Call(device, ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, &crosspoint, sizeof crosspoint),
                  0u);
        Sleep(100); // the notification is delivered by a work item
        panelHeard = Drain(device, true);
        for (ULONG code : Drain(watcher, true))
            panelHeard.push_back(code);
        CloseHandle(b);
        CloseHandle(watcher);
        CloseHandle(device);
        return 0u;
    });
    // Set after the panel has finished, so the listeners read their queues only once the whole
    // exchange is over.
    done = true;
    for (auto& p : started_)
        p->WaitForExit();
    EXPECT_TRUE(panelHeard.empty());
    for (const std::u16string name : {u"service", u"other"}) {
        // Exactly one notification per listener, and the size is confirmed before the element is
        // read.
        ASSERT_EQ(heard[name].size(), 1u);
        const Read& r = heard[name][0];
        EXPECT_EQ(r.header.Code, ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED);
        ULONGLONG payload = 0;
        // The payload is the 8-byte id of the device whose mixer changed. Its size is asserted
        // first so that the copy stays within the bytes received.
        ASSERT_EQ(r.payload.size(), sizeof payload);
        std::memcpy(&payload, r.payload.data(), sizeof payload);
        EXPECT_EQ(payload, id);
    }
}

// Notifications the driver posts at DISPATCH_LEVEL wait for a work item, which delivers
// them in posting order; one posted for a sender's change skips the sender's process.
TEST_F(RelayTest, NotificationsPostedAtDispatchLevelArriveInOrderThroughTheWorkItem) {
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::map<int, std::vector<std::pair<ULONG, UCHAR>>> heard;
    std::atomic<DWORD> firstProcess{0};
    auto listener = [&](int who) {
        return [&, who] {
            // Stored before ready is counted, so the id is known when the test body compares it
            // with the owners of the connections.
            if (who == 0)
                firstProcess = GetCurrentProcessId();
            HANDLE h = Open();
            HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            EXPECT_EQ(SetEvents(h, nullptr, b), 0u);
            ++ready;
            while (!done)
                Sleep(1);
            std::vector<std::pair<ULONG, UCHAR>> reads;
            // Keeps the code and the first payload byte, which is enough to tell the three posts
            // apart. An empty payload is recorded as 0.
            for (Read r = ReadQueue(h, true); r.error == 0; r = ReadQueue(h, true))
                reads.emplace_back(r.header.Code, r.payload.empty() ? 0 : r.payload[0]);
            std::lock_guard lock(mutex);
            heard[who] = reads;
            CloseHandle(b);
            CloseHandle(h);
            return 0u;
        };
    };
    Start(u"first.exe", listener(0));
    Start(u"second.exe", listener(1));
    ASSERT_TRUE(RunUntil([&] { return ready == 2; }));
    // The first program's connection, and the other one.
    ClientConnection* first = ConnectionAt(0);
    ClientConnection* second = ConnectionAt(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The two programs start side by side, so either may have connected first. The owner's process
    // id decides which connection is the first program's, and the check after the swap confirms
    // it.
    if (reinterpret_cast<ULONG_PTR>(PsGetProcessId(first->OwnerProcess())) != firstProcess)
        std::swap(first, second);
    ASSERT_EQ(reinterpret_cast<ULONG_PTR>(PsGetProcessId(first->OwnerProcess())), firstProcess);

    // Must be armed before the posts: it stops the work item once it has been dequeued, which
    // gives the test time to look at the queues before delivery.
    S().ArmHold(platform::kernel::kWorkItemDequeuedHold);
    {
        platform::kernel::DriverScope scope(Driver()->DriverObject());
        KIRQL irql;
        // Only the three posts run at the raised level. The old level is restored before the test
        // goes on to wait and take the driver's mutex, neither of which belongs at DISPATCH_LEVEL.
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        const UCHAR one = 1, two = 2, three = 3;
        EXPECT_EQ(Driver()->PostNotification(ZENTOR_MSG_CHANNEL_LAYOUT_CHANGED, &one, 1), 0);
        // The extra argument names the sender's connection. Its process is left out for this post
        // only; the posts before and after go to both programs.
        EXPECT_EQ(Driver()->PostNotification(ZENTOR_MSG_MIXER_OUTPUTS_CHANGED, first, &two, 1), 0);
        EXPECT_EQ(Driver()->PostNotification(ZENTOR_MSG_CUSTOM_EVENT, &three, 1), 0);
        KeLowerIrql(irql);
    }
    // Seeing the work item held proves that it was queued and picked up. The empty queue checked
    // next then means that delivery is pending, not that nothing was posted.
    ASSERT_TRUE(
        RunUntil([&] { return S().HeldCount(platform::kernel::kWorkItemDequeuedHold) == 1; }));
    Driver()->LockMutex();
    EXPECT_EQ(first->QueueB().Count(), 0u) << "nothing delivered before the work item runs";
    Driver()->UnlockMutex();
    S().ReleaseHold(platform::kernel::kWorkItemDequeuedHold);
    // The second connection is polled because it is the one due all three messages. The mutex is
    // taken afresh for each look and not kept across the wait.
    ASSERT_TRUE(RunUntil([&] {
        Driver()->LockMutex();
        const bool delivered = second->QueueB().Count() == 3;
        Driver()->UnlockMutex();
        return delivered;
    }));
    // Set only after delivery, otherwise the listeners could drain their queues too early and miss
    // messages.
    done = true;
    for (auto& p : started_)
        p->WaitForExit();
    using Heard = std::vector<std::pair<ULONG, UCHAR>>;
    // The payload bytes 1, 2 and 3 follow the order of posting, so these lists check order as well
    // as audience: the first program has a gap where 2 would be.
    EXPECT_EQ(heard[0], (Heard{{3050, 1}, {3070, 3}})) << "the sender's process skips 3051";
    EXPECT_EQ(heard[1], (Heard{{3050, 1}, {3051, 2}, {3070, 3}}));
}

} // namespace
} // namespace control_test
