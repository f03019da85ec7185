// The device key's installation data on the real driver: "HwSetup" fixtures, seeded through
// the registry's .reg loading as the PnP manager applies a driver package, turned into the
// hardware set-up block the device keeps; and the board images under "BoardID".
#include <cstring>
#include <string>

#include "driver/control/tests/control_machine.h"
#include "driver/core/kernel_string.h"
#include "driver/core/status.h"
#include "driver/tests/driver_machine.h"

namespace driver_test {
namespace {

using Block = ZENTOR_HW_SETUP_BLOCK;

constexpr ZENTOR_HW_PORT_ENTRY kI2s = {ZENTOR_PORT_TYPE_I2S, 0};
constexpr ZENTOR_HW_PORT_ENTRY kPhono = {ZENTOR_PORT_TYPE_I2S, 0x80000000u};
constexpr ZENTOR_HW_PORT_ENTRY kDsd = {ZENTOR_PORT_TYPE_DSD, 0};
constexpr ZENTOR_HW_PORT_ENTRY kSpdif = {ZENTOR_PORT_TYPE_SPDIF, 0};
constexpr ZENTOR_HW_PORT_ENTRY kMidi = {ZENTOR_PORT_TYPE_MIDI, 0};

// The record starts as zeros, so a port slot not set afterwards is the empty entry {0, 0}. The
// byte-wise comparison in ExpectBlock depends on that.
ZENTOR_HW_RATE_SETUP Record(ULONG rate, UCHAR mclk, UCHAR bclk) {
    ZENTOR_HW_RATE_SETUP record{};
    record.Rate = rate;
    record.MclkClkinDiv = mclk;
    record.BclkMclkDiv = bclk;
    return record;
}

// What the installation's layouts give, written out rate by rate.
Block InstalledBlock() {
    Block block{};
    // Takes the record by value and returns the filled copy. The two switches follow the rate
    // table below: a third output up to 192000, S/PDIF in both directions up to 96000, neither at
    // 352800 and 384000.
    auto analog = [](ZENTOR_HW_RATE_SETUP r, bool thirdOutput, bool spdif) {
        r.I2sIn[0] = kPhono;
        r.I2sIn[1] = kI2s;
        r.I2sOut[0] = kI2s;
        r.I2sOut[1] = kI2s;
        if (thirdOutput)
            r.I2sOut[2] = kI2s;
        if (spdif) {
            r.SpdifIn[0] = kSpdif;
            r.SpdifOut[0] = kSpdif;
        }
        return r;
    };
    auto dsd = [](ZENTOR_HW_RATE_SETUP r) {
        for (int i = 0; i < 3; ++i)
            r.I2sIn[i] = r.I2sOut[i] = kDsd;
        return r;
    };
    // The product of the two dividers halves whenever the rate doubles: 44100 has 2 * 4 = 8, 88200
    // has 4, 176400 has 2 and 352800 has 1, so rate times product stays 352800 in that family. The
    // two DSD rates likewise give 2822400 * 8 = 5644800 * 4.
    const ZENTOR_HW_RATE_SETUP records[10] = {
        analog(Record(44100, 2, 4), true, true),
        analog(Record(48000, 2, 4), true, true),
        analog(Record(88200, 2, 2), true, true),
        analog(Record(96000, 2, 2), true, true),
        analog(Record(176400, 1, 2), true, false),
        analog(Record(192000, 1, 2), true, false),
        analog(Record(352800, 1, 1), false, false),
        analog(Record(384000, 1, 1), false, false),
        dsd(Record(2822400, 2, 4)),
        dsd(Record(5644800, 2, 2)),
    };
    block.Count = 10;
    std::memcpy(block.Rates, records, sizeof records);
    block.SettingsFlags = 0x80000000u;
    block.MidiIn[0] = kMidi;
    block.MidiOut[0] = kMidi;
    return block;
}

// A fixture in place of the installation's "HwSetup".
const char kFixture[] = R"(
[-HKR\HwSetup]
[HKR\HwSetup\48000]
"SetupId"="Layout"
"MCLK_CLKIN_DIV"=dword:00000003
"BCLK_MCLK_DIV"=dword:00000008
[HKR\HwSetup\88200]
"SetupId"="NoSuchLayout"
"MCLK_CLKIN_DIV"=dword:00000004
[HKR\HwSetup\96000]
"SetupId"=""
[HKR\HwSetup\176400]
"SetupId"="Layout"
[HKR\HwSetup\192000]
"SetupId"="NoSuchLayout"
[HKR\HwSetup\384000]
"MCLK_CLKIN_DIV"=dword:00000001
[HKR\HwSetup\Layout\I2S_I0]
"Type"=dword:00000001
"Flags"=dword:80000000
[HKR\HwSetup\Layout\I2S_I3]
"Type"=dword:00000005
"Flags"=dword:00000007
[HKR\HwSetup\Layout\I2S_I4]
"Type"=dword:00000002
[HKR\HwSetup\Layout\I2S_O4]
"Type"=dword:00000002
"Flags"=dword:00000001
[HKR\HwSetup\Layout\I2S_I15]
"Type"=dword:00000001
[HKR\HwSetup\Layout\I2S_O5]
"Flags"=dword:00000001
[HKR\HwSetup\Layout\SPDIF_I0]
"Type"=dword:0000000a
"Flags"=dword:00000002
[HKR\HwSetup\Layout\SPDIF_I1]
"Type"=dword:0000000a
[HKR\HwSetup\MIDI_I1]
"Type"=dword:00000014
"Flags"=dword:00000003
[HKR\HwSetup\MIDI_I2]
"Type"=dword:00000014
[HKR\HwSetup\MIDI_O0]
"Type"=dword:00000001
)";

// What the fixture must give: 48000 with the default MCLK_CLKIN_DIV (3 is not a divider) and
// the stored BCLK_MCLK_DIV; 88200 and 192000 name a missing layout and 96000 an empty one, so
// they count for nothing (176400 takes 88200's place); 384000 has no SetupId. At 176400 only
// the I2S entries 0 to 3 are read and no S/PDIF entry; at 48000 sixteen I2S entries and one
// S/PDIF entry. "Type" 5 is no port type; "Type" 2 without "Flags" is {2, 0}; a port without
// "Type" is empty.
Block FixtureBlock() {
    // Starting from zeros matters as much as the entries set here: the records from index 2 on,
    // SettingsFlags and the unused ports must all read back as zero.
    Block block{};
    block.Count = 2;
    ZENTOR_HW_RATE_SETUP& r48 = block.Rates[0];
    r48 = Record(48000, 2, 8);
    r48.I2sIn[0] = kPhono;
    r48.I2sIn[4] = kDsd;
    r48.I2sOut[4] = {ZENTOR_PORT_TYPE_DSD, 1};
    r48.I2sIn[15] = kI2s;
    r48.SpdifIn[0] = {ZENTOR_PORT_TYPE_SPDIF, 2};
    ZENTOR_HW_RATE_SETUP& r176 = block.Rates[1];
    // The fixture gives 176400 no dividers, so 1 and 2 are the defaults, the same as in the
    // installed record for this rate. Of the shared layout just I2S_I0 remains: I2S_I3 has an
    // unknown type, and the entries at 4 and above are not read at this rate.
    r176 = Record(176400, 1, 2);
    r176.I2sIn[0] = kPhono;
    block.MidiIn[1] = {ZENTOR_PORT_TYPE_MIDI, 3};
    block.MidiOut[0] = kI2s; // stored as it is
    return block;
}

// Builds on the control-device test for its user-mode calls. A test passes registry text to
// InstallAndPlug, which has the device read it at start, and then compares the block fetched
// through the IOCTL with one written out by hand.
class HwSetupTest : public control_test::ControlTest {
protected:
    // Each test installs the driver its own way.
    void SetUp() override { DriverMachineTest::SetUp(); }
    // The block as a program reads it through the control device, bound to the device.
    Block DeviceBlock(unsigned port) {
        Block block;
        // Filled with a pattern first, so that a byte the driver fails to write differs from the
        // zeros expected in unused places.
        std::memset(&block, 0xCC, sizeof block);
        UsbFunctionDevice* device = FunctionDevice(port);
        // ASSERT needs a void function, so a missing device is reported here and the patterned
        // block returned, which then fails the comparison too.
        EXPECT_NE(device, nullptr);
        if (device == nullptr)
            return block;
        const ULONGLONG id = device->DeviceId();
        EXPECT_EQ(Run(u"setup.exe",
                      [&] {
                          HANDLE h = control_test::Open();
                          // Unbound, the device's block is refused.
                          EXPECT_EQ(control_test::Call(h, ZENTOR_IOCTL_GET_HW_SETUP, nullptr, 0,
                                                       &block, sizeof block),
                                    DWORD(ZENTOR_STATUS_NO_DEVICE));
                          EXPECT_EQ(control_test::Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id),
                                    0u);
                          const control_test::IoResult r = control_test::Ioctl(
                              h, ZENTOR_IOCTL_GET_HW_SETUP, nullptr, 0, &block, sizeof block);
                          EXPECT_EQ(r.error, 0u);
                          EXPECT_EQ(r.bytes, sizeof block);
                          CloseHandle(h);
                          return 0u;
                      }),
                  0u);
        return block;
    }
    void ExpectBlock(const Block& got, const Block& expected) {
        EXPECT_EQ(got.Count, expected.Count);
        // All ten records are compared, also those beyond Count, and one by one so that a failure
        // names its rate; the last comparison then covers the whole block.
        for (ULONG i = 0; i < 10; ++i)
            EXPECT_EQ(std::memcmp(&got.Rates[i], &expected.Rates[i], sizeof got.Rates[i]), 0)
                << "rate record " << i << " (" << ULONG{got.Rates[i].Rate} << " Hz)";
        EXPECT_EQ(got.SettingsFlags, expected.SettingsFlags);
        EXPECT_EQ(std::memcmp(got.MidiIn, expected.MidiIn, sizeof got.MidiIn), 0);
        EXPECT_EQ(std::memcmp(got.MidiOut, expected.MidiOut, sizeof got.MidiOut), 0);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "every byte of the block";
    }
    unsigned InstallAndPlug(const std::string& deviceKeyText) {
        InstallSettings settings;
        settings.extraDeviceKeyText = deviceKeyText;
        // The text has to be in the installation before the plug, as the device key is filled and
        // read while the device is being installed and started.
        InstallDriver(settings);
        return Plug(ApplicationDevice());
    }
};

