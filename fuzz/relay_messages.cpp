// The driver's message relay: messages written by a server and two clients (requests,
// replies, notifications, and anything else), with headers whose fields mostly hold what
// the relay knows and sometimes anything, read back from every queue. Each step:
//   [writer and type, code pick, payload length pick, sequence, routing pick, payload...]
// Every message read back must be a whole message that fits the buffer it was read into.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/control_calls.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "include/zentor.h"

namespace {

using fuzz::Call;

constexpr ULONG kCodes[] = {ZENTOR_MSG_SET_SAMPLE_RATE,
                            ZENTOR_MSG_SET_DSD_MODE,
                            ZENTOR_MSG_REPLY,
                            ZENTOR_MSG_STREAMING_STATE_CHANGED,
                            ZENTOR_MSG_STREAMING_REQUIRED,
                            ZENTOR_MSG_DEVICE_LIST_CHANGED,
                            ZENTOR_MSG_MIXER_OUTPUTS_CHANGED,
                            ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED,
                            11001,
                            11007,
                            12001,
                            12003};

struct Connection {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE events[2] = {};
    ULONGLONG id = 0; // as the server learns it from a request's routing field
};

Connection Open(ULONG role, bool events) {
    Connection c;
    c.handle = fuzz::OpenControl(false);
    if (c.handle == INVALID_HANDLE_VALUE)
        return c;
    if (role != ~0u)
        Call(c.handle, ZENTOR_IOCTL_REGISTER_CLIENT, &role, sizeof role);
    if (events) {
        c.events[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        c.events[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ZENTOR_EVENT_HANDLES handles{};
        handles.EventA = reinterpret_cast<ULONG_PTR>(c.events[0]);
        handles.EventB = reinterpret_cast<ULONG_PTR>(c.events[1]);
        Call(c.handle, ZENTOR_IOCTL_SET_EVENT_HANDLES, &handles, sizeof handles);
    }
    return c;
}

void Close(Connection& c) {
    if (c.handle != INVALID_HANDLE_VALUE)
        CloseHandle(c.handle);
    for (HANDLE e : c.events)
        if (e != nullptr)
            CloseHandle(e);
}

// Reads a queue until it is empty (at most its limit and one more), with buffers of the
// input's choice; returns the last request's routing id seen.
ULONGLONG Drain(Connection& c, bool notifications, fuzz::Input& input) {
    ULONGLONG routing = 0;
    for (ULONG i = 0; i <= ZENTOR_MESSAGE_QUEUE_LIMIT; ++i) {
        const DWORD length = input.U8() < 200 ? ZENTOR_MESSAGE_MAX_SIZE : input.U16() % 700;
        std::vector<std::uint8_t> buffer(length + 8, 0xCD);
        DWORD bytes = 0;
        const DWORD error = Call(
            c.handle, notifications ? ZENTOR_IOCTL_READ_NOTIFICATION : ZENTOR_IOCTL_READ_MESSAGE,
            nullptr, 0, buffer.data(), length, &bytes);
        for (std::size_t b = length; b < buffer.size(); ++b)
            if (buffer[b] != 0xCD)
                __builtin_trap(); // written past the reader's buffer
        if (error != 0)
            break;
        ZENTOR_MESSAGE_HEADER header{};
        if (bytes < sizeof header || bytes > length)
            __builtin_trap(); // a message read back is a header at least, within the buffer
        std::memcpy(&header, buffer.data(), sizeof header);
        if (header.HeaderSize != ZENTOR_MESSAGE_HEADER_SIZE ||
            header.PayloadLength != bytes - sizeof header ||
            header.PayloadLength > ZENTOR_MESSAGE_MAX_PAYLOAD)
            __builtin_trap(); // a message is handed on only whole and well-formed
        if (header.Type == ZENTOR_MSG_TYPE_REQUEST)
            routing = header.RoutingId;
    }
    return routing;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzMachine& fm = fuzz::FuzzMachine::Get();
    fm.Run([&] {
        fuzz::Input input(data, size);
        Connection c[3] = {Open(ZENTOR_CLIENT_SERVER, true), Open(ZENTOR_CLIENT_SUBSCRIBER, true),
                           Open(~0u, input.Bool())};
        ULONGLONG lastRequester = 0;
        for (int step = 0; step < 24 && !input.Empty(); ++step) {
            const std::uint8_t pick = input.U8();
            Connection& writer = c[pick % 3];
            if ((pick & 0x80) != 0) { // the server reads its requests, or a client its queue
                const ULONGLONG routing = Drain(writer, (pick & 0x40) != 0, input);
                if (routing != 0)
                    lastRequester = routing;
                continue;
            }
            ZENTOR_MESSAGE_HEADER header{};
            header.HeaderSize = input.U8() < 240 ? ZENTOR_MESSAGE_HEADER_SIZE : input.U32();
            header.Type = (pick >> 2) % 4 == 0 ? input.U32() : (pick >> 2) % 4;
            const std::uint8_t code = input.U8();
            header.Code = code < 200 ? kCodes[code % std::size(kCodes)] : input.U32();
            const std::uint16_t payload = input.U16();
            header.Sequence = input.U32();
            const std::uint8_t routing = input.U8();
            header.RoutingId = routing < 128   ? lastRequester
                               : routing < 200 ? 0
                                               : (ULONGLONG{input.U32()} << 32 | input.U32());
            header.Status = input.U32();
            // The payload's length as stated, and what follows the header really.
            const ULONG actual = payload % (ZENTOR_MESSAGE_MAX_PAYLOAD + 16);
            header.PayloadLength = (payload & 0x8000) != 0 ? input.U32() : actual;
            std::vector<std::uint8_t> message(sizeof header);
            std::memcpy(message.data(), &header, sizeof header);
            const auto body = input.Padded(actual);
            message.insert(message.end(), body.begin(), body.end());
            Call(writer.handle, ZENTOR_IOCTL_WRITE_MESSAGE, message.data(),
                 static_cast<DWORD>(message.size()));
        }
        for (Connection& connection : c) {
            Drain(connection, false, input);
            Drain(connection, true, input);
            Close(connection);
        }
        return DWORD{0};
    });
    return 0;
}
