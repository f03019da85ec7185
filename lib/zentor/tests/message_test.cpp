// The user-mode message: payload limits, reply building, and what a read accepts from the
// driver.
#include <cstring>
#include <vector>

#include "lib/zentor/tests/zentor_fixture.h"
#include "lib/zentor/zentor_driver.h"

namespace {

using zentor_test::kName;
using zentor_test::ZentorTest;

TEST(ZentorMessage, PayloadLimits) {
    std::vector<BYTE> data(ZENTOR_MESSAGE_MAX_PAYLOAD + 1, 0xC3);
    struct Case {
        DWORD length;
        DWORD result;
        DWORD stored; // payload length afterwards
    };
    const Case cases[] = {
        {0, 0, 0}, {1, 0, 1}, {512, 0, 512}, {513, ZENTOR_STATUS_INVALID_LENGTH, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ZentorMessage m;
        m.Init(ZENTOR_MSG_TYPE_REQUEST, QUINTARA_MSG_SET_GPIO);
        const BYTE before[4] = {1, 2, 3, 4};
        ASSERT_EQ(m.SetPayload(before, 4), 0u);
        EXPECT_EQ(m.SetPayload(data.data(), c.length), c.result);
        EXPECT_EQ(m.Header.PayloadLength, c.stored);
        if (c.result != 0) {
            EXPECT_EQ(m.Payload[0], 1) << "a refused payload changes nothing";
        } else if (c.length != 0) {
            EXPECT_EQ(m.Payload[c.length - 1], 0xC3);
        }
    }
}

TEST(ZentorMessage, GetPayloadNeedsRoomForAllOfIt) {
    ZentorMessage m;
    m.Init(ZENTOR_MSG_TYPE_REPLY, QUINTARA_MSG_GPIO);
    const QUINTARA_DEVICE_REQUEST sent{0xABCDull, 3, 1};
    ASSERT_EQ(m.SetPayload(&sent, sizeof sent), 0u);
    struct Case {
        DWORD room;
        DWORD result;
        DWORD length; // the caller's length afterwards
    };
    for (const Case c :
         {Case{16, 0, 16}, Case{100, 0, 16}, Case{15, ZENTOR_STATUS_INVALID_LENGTH, 15}}) {
        SCOPED_TRACE(c.room);
        BYTE buffer[100] = {};
        DWORD length = c.room;
        EXPECT_EQ(m.GetPayload(buffer, &length), c.result);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(std::memcmp(buffer, &sent, sizeof sent) == 0, c.result == 0);
    }
    // A header that claims more than the message holds is never copied from.
    m.Header.PayloadLength = ZENTOR_MESSAGE_MAX_PAYLOAD + 8;
    std::vector<BYTE> large(1024);
    DWORD length = 1024;
    EXPECT_EQ(m.GetPayload(large.data(), &length), ZENTOR_STATUS_INVALID_LENGTH);
}

TEST(ZentorMessage, InitAndInitReply) {
    ZentorMessage request;
    std::memset(&request.Header, 0xEE, sizeof request.Header);
    std::memset(request.Payload, 0xEE, sizeof request.Payload);
    request.Init(ZENTOR_MSG_TYPE_REQUEST, ZENTOR_MSG_SET_SAMPLE_RATE);
    EXPECT_EQ(request.Header.HeaderSize, 32u);
    EXPECT_EQ(request.Header.Type, ZENTOR_MSG_TYPE_REQUEST);
    EXPECT_EQ(request.Header.Code, ZENTOR_MSG_SET_SAMPLE_RATE);
    EXPECT_EQ(request.Header.PayloadLength | request.Header.Sequence | request.Header.Status, 0u);
    EXPECT_EQ(static_cast<ULONGLONG>(request.Header.RoutingId), 0u);
    EXPECT_EQ(std::vector<BYTE>(request.Payload, request.Payload + 512), std::vector<BYTE>(512, 0));

    const DWORD rate = 48000;
    request.SetPayload(&rate, sizeof rate);
    request.Header.Sequence = 41;
    request.Header.RoutingId = 0x0102030405060708ull;
    ZentorMessage reply;
    reply.InitReply(request, ZENTOR_STATUS_INVALID_COMMAND);
    EXPECT_EQ(reply.Header.HeaderSize, 32u);
    EXPECT_EQ(reply.Header.Type, ZENTOR_MSG_TYPE_REPLY);
    EXPECT_EQ(reply.Header.Code, ZENTOR_MSG_REPLY);
    EXPECT_EQ(reply.Header.PayloadLength, 0u);
    EXPECT_EQ(reply.Header.Sequence, 41u);
    EXPECT_EQ(static_cast<ULONGLONG>(reply.Header.RoutingId), 0x0102030405060708ull);
    EXPECT_EQ(reply.Header.Status, ZENTOR_STATUS_INVALID_COMMAND);
    EXPECT_EQ(reply.Payload[0], 0);
    // Built in place from itself, as a service may do with its request buffer.
    request.InitReply(request, 0);
    EXPECT_EQ(request.Header.Sequence, 41u);
    EXPECT_EQ(static_cast<ULONGLONG>(request.Header.RoutingId), 0x0102030405060708ull);
    EXPECT_EQ(request.Header.PayloadLength, 0u);
}

class MessageIoTest : public ZentorTest {};

// A message write sends the header and exactly its payload; a header claiming more than a
// message holds is not sent.
TEST_F(MessageIoTest, WriteSendsExactlyThePayload) {
    Run(u"writer.exe", [this] {
        ZentorDriver driver;
        EXPECT_EQ(driver.Open(kName, true, true), 0u);
        ZentorMessage m;
        m.Init(ZENTOR_MSG_TYPE_NOTIFICATION, ZENTOR_MSG_CUSTOM_EVENT);
        std::vector<BYTE> full(ZENTOR_MESSAGE_MAX_PAYLOAD, 0x11);
        EXPECT_EQ(m.SetPayload(full.data(), ZENTOR_MESSAGE_MAX_PAYLOAD), 0u);
        EXPECT_EQ(driver.WriteMessage(m), 0u);
        m.Header.PayloadLength = ZENTOR_MESSAGE_MAX_PAYLOAD + 1;
        EXPECT_EQ(driver.WriteMessage(m), ZENTOR_STATUS_INVALID_LENGTH);
        return 0u;
    });
    const auto writes = R().CallsOf(ZENTOR_IOCTL_WRITE_MESSAGE);
    ASSERT_EQ(writes.size(), 1u) << "the over-long one was not sent";
    EXPECT_EQ(writes[0].inputLength, 544u);
    EXPECT_EQ(writes[0].outputLength, 0u);
}

// What a read accepts from the driver: the header must describe exactly the bytes returned.
TEST_F(MessageIoTest, ReadsAreCheckedAgainstTheHeader) {
    struct Case {
        const char* what;
        NTSTATUS status;
        DWORD claimedPayload;
        DWORD bytesReturned;
        DWORD result;
        DWORD type, code; // of the caller's message afterwards
    };
    const Case cases[] = {
        {"a notification with its payload", STATUS_SUCCESS, 8, 40, 0, 3, 3050},
        {"fewer bytes than the header's payload", STATUS_SUCCESS, 8, 36,
         ZENTOR_STATUS_INVALID_MSG_SIZE, 0, 0},
        {"a payload length beyond the message", STATUS_SUCCESS, 600, 32,
         ZENTOR_STATUS_INVALID_MSG_SIZE, 0, 0},
        {"less than a header", STATUS_SUCCESS, 0, 20, ZENTOR_STATUS_INVALID_MSG_SIZE, 0, 0},
        {"an empty queue", QX_NTSTATUS(ZENTOR_STATUS_NO_MORE_ITEMS), 0, 0,
         ZENTOR_STATUS_NO_MORE_ITEMS, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UCHAR> bytes(ZENTOR_MESSAGE_MAX_SIZE, 0);
        const ZENTOR_MESSAGE_HEADER h{32, c.claimedPayload, 3, 3050, 0, 0, 0};
        std::memcpy(bytes.data(), &h, sizeof h);
        R().SetAnswer(ZENTOR_IOCTL_READ_NOTIFICATION, {c.status, bytes, c.bytesReturned});
        Run(u"reader.exe", [&] {
            ZentorDriver driver;
            EXPECT_EQ(driver.Open(kName, false, true), 0u);
            ZentorMessage m;
            m.Init(9, 9);
            EXPECT_EQ(driver.ReadNotification(&m), c.result);
            EXPECT_EQ(m.Header.Type, c.type);
            EXPECT_EQ(m.Header.Code, c.code);
            DWORD length = ZENTOR_MESSAGE_MAX_PAYLOAD;
            BYTE payload[ZENTOR_MESSAGE_MAX_PAYLOAD];
            EXPECT_EQ(m.GetPayload(payload, &length), 0u) << "whatever came, the payload is safe";
            return 0u;
        });
    }
}

} // namespace
