// The device-control dispatcher as programs see it: every code's length and binding checks
// in their order, failures with 0 bytes and an untouched output, and the codes the
// dispatcher answers itself (driver information, device options, vendor requests).
#include <cstring>
#include <tuple>

#include "driver/control/tests/control_machine.h"
#include "zentor_device_records.h"

namespace control_test {
namespace {

// What each code requires, written down independently of the driver's own table.
enum class In : UCHAR { Unchecked, Exact, AtLeast, Multiple };
// SameAsInput is for arrays answered in place: the output length must equal the input length,
// whatever number of entries that is.
enum class Out : UCHAR { Unchecked, Exact, AtLeast, Multiple, SameAsInput };
// The place of the binding check matters when a request is wrong in two ways, because the check
// made first decides which error comes back.
enum class Needs : UCHAR {
    Nothing,
    Device,           // checked after both lengths
    DeviceFirst,      // checked before the lengths
    DeviceAfterInput, // between the input and the output length
    Asio,             // an ASIO client, after both lengths
};
// The byte numbers are read according to the kind beside them: an exact length, a minimum, or the
// size of one array entry. They are 0 where the length is unchecked or follows the input.
struct Rule {
    DWORD code;
    In in;
    ULONG inBytes;
    Out out;
    ULONG outBytes;
    Needs needs;
    // Set for the codes that report a wrong output length with the status for a wrong input
    // length.
    bool badOutputAsInput = false;
};

// The short names keep each code's rule on one line: i for the input, o for the output and n for
// what the code needs.
constexpr In iU = In::Unchecked, iE = In::Exact, iL = In::AtLeast, iM = In::Multiple;
constexpr Out oU = Out::Unchecked, oE = Out::Exact, oL = Out::AtLeast, oM = Out::Multiple,
              oS = Out::SameAsInput;
constexpr Needs n0 = Needs::Nothing, nD = Needs::Device, nF = Needs::DeviceFirst,
                nI = Needs::DeviceAfterInput, nA = Needs::Asio;

// clang-format off
const Rule kRules[] = {
    {ZENTOR_IOCTL_GET_DRIVER_INFO, iU, 0, oE, 24, n0},
    {ZENTOR_IOCTL_GET_TRACE_MASK, iU, 0, oE, 4, n0},
    {ZENTOR_IOCTL_SET_TRACE_MASK, iE, 4, oU, 0, n0},
    {ZENTOR_IOCTL_SAVE_TRACE_MASK, iU, 0, oU, 0, n0},
    {ZENTOR_IOCTL_WRITE_MESSAGE, iL, 32, oU, 0, n0},
    {ZENTOR_IOCTL_READ_MESSAGE, iU, 0, oL, 32, n0},
    {ZENTOR_IOCTL_READ_NOTIFICATION, iU, 0, oL, 32, n0},
    {ZENTOR_IOCTL_SET_EVENT_HANDLES, iE, 16, oU, 0, n0},
    {ZENTOR_IOCTL_REGISTER_CLIENT, iE, 4, oU, 0, n0},
    {ZENTOR_IOCTL_GET_DEVICE_LIST, iU, 0, oE, 1124, n0},
    {ZENTOR_IOCTL_OPEN_DEVICE, iE, 8, oU, 0, n0},
    {ZENTOR_IOCTL_GET_INPUT_CHANNEL_IDS, iU, 0, oE, 772, n0},
    {ZENTOR_IOCTL_GET_OUTPUT_CHANNEL_IDS, iU, 0, oE, 772, n0},
    {ZENTOR_IOCTL_GET_CHANNEL_INFO, iE, 8, oE, 108, n0},
    {ZENTOR_IOCTL_GET_SAMPLE_RATES, iU, 0, oE, 48, n0},
    {ZENTOR_IOCTL_GET_BUFFER_INFO, iU, 0, oE, 32, n0},
    {ZENTOR_IOCTL_GET_STREAMING_STATE, iU, 0, oE, 36, n0},
    {ZENTOR_IOCTL_GET_STREAM_ERROR_COUNTERS, iU, 0, oE, 20, n0},
    {ZENTOR_IOCTL_STREAMING_COMMAND, iE, 8, oU, 0, n0},
    {ZENTOR_IOCTL_SET_SAMPLE_RATE, iE, 4, oU, 0, n0},
    {ZENTOR_IOCTL_SET_BUFFER_SIZE, iE, 12, oU, 0, n0},
    {ZENTOR_IOCTL_SET_IDLE_SAMPLE_RATE, iE, 4, oU, 0, n0},
    {ZENTOR_IOCTL_SET_KS_POLICY_FLAGS, iE, 4, oU, 0, n0},
    {ZENTOR_IOCTL_GET_KS_POLICY_FLAGS, iU, 0, oE, 4, n0},
    {ZENTOR_IOCTL_SET_STREAMING_MODE, iE, 12, oU, 0, n0},
    {ZENTOR_IOCTL_GET_STATISTICS, iE, 4, oE, 36620, n0},
    {ZENTOR_IOCTL_GET_HW_SETUP, iU, 0, oE, 4056, nD},
    {ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS, iE, 136, oU, 0, nD},
    {ZENTOR_IOCTL_SET_ASIO_CHANNELS, iE, 6152, oU, 0, nD},
    {ZENTOR_IOCTL_SET_SOUND_DEVICES, iE, 9480, oU, 0, nD},
    {ZENTOR_IOCTL_CHECK_DEVICE, iU, 0, oU, 0, nD},
    {ZENTOR_IOCTL_GET_SPDIF_IN_STATUS, iE, 16, oE, 16, nD},
    {ZENTOR_IOCTL_SET_SPDIF_THROUGH, iE, 12, oU, 0, nD},
    {ZENTOR_IOCTL_GET_SPDIF_THROUGH, iE, 12, oE, 12, nD},
    {ZENTOR_IOCTL_GET_SPDIF_OUT_STATUS, iE, 12, oE, 12, nD},
    {ZENTOR_IOCTL_GET_MIXER_INPUT_METERS, iM, 8, oS, 0, nF},
    {ZENTOR_IOCTL_GET_MIXER_OUTPUT_METERS, iM, 8, oS, 0, nF},
    {ZENTOR_IOCTL_GET_MIXER_NODES, iE, 4, oM, 4, nI, true},
    {ZENTOR_IOCTL_GET_MIXER_OUTPUT_GAINS, iM, 8, oS, 0, nF},
    {ZENTOR_IOCTL_GET_MIXER_CROSSPOINTS, iM, 12, oS, 0, nF},
    {ZENTOR_IOCTL_SET_MIXER_OUTPUT_GAINS, iM, 8, oU, 0, nF},
    {ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, iM, 12, oU, 0, nF},
    {ZENTOR_IOCTL_SET_DEVICE_OPTION_A, iE, 1, oU, 0, nD},
    {ZENTOR_IOCTL_GET_DEVICE_OPTION_A, iU, 0, oE, 1, nD},
    {ZENTOR_IOCTL_SET_DEVICE_OPTION_B, iE, 1, oU, 0, nD},
    {ZENTOR_IOCTL_GET_DEVICE_OPTION_B, iU, 0, oE, 1, nD},
    {ZENTOR_IOCTL_GET_SOUND_DEVICE_VOLUME, iE, 136, oE, 136, nD},
    {ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME, iE, 136, oU, 0, nD},
    {ZENTOR_IOCTL_GET_CHANNEL_MAPPING_MODE, iE, 12, oE, 12, nD},
    {ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, iE, 12, oU, 0, nD},
    {ZENTOR_IOCTL_PLUGIN_WRITE, iM, 1, oU, 0, nF},
    {ZENTOR_IOCTL_PLUGIN_READ, iM, 1, oS, 0, nF},
    {ZENTOR_IOCTL_SPI_TRANSFER, iE, 152, oE, 152, nD},
    {ZENTOR_IOCTL_I2C_TRANSFER, iE, 84, oE, 84, nD},
    {ZENTOR_IOCTL_VENDOR_REQUEST_IN, iE, 76, oE, 76, nD},
    {ZENTOR_IOCTL_VENDOR_REQUEST_OUT, iE, 76, oU, 0, nD},
    {ZENTOR_IOCTL_VENDOR_COMMAND, iU, 0, oU, 0, nD},
    {ZENTOR_IOCTL_RESET_CPU, iU, 0, oU, 0, nD},
    {ZENTOR_IOCTL_RESET_CPU_B, iU, 0, oU, 0, nD},
    {ZENTOR_IOCTL_SET_GPIO_MODE, iE, 8, oU, 0, nD},
    {ZENTOR_IOCTL_GET_GPIO, iE, 8, oE, 8, nD},
    {ZENTOR_IOCTL_SET_GPIO, iE, 8, oU, 0, nD},
    {ZENTOR_IOCTL_READ_REGISTER, iE, 8, oE, 8, nD},
    {ZENTOR_IOCTL_WRITE_REGISTER, iE, 8, oU, 0, nD},
    {QUINTARA_IOCTL_GET_PHONO_EQ, iU, 0, oM, 12, nF, true},
    {QUINTARA_IOCTL_SET_PHONO_EQ, iM, 12, oU, 0, nF},
    {QUINTARA_IOCTL_GET_UPMIXER, iU, 0, oE, 12, nD},
    {QUINTARA_IOCTL_SET_UPMIXER, iE, 12, oU, 0, nD},
    {QUINTARA_IOCTL_SET_UPMIXER_ROUTING, iE, 16, oU, 0, nD},
    {ZENTOR_IOCTL_ASIO_GET_RATE_INFO, iU, 0, oE, 52, n0},
    {ZENTOR_IOCTL_ASIO_GET_CHANNEL_IDS, iU, 0, oE, 1544, n0},
    {ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO, iE, 8, oE, 108, n0},
    {ZENTOR_IOCTL_ASIO_GET_LATENCIES, iU, 0, oE, 8, n0},
    {ZENTOR_IOCTL_ASIO_ENABLE_CHANNEL, iE, 8, oU, 0, nA},
    {ZENTOR_IOCTL_ASIO_DISABLE_CHANNEL, iE, 8, oU, 0, nA},
    {ZENTOR_IOCTL_ASIO_SETUP_BUFFER_SWITCH, iE, 20, oU, 0, nA},
    {ZENTOR_IOCTL_ASIO_RELEASE_BUFFER_SWITCH, iU, 0, oU, 0, nA},
    {ZENTOR_IOCTL_ASIO_ATTACH_BUFFER, iE, 24, oU, 0, nA},
    {ZENTOR_IOCTL_ASIO_DETACH_BUFFER, iE, 8, oU, 0, nA},
    {ZENTOR_IOCTL_ASIO_START, iU, 0, oU, 0, nA},
    {ZENTOR_IOCTL_ASIO_STOP, iU, 0, oU, 0, nA},
};
// clang-format on
static_assert(sizeof kRules / sizeof kRules[0] == 81);

// For an array code this is a single entry, the smallest length that passes.
ULONG GoodInput(const Rule& r) {
    return r.in == In::Unchecked ? 0 : r.inBytes;
}
// The default branch returns the exact length, the minimum or one entry, each of which is
// accepted. Arrays answered in place take the length of the input that is actually sent.
ULONG GoodOutput(const Rule& r, ULONG input) {
    switch (r.out) {
    case Out::Unchecked:
        return 0;
    case Out::SameAsInput:
        return input;
    default:
        return r.outBytes;
    }
}
// Lengths just beside the accepted ones: an exact 4 gives 3 and 5, a minimum of 32 gives 31, and
// entries of 8 give 0 and 9. With entries of one byte only 0 is wrong, since every other length is
// a multiple. An unchecked input has no bad length, so the caller's loop does not run.
std::vector<ULONG> BadInputs(const Rule& r) {
    switch (r.in) {
    case In::Exact:
        return {r.inBytes - 1, r.inBytes + 1};
    case In::AtLeast:
        return {r.inBytes - 1};
    case In::Multiple:
        return r.inBytes == 1 ? std::vector<ULONG>{0} : std::vector<ULONG>{0, r.inBytes + 1};
    default:
        return {};
    }
}
std::vector<ULONG> BadOutputs(const Rule& r, ULONG input) {
    switch (r.out) {
    case Out::Exact:
        return {r.outBytes - 1, r.outBytes + 1};
    case Out::AtLeast:
        return {r.outBytes - 1};
    case Out::Multiple:
        return r.outBytes == 1 ? std::vector<ULONG>{0} : std::vector<ULONG>{0, r.outBytes + 1};
    case Out::SameAsInput:
        // Both lengths differ from the input. For one entry of 8 bytes they are 16, which is a
        // whole number of entries but still not equal, and 7, which is neither. The test for 0
        // keeps the subtraction from wrapping around.
        return {input + r.inBytes, input == 0 ? 1 : input - 1};
    default:
        return {};
    }
}

class DispatcherTest : public ControlTest {
protected:
    void SetUp() override {
        // The base class installs the driver, which has to be there before a device is plugged in
        // and listed.
        ControlTest::SetUp();
        port_ = Plug(driver_test::ApplicationDevice());
        // With a single device plugged in, the first list entry is the one the tests bind to.
        deviceId_ = DeviceList().Devices[0].DeviceId;
    }
    unsigned port_ = 0;
    ULONGLONG deviceId_ = 0;
};

// One request with the output buffer filled with a marker: its status, the bytes returned
// and whether the output stayed as it was.
struct Outcome {
    DWORD error;
    DWORD bytes;
    bool outputUntouched;
};
Outcome Request(HANDLE h, DWORD code, ULONG input, ULONG output) {
    // Each buffer has one byte more than is announced, so the pointer is usable for any length and
    // a write just past the output's end also shows as a changed marker. The input is all zeros.
    std::vector<UCHAR> in(input + 1, 0), out(output + 1, 0xA5);
    // A length of 0 goes with a null pointer, as a program would send a request without that
    // buffer.
    const IoResult r =
        Ioctl(h, code, input ? in.data() : nullptr, input, output ? out.data() : nullptr, output);
    bool untouched = true;
    for (UCHAR b : out)
        untouched = untouched && b == 0xA5;
    return {r.error, r.bytes, untouched};
}

TEST_F(DispatcherTest, EveryCodeChecksItsLengthsAndBindingInOrder) {
    Run(u"checker.exe", [&] {
        // Two handles separate the causes of a refusal. The first meets every binding and role a
        // rule can ask for, so only its lengths can be wrong; the second meets none, so it shows
        // which check comes first.
        HANDLE ready = Open();   // bound to the device, ASIO client
        HANDLE unbound = Open(); // nothing registered
        EXPECT_EQ(Call(ready, ZENTOR_IOCTL_OPEN_DEVICE, &deviceId_, sizeof deviceId_), 0u);
        EXPECT_EQ(Register(ready, ZENTOR_CLIENT_ASIO), 0u);
        const DWORD badIn = ZENTOR_STATUS_INVALID_INBUFFER_SIZE;
        const DWORD noDevice = ZENTOR_STATUS_NO_DEVICE;
        for (const Rule& r : kRules) {
            SCOPED_TRACE(testing::Message() << ZentorIoctlName(r.code));
            // Used for refusals only: besides the status, each must return 0 bytes and leave the
            // marker in the output buffer.
            auto expect = [&](HANDLE h, ULONG input, ULONG output, DWORD status) {
                const Outcome o = Request(h, r.code, input, output);
                EXPECT_EQ(o.error, status) << "in " << input << " out " << output;
                EXPECT_EQ(o.bytes, 0u) << "in " << input << " out " << output;
                EXPECT_TRUE(o.outputUntouched) << "in " << input << " out " << output;
            };
            const bool device = r.needs == Needs::Device || r.needs == Needs::DeviceFirst ||
                                r.needs == Needs::DeviceAfterInput;
            // One length is spoiled at a time while the other stays acceptable, so the status can
            // be traced to a single cause.
            const ULONG input = GoodInput(r);
            for (ULONG bad : BadInputs(r)) {
                // In-place arrays keep the output equal to the input, or that fails first.
                const ULONG output = r.out == Out::SameAsInput ? bad : GoodOutput(r, input);
                expect(ready, bad, output, badIn);
                // Only codes that check the device before the lengths report the missing device
                // here. Those that check it after the input still complain about the input, as do
                // the ASIO codes.
                expect(unbound, bad, output, r.needs == Needs::DeviceFirst ? noDevice : badIn);
            }
            for (ULONG bad : BadOutputs(r, input)) {
                // An in-place array has a status of its own for unequal lengths. Otherwise the
                // rule's flag decides between the input and the output status.
                const DWORD status = r.out == Out::SameAsInput ? ZENTOR_STATUS_INVALID_BUFFER_SIZE
                                     : r.badOutputAsInput      ? badIn
                                                          : ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE;
                expect(ready, input, bad, status);
                // The output length is checked after the binding for both of these kinds. For the
                // mixer nodes, an input of 4 with an output of 5 gives the input-size status on
                // the bound handle and the missing device on the other.
                const bool bindingFirst =
                    r.needs == Needs::DeviceFirst || r.needs == Needs::DeviceAfterInput;
                expect(unbound, input, bad, bindingFirst ? noDevice : status);
            }
            // With both lengths right, the missing binding is the only thing left to refuse.
            if (device)
                expect(unbound, input, GoodOutput(r, input), noDevice);
            // The second handle has no ASIO registration either, and that is reported as a
            // rejection, not as a missing device.
            if (r.needs == Needs::Asio)
                expect(unbound, input, GoodOutput(r, input), ZENTOR_STATUS_REJECTED);
        }
        // In a Windows control code the function number sits above the two method bits, so adding
        // or subtracting 4 reaches the neighbouring function. The other two codes are put together
        // by hand from a device type and a function number. All go to the bound handle, so neither
        // binding nor role explains the refusal.
        for (DWORD unknown : {ZENTOR_IOCTL_GET_DRIVER_INFO - 4, ZENTOR_IOCTL_ASIO_STOP + 4,
                              (0x8089u << 16) | (0x801u << 2), (0x8088u << 16) | (0x800u << 2)})
            EXPECT_EQ(Request(ready, unknown, 0, 0).error, ZENTOR_STATUS_INVALID_IOCTL) << unknown;
        CloseHandle(unbound);
        CloseHandle(ready);
        return 0u;
    });
}

// The four driver-wide ASIO queries answer any connection; the streaming command is the
// server's alone.
TEST_F(DispatcherTest, QueriesAnswerAnyConnectionAndTheStreamingCommandOnlyTheServer) {
    Run(u"asker.exe", [&] {
        HANDLE h = Open();
        // Reaching their handlers: neither refused for the role nor for the lengths.
        for (const auto& [code, in, out] :
             {std::tuple<DWORD, ULONG, ULONG>{ZENTOR_IOCTL_ASIO_GET_RATE_INFO, 0, 52},
              {ZENTOR_IOCTL_ASIO_GET_CHANNEL_IDS, 0, 1544},
              {ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO, 8, 108},
              {ZENTOR_IOCTL_ASIO_GET_LATENCIES, 0, 8}}) {
            // The lengths are the accepted ones and the connection has no role. Other errors are
            // let through, because the point is only that the request gets past the dispatcher's
            // checks.
            const DWORD error = Request(h, code, in, out).error;
            for (DWORD refused : {ZENTOR_STATUS_REJECTED, ZENTOR_STATUS_INVALID_INBUFFER_SIZE,
                                  ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE})
                EXPECT_NE(error, refused) << ZentorIoctlName(code);
        }
        // One of the four is followed to its end: it succeeds without a role or a bound device and
        // fills the whole record.
        const Outcome ids = Request(h, ZENTOR_IOCTL_ASIO_GET_CHANNEL_IDS, 0, 1544);
        EXPECT_EQ(ids.error, 0u);
        EXPECT_EQ(ids.bytes, 1544u);
        ZENTOR_STREAMING_COMMAND command{};
        // The length is right, so the refusal comes from the missing server role.
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_STREAMING_COMMAND, &command, sizeof command),
                  ZENTOR_STATUS_NOT_ALLOWED);
        EXPECT_EQ(Register(h, ZENTOR_CLIENT_SERVER), 0u);
        // The same zeroed command is sent again after registering. It need not succeed; it only
        // must no longer be refused for the role.
        EXPECT_NE(Call(h, ZENTOR_IOCTL_STREAMING_COMMAND, &command, sizeof command),
                  ZENTOR_STATUS_NOT_ALLOWED);
        CloseHandle(h);
        return 0u;
    });
}