TEST_F(HwSetupTest, InstallationDefaultsGiveEveryRate) {
    const unsigned port = InstallAndPlug("");
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    ExpectBlock(DeviceBlock(port), InstalledBlock());
}

TEST_F(HwSetupTest, FixtureGivesItsRecordsAndZerosBeyondTheCount) {
    const unsigned port = InstallAndPlug(kFixture);
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    ExpectBlock(DeviceBlock(port), FixtureBlock());
}

TEST_F(HwSetupTest, DeviceWithoutHwSetupStartsAndOffersNoRate) {
    const unsigned port = InstallAndPlug("\n[-HKR\\HwSetup]\n");
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    // Without the key even the defaults give nothing: count, flags and MIDI entries are all zero,
    // and yet the device starts.
    ExpectBlock(DeviceBlock(port), Block{});
    Driver()->LockMutex();
    ZENTOR_SAMPLE_RATES rates{};
    Driver()->GetSampleRates(&rates);
    EXPECT_EQ(Driver()->SetSampleRate(44100), AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED));
    Driver()->UnlockMutex();
    EXPECT_EQ(rates.Count, 1u) << "only the current rate";
    EXPECT_EQ(rates.Rates[0], 48000u);
}

// A 48 kHz layout with nine I2S inputs, one slot more than the port registers enable, is
// never streamed: prepare and start leave the interface at alternate setting 0 with no port
// enabled, and the device opens no stream.
TEST_F(HwSetupTest, ALayoutBeyondThePortRegistersIsNeverStreamed) {
    // The 48000 key is pointed at a layout of its own, with inputs I2S_I0 to I2S_I8 and one
    // output, so the number of inputs is what rules it out.
    std::string text = "[HKR\\HwSetup\\48000]\n\"SetupId\"=\"Nine\"\n";
    for (int i = 0; i < 9; ++i)
        text += "[HKR\\HwSetup\\Nine\\I2S_I" + std::to_string(i) + "]\n\"Type\"=dword:00000001\n";
    text += "[HKR\\HwSetup\\Nine\\I2S_O0]\n\"Type\"=dword:00000001\n";
    const unsigned port = InstallAndPlug(text);
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    UsbFunctionDevice* device = FunctionDevice(port);
    KernelDriver* driver = Driver();
    driver->LockMutex();
    EXPECT_EQ(driver->CurrentRate(), 48000u);
    // Both calls succeed although nothing will stream: the caller gets no error, and
    // StreamsPrepared and StreamsOpen are what tell the difference. EXPECT is used while the mutex
    // is held, since a returning ASSERT would skip the unlock.
    EXPECT_EQ(driver->Prepare(0), STATUS_SUCCESS);
    EXPECT_EQ(driver->Start(), STATUS_SUCCESS);
    EXPECT_FALSE(device->StreamsPrepared());
    EXPECT_FALSE(device->StreamsOpen());
    driver->Stop();
    driver->Unprepare(0);
    driver->UnlockMutex();
    auto parts = Device(port).Plane().Lock();
    EXPECT_EQ(parts->alternateSetting, 0);
    EXPECT_EQ(parts->registers.Read(peers::quintara::reg::kPortEnables), 0);
}

// Eight I2S inputs and an S/PDIF input: at 96 kHz (13 frames a microframe) the S/PDIF input
// takes the compact layout, one pair a block, at 88.2 kHz (12) the full one with two. Control
// register bit 5 and the driver's IN layout agree with what the interface derives from it.
TEST_F(HwSetupTest, TheSpdifInputLayoutIsTheOneTheInterfaceDerives) {
    std::string text;
    for (const char* rate : {"96000", "88200"})
        text += std::string("[HKR\\HwSetup\\") + rate + "]\n\"SetupId\"=\"EightSpdif\"\n";
    for (int i = 0; i < 8; ++i)
        text +=
            "[HKR\\HwSetup\\EightSpdif\\I2S_I" + std::to_string(i) + "]\n\"Type\"=dword:00000001\n";
    text += "[HKR\\HwSetup\\EightSpdif\\I2S_O0]\n\"Type\"=dword:00000001\n";
    text += "[HKR\\HwSetup\\EightSpdif\\SPDIF_I0]\n\"Type\"=dword:0000000a\n";
    const unsigned port = InstallAndPlug(text);
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    UsbFunctionDevice* device = FunctionDevice(port);
    KernelDriver* driver = Driver();
    struct Case {
        ULONG rate;
        bool compact;
        ULONG blockQuadlets;
    };
    // Eight stereo I2S inputs take 16 quadlets a block. The compact layout adds one S/PDIF pair,
    // 16 + 2 = 18, and the full one two, 16 + 4 = 20. The frame counts come from 8000 microframes
    // a second: 96000 / 8000 = 12 and 88200 / 8000 = 11.025, whose whole parts plus one are 13 and
    // 12.
    for (const Case& c : {Case{96000, true, 18}, Case{88200, false, 20}}) {
        SCOPED_TRACE(c.rate);
        driver->LockMutex();
        EXPECT_EQ(driver->SetSampleRate(c.rate), STATUS_SUCCESS);
        EXPECT_EQ(driver->Prepare(0), STATUS_SUCCESS);
        EXPECT_EQ(driver->Start(), STATUS_SUCCESS);
        const ULONG driverBlock = device->IsoIn().BlockQuadlets();
        driver->UnlockMutex();
        {
            auto parts = Device(port).Plane().Lock();
            const auto& format = parts->audio.Format();
            EXPECT_EQ(format.rate, c.rate);
            EXPECT_EQ(format.compactSpdifIn, c.compact);
            EXPECT_EQ((parts->registers.Read(peers::quintara::reg::kControl) & 0x20) != 0,
                      c.compact)
                << "control register bit 5";
            EXPECT_EQ(format.inBlockQuadlets, c.blockQuadlets);
        }
        EXPECT_EQ(driverBlock, c.blockQuadlets);
        driver->LockMutex();
        // Each round is stopped and unprepared, so the next SetSampleRate finds no stream running.
        driver->Stop();
        driver->Unprepare(0);
        driver->UnlockMutex();
    }
}