TEST_F(DispatcherTest, DriverInformationAndDeviceOptions) {
    Run(u"options.exe", [&] {
        HANDLE h = Open();
        ZENTOR_DRIVER_INFO info{};
        const IoResult r = Ioctl(h, ZENTOR_IOCTL_GET_DRIVER_INFO, nullptr, 0, &info, sizeof info);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, 24u);
        // Six ULONGs make up the 24 bytes, so the comparison covers the whole record.
        const ULONG expected[] = {2, 0, 1, 35, 16, 0};
        EXPECT_EQ(std::memcmp(&info, expected, sizeof expected), 0);
        ULONG mask = 0xFFFFFFFF;
        // The 4 bytes are the length this code accepts, so the error is the handler's answer and
        // not a length check.
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_TRACE_MASK, nullptr, 0, &mask, 4),
                  static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_TRACE_MASK, &mask, 4),
                  static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        // The options belong to a device, so the handle has to be bound before they can be read or
        // stored.
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &deviceId_, sizeof deviceId_), 0u);
        struct Option {
            DWORD set, get;
        };
        for (const Option& o :
             {Option{ZENTOR_IOCTL_SET_DEVICE_OPTION_A, ZENTOR_IOCTL_GET_DEVICE_OPTION_A},
              Option{ZENTOR_IOCTL_SET_DEVICE_OPTION_B, ZENTOR_IOCTL_GET_DEVICE_OPTION_B}}) {
            // The variable starts at 0xFF, so reading 0 shows that the driver really delivered the
            // byte.
            UCHAR value = 0xFF;
            EXPECT_EQ(Call(h, o.get, nullptr, 0, &value, 1), 0u);
            EXPECT_EQ(value, 0u) << "0 after the device is created";
            // The value 2 would come back as 1 if the driver kept a yes-or-no flag. The 0 between
            // two other values shows that an option can be cleared again, and 0xFF is what remains
            // stored at the end.
            for (UCHAR stored : {UCHAR{2}, UCHAR{0}, UCHAR{0xFF}}) {
                EXPECT_EQ(Call(h, o.set, &stored, 1), 0u);
                const IoResult read = Ioctl(h, o.get, nullptr, 0, &value, 1);
                EXPECT_EQ(read.bytes, 1u);
                EXPECT_EQ(value, stored) << "the byte as it was stored";
            }
        }
        CloseHandle(h);
        return 0u;
    });
    // The program has closed its handle and ended by now, so this shows that the option is kept by
    // the device and not by the connection.
    EXPECT_EQ(FunctionDevice(port_)->DeviceOption(0), 0xFFu);
}