TEST_F(HwSetupTest, DsdSlotInOneDirectionOnlyFailsTheBoot) {
    // The text replaces the type of one output in the installed DSD layout: output 2 becomes I2S
    // while input 2 stays DSD. The start must fail and the device stay out of the list.
    const unsigned port = InstallAndPlug(R"(
[HKR\HwSetup\Dsd3x3\I2S_O2]
"Type"=dword:00000001
)");
    EXPECT_NE(StateOf(port), DeviceState::Started);
    EXPECT_EQ(DeviceList().Count, 0u);
}

// One lookup: the board number, the two value names to read and what must come back. path and crc
// are compared for successful cases alone.
struct BoardCase {
    const char* name;
    ULONG board;
    const char16_t* nameValue;
    const char16_t* crcValue;
    NTSTATUS status;
    std::u16string path;
    ULONG crc;
};
void PrintTo(const BoardCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardImages : public HwSetupTest, public testing::WithParamInterface<BoardCase> {};

// The key name is the board number as eight hexadecimal digits. The unpadded 1A2B key is a decoy
// that would give unpadded.hex if it were used, and 0000001A shows the padding of a short number.
const char kBoards[] = R"(
[HKR\BoardID\00001A2B]
"AppImage"="app_1a2b.hex"
"AppImageCRC"=dword:12345678
"FpgaImage"="fpga_1a2b.bit"
"L2BlImageCRC"=dword:00000001
"LongImage"="abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij.hex"
[HKR\BoardID\1A2B]
"AppImage"="unpadded.hex"
[HKR\BoardID\0000001A]
"AppImage"="app_1a.hex"
)";