// Vendor requests 0x10 and 0x11 move 1 to 32 bytes of the interface's scratch store; a
// shorter answer than asked is a length mismatch.
TEST_F(DispatcherTest, VendorRequestsMoveOneTo32Bytes) {
    Run(u"vendor.exe", [&] {
        HANDLE h = Open();
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &deviceId_, sizeof deviceId_), 0u);
        struct Case {
            USHORT index;
            ULONG length;
            DWORD status;
        };
        // The lengths 0 and 33 lie just outside the allowed range, and the largest ULONG guards
        // against arithmetic that wraps. The last case starts at 993, where only the 31 bytes up
        // to 1023 exist for the 32 that are asked.
        const Case cases[] = {
            {0, 0, ZENTOR_STATUS_INVALID_LENGTH},
            {0, 33, ZENTOR_STATUS_INVALID_LENGTH},
            {0, 0xFFFFFFFF, ZENTOR_STATUS_INVALID_LENGTH},
            {10, 1, 0},
            {100, 32, 0},
            {1024 - 31, 32, ZENTOR_STATUS_LENGTH_MISMATCH}, // the store ends after 31
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "index " << c.index << " length " << c.length);
            ZENTOR_VENDOR_REQUEST out{};
            out.Index = c.index;
            out.Length = c.length;
            // Each byte gets a value of its own, from 0x40 to 0x5F, so a shifted or shortened
            // transfer shows in the comparison.
            for (UCHAR i = 0; i < sizeof out.Data; ++i)
                out.Data[i] = static_cast<UCHAR>(0x40 + i);
            EXPECT_EQ(Call(h, ZENTOR_IOCTL_VENDOR_REQUEST_OUT, &out, sizeof out), c.status);
            // A fresh, zeroed record is used for reading back, so matching data can only have come
            // from the device and not from the record just written.
            ZENTOR_VENDOR_REQUEST in{};
            in.Index = c.index;
            in.Length = c.length;
            // One record serves as input and output: index and length go in, and the same record
            // returns with the data filled in.
            const IoResult r =
                Ioctl(h, ZENTOR_IOCTL_VENDOR_REQUEST_IN, &in, sizeof in, &in, sizeof in);
            EXPECT_EQ(r.error, c.status);
            // A successful answer is the full 76-byte record however few data bytes were asked
            // for; a refused one returns nothing.
            EXPECT_EQ(r.bytes, c.status == 0 ? 76u : 0u);
            if (c.status == 0) {
                EXPECT_EQ(std::memcmp(in.Data, out.Data, c.length), 0) << "read back";
                // For the 1-byte case this checks bytes 1 to 31, which must still be 0.
                for (ULONG i = c.length; i < sizeof in.Data; ++i)
                    EXPECT_EQ(in.Data[i], 0u) << "nothing past the length, byte " << i;
            }
        }
        // The short write moved what fitted; a 1-byte write left its neighbour alone.
        for (const auto& [index, value] : {std::pair<USHORT, UCHAR>{1023, 0x40 + 30}, {11, 0}}) {
            // These reads depend on the writes of the cases above. The write from 993 put its byte
            // 30 at 993 + 30 = 1023, so 0x40 + 30 = 0x5E is expected there even though that
            // request reported a mismatch. Index 11 lies right behind the single byte written at
            // 10 and must still be 0.
            ZENTOR_VENDOR_REQUEST in{};
            in.Index = index;
            in.Length = 1;
            EXPECT_EQ(Call(h, ZENTOR_IOCTL_VENDOR_REQUEST_IN, &in, sizeof in, &in, sizeof in), 0u);
            EXPECT_EQ(in.Data[0], value) << index;
        }
        CloseHandle(h);
        return 0u;
    });
}

} // namespace
} // namespace control_test