TEST_P(BoardImages, AreFoundUnderTheBoardsHexadecimalName) {
    const BoardCase& c = GetParam();
    const unsigned port = InstallAndPlug(kBoards);
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    UsbFunctionDevice* device = FunctionDevice(port);
    KernelString path;
    // Starts as all ones, so an expected 0 for an image without a CRC value shows that the call
    // wrote it.
    ULONG crc = 0xFFFFFFFF;
    Driver()->LockMutex();
    const NTSTATUS status = device->ReadBoardImage(c.nameValue, c.crcValue, c.board, &path, &crc);
    Driver()->UnlockMutex();
    EXPECT_EQ(status, c.status);
    if (c.status == STATUS_SUCCESS) {
        ASSERT_NE(path.Buffer(), nullptr);
        EXPECT_EQ(std::u16string(path.Buffer()), c.path);
        // The size counts bytes with the terminator: app_1a.hex gives a path of 39 characters, so
        // (39 + 1) * 2 = 80.
        EXPECT_EQ(path.Size(), (c.path.size() + 1) * sizeof(WCHAR)) << "exactly the path";
        EXPECT_EQ(crc, c.crc);
    }
}

// NoCrcValue succeeds with 0, as the checksum is optional, while NoName has a checksum but no file
// name and fails. UnknownBoard differs from an existing key in the last digit, and NameTooLong
// must end in an error, not a shortened path.
INSTANTIATE_TEST_SUITE_P(
    Boards, BoardImages,
    testing::Values(BoardCase{"Application", 0x1A2B, u"AppImage", u"AppImageCRC", STATUS_SUCCESS,
                              u"\\SystemRoot\\system32\\drivers\\app_1a2b.hex", 0x12345678},
                    BoardCase{"NoCrcValue", 0x1A2B, u"FpgaImage", u"FpgaImageCRC", STATUS_SUCCESS,
                              u"\\SystemRoot\\system32\\drivers\\fpga_1a2b.bit", 0},
                    BoardCase{"OtherBoard", 0x1A, u"AppImage", u"AppImageCRC", STATUS_SUCCESS,
                              u"\\SystemRoot\\system32\\drivers\\app_1a.hex", 0},
                    BoardCase{"NoName", 0x1A2B, u"L2BlImage", u"L2BlImageCRC",
                              STATUS_OBJECT_NAME_NOT_FOUND, u"", 0},
                    BoardCase{"NameTooLong", 0x1A2B, u"LongImage", u"LongImageCRC",
                              STATUS_BUFFER_TOO_SMALL, u"", 0},
                    BoardCase{"UnknownBoard", 0x1A2C, u"AppImage", u"AppImageCRC",
                              STATUS_OBJECT_NAME_NOT_FOUND, u"", 0}),
    [](const testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace driver_test
