// Register access and the register programming of each rate, compared with what the
// emulated interface holds afterwards.
#include "driver/boot/rate_summary.h"
#include "driver/tests/message_path_fixture.h"
#include "zentor_records.h"

namespace driver_test {
namespace {

namespace emu = peers::quintara;

constexpr ULONG I2S = ZENTOR_PORT_TYPE_I2S;
constexpr ULONG DSD = ZENTOR_PORT_TYPE_DSD;
constexpr ULONG SPDIF = ZENTOR_PORT_TYPE_SPDIF;

// One rate of a set-up: the port types slot by slot, and what the registers must hold.
struct RateCase {
    const char* name;
    ULONG rate;
    std::vector<ULONG> i2sIn, i2sOut, spdifIn, spdifOut;
    UCHAR mclk, bclk;
    ULONG settingsFlags;
    USHORT control, clocks, ports, spdif, dsd;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

void Fill(ZENTOR_HW_PORT_ENTRY* entries, const std::vector<ULONG>& types) {
    for (std::size_t i = 0; i < types.size(); ++i)
        entries[i].Type = types[i];
}

// A set-up block with this one rate, behind another rate's record.
ZENTOR_HW_SETUP_BLOCK BlockFor(const RateCase& c) {
    ZENTOR_HW_SETUP_BLOCK block{};
    block.Count = 2;
    block.Rates[0].Rate = c.rate == 44100 ? 48000 : 44100;
    block.Rates[0].I2sIn[0].Type = I2S;
    ZENTOR_HW_RATE_SETUP& r = block.Rates[1];
    r.Rate = c.rate;
    Fill(r.I2sIn, c.i2sIn);
    Fill(r.I2sOut, c.i2sOut);
    Fill(r.SpdifIn, c.spdifIn);
    Fill(r.SpdifOut, c.spdifOut);
    r.MclkClkinDiv = c.mclk;
    r.BclkMclkDiv = c.bclk;
    block.SettingsFlags = c.settingsFlags;
    return block;
}

class DeviceRegistersTest : public MessagePathTest {
protected:
    NTSTATUS Program(const RateSummary& summary) {
        return AsDriver([&] { return Function().ProgramRate(summary); });
    }
    std::uint32_t Writes(unsigned reg) { return Plane().Lock()->registers.WriteCount(reg); }
};

class RatePrograms : public DeviceRegistersTest, public testing::WithParamInterface<RateCase> {};

TEST_P(RatePrograms, SetTheClockFormatAndPortRegisters) {
    const RateCase& c = GetParam();
    const ZENTOR_HW_SETUP_BLOCK block = BlockFor(c);
    RateSummary summary;
    ASSERT_EQ(SummariseRate(block, c.rate, &summary), STATUS_SUCCESS);
    {
        auto plane = Plane().Lock();
        plane->registers.Write(0, 0xFFFF); // streaming on and everything else: all replaced
        plane->registers.Write(5, 0x1234);
        plane->registers.Write(9, 0);
    }
    ASSERT_EQ(Program(summary), STATUS_SUCCESS);
    EXPECT_EQ(DeviceRegister(0), c.control);
    EXPECT_EQ(DeviceRegister(1), c.clocks);
    EXPECT_EQ(DeviceRegister(2), c.ports);
    EXPECT_EQ(DeviceRegister(3), c.spdif);
    EXPECT_EQ(DeviceRegister(4), c.dsd);
    EXPECT_EQ(DeviceRegister(5), 0u);
    EXPECT_EQ(DeviceRegister(9), 1u);
    EXPECT_EQ(Function().Register0(), c.control) << "the shadow holds what was written";
}

// Masks: slots 0..n-1.
std::vector<ULONG> Slots(ULONG type, unsigned n) {
    return std::vector<ULONG>(n, type);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RatePrograms,
    testing::Values(
        // rate, I2S in/out, S/PDIF in/out, MCLK_CLKIN_DIV, BCLK_MCLK_DIV, flags;
        // registers 0, 1, 2, 3, 4.
        RateCase{"R44100",
                 44100,
                 Slots(I2S, 2),
                 Slots(I2S, 3),
                 {SPDIF},
                 {SPDIF},
                 2,
                 4,
                 0,
                 0x0000,
                 0x011,
                 0x0703,
                 0x3,
                 0x00},
        RateCase{"R48000",
                 48000,
                 Slots(I2S, 2),
                 Slots(I2S, 3),
                 {SPDIF},
                 {SPDIF},
                 2,
                 4,
                 0x80000001,
                 0x0002,
                 0x111,
                 0x0703,
                 0x3,
                 0x00},
        RateCase{"R88200",
                 88200,
                 Slots(I2S, 2),
                 Slots(I2S, 3),
                 {SPDIF},
                 {},
                 2,
                 2,
                 0x2,
                 0x0010,
                 0x010,
                 0x0703,
                 0x1,
                 0x00},
        // Eight inputs and an S/PDIF input at 13 frames per microframe: compact S/PDIF.
        RateCase{"R96000",
                 96000,
                 Slots(I2S, 8),
                 Slots(I2S, 2),
                 {SPDIF},
                 {},
                 1,
                 2,
                 0x3,
                 0x0032,
                 0x100,
                 0x03FF,
                 0x1,
                 0x00},
        // Eight input slots fill the register's input byte (more are refused when the rate
        // is summarised) and never land in the output byte.
        RateCase{"R176400",
                 176400,
                 Slots(I2S, 8),
                 Slots(I2S, 1),
                 {},
                 {},
                 1,
                 2,
                 0,
                 0x0000,
                 0x000,
                 0x01FF,
                 0x0,
                 0x00},
        RateCase{"R192000",
                 192000,
                 Slots(I2S, 8),
                 Slots(I2S, 8),
                 {SPDIF},
                 {SPDIF},
                 2,
                 4,
                 0,
                 0x0020,
                 0x111,
                 0xFFFF,
                 0x3,
                 0x00},
        // A second S/PDIF slot is not the register's: only port 0 is enabled there.
        RateCase{"R352800",
                 352800,
                 Slots(I2S, 2),
                 Slots(I2S, 2),
                 {0, SPDIF},
                 {0, SPDIF},
                 1,
                 1,
                 0,
                 0x0000,
                 0x007,
                 0x0303,
                 0x0,
                 0x00},
        RateCase{"R384000",
                 384000,
                 {I2S, 0, I2S},
                 {0, I2S},
                 {},
                 {},
                 4,
                 8,
                 0,
                 0x0000,
                 0x123,
                 0x0205,
                 0x0,
                 0x00},
        RateCase{"Dsd64",
                 ZENTOR_RATE_DSD64,
                 Slots(DSD, 3),
                 Slots(DSD, 3),
                 {},
                 {},
                 2,
                 4,
                 0,
                 0x0000,
                 0x011,
                 0x0707,
                 0x0,
                 0x07},
        // DSD in slots 0 and 7 both ways, the last slot the DSD register has.
        RateCase{"Dsd128",
                 ZENTOR_RATE_DSD128,
                 {DSD, I2S, 0, 0, 0, 0, 0, DSD},
                 {DSD, 0, 0, 0, 0, 0, 0, DSD},
                 {},
                 {},
                 2,
                 6,
                 0,
                 0x0000,
                 0x012,
                 0x8183,
                 0x0,
                 0x81}),
    [](const auto& info) { return std::string(info.param.name); });

struct MismatchCase {
    const char* name;
    unsigned reg;       // whose bits read back wrong
    std::uint16_t bits; // which, read back as 0
    // Registers the programming must not have reached.
    std::vector<unsigned> untouched;
};
void PrintTo(const MismatchCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadBackMismatches : public DeviceRegistersTest,
                           public testing::WithParamInterface<MismatchCase> {};

TEST_P(ReadBackMismatches, FailTheProgrammingThere) {
    const MismatchCase& c = GetParam();
    const RateCase rate{
        "R48000", 48000, Slots(I2S, 2), Slots(I2S, 3), {SPDIF}, {SPDIF}, 2, 4, 0x3, 0, 0, 0, 0, 0};
    const ZENTOR_HW_SETUP_BLOCK block = BlockFor(rate);
    RateSummary summary;
    ASSERT_EQ(SummariseRate(block, rate.rate, &summary), STATUS_SUCCESS);
    Plane().Lock()->registers.ForceBits(c.reg, c.bits, 0);
    std::vector<std::uint32_t> before;
    for (unsigned reg : c.untouched)
        before.push_back(Writes(reg));
    EXPECT_EQ(Program(summary), AsNtStatus(ZENTOR_STATUS_FAILED));
    for (std::size_t i = 0; i < c.untouched.size(); ++i)
        EXPECT_EQ(Writes(c.untouched[i]), before[i]) << "register " << c.untouched[i];
    EXPECT_EQ(Function().Register0(), c.reg == 1 ? 0x0000 : 0x0012)
        << "the shadow keeps the value meant";
}

INSTANTIATE_TEST_SUITE_P(Table, ReadBackMismatches,
                         testing::Values(MismatchCase{"Clocks", 1, 0x0100, {0, 5, 2, 4, 3, 9}},
                                         MismatchCase{"Control", 0, 0x0002, {5, 2, 4, 3, 9}},
                                         MismatchCase{"PortEnables", 2, 0x0002, {4, 3, 9}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RateSummaries, RefuseUnknownAndMissingRates) {
    ZENTOR_HW_SETUP_BLOCK block{};
    block.Count = 1;
    block.Rates[0].Rate = 48000;
    block.Rates[1].Rate = 96000; // beyond the count
    RateSummary summary;
    EXPECT_EQ(SummariseRate(block, 12345, &summary), AsNtStatus(ZENTOR_STATUS_INVALID_SAMPLE_RATE));
    EXPECT_EQ(SummariseRate(block, 96000, &summary), AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED));
    block.Count = 0xFFFFFFFF; // a count from outside never reads past the records
    EXPECT_EQ(SummariseRate(block, 44100, &summary), AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED));
    EXPECT_EQ(SummariseRate(block, 96000, &summary), STATUS_SUCCESS);
}

// The port registers enable 8 I2S slots per direction: a record that uses a slot beyond them
// is refused when its rate is summarised, so nothing is programmed or streamed with a layout
// the interface cannot see.
TEST(RateSummaries, RefuseI2sSlotsBeyondTheRegisters) {
    struct Case {
        ULONG inputs;
        ULONG outputs;
        NTSTATUS status;
    };
    const Case cases[] = {{8, 8, STATUS_SUCCESS},
                          {9, 2, AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED)},
                          {2, 9, AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED)},
                          {16, 16, AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputs << " in, " << c.outputs << " out");
        ZENTOR_HW_SETUP_BLOCK block{};
        block.Count = 1;
        block.Rates[0].Rate = 48000;
        for (ULONG i = 0; i < c.inputs; ++i)
            block.Rates[0].I2sIn[i].Type = ZENTOR_PORT_TYPE_I2S;
        for (ULONG i = 0; i < c.outputs; ++i)
            block.Rates[0].I2sOut[i].Type = ZENTOR_PORT_TYPE_I2S;
        RateSummary s;
        EXPECT_EQ(SummariseRate(block, 48000, &s), c.status);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(s.i2sInputMask, 0xFFu);
            EXPECT_EQ(s.i2sOutputMask, 0xFFu);
        } else {
            EXPECT_EQ(s.rateEntry, nullptr) << "nothing to stream with";
        }
    }
    // A single slot beyond the eighth is enough.
    ZENTOR_HW_SETUP_BLOCK block{};
    block.Count = 1;
    block.Rates[0].Rate = 48000;
    block.Rates[0].I2sIn[0].Type = ZENTOR_PORT_TYPE_I2S;
    block.Rates[0].I2sOut[8].Type = ZENTOR_PORT_TYPE_I2S;
    RateSummary s;
    EXPECT_EQ(SummariseRate(block, 48000, &s), AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED));
}

TEST(RateSummaries, CountPortsByKind) {
    ZENTOR_HW_SETUP_BLOCK block{};
    block.Count = 1;
    ZENTOR_HW_RATE_SETUP& r = block.Rates[0];
    r.Rate = ZENTOR_RATE_DSD64;
    Fill(r.I2sIn, {DSD, I2S, 0, SPDIF, I2S});
    Fill(r.I2sOut, {DSD, 0, DSD});
    Fill(r.SpdifIn, {SPDIF, 0, SPDIF});
    Fill(r.SpdifOut, {0, SPDIF, I2S});
    block.SettingsFlags = 0x80000002;
    r.MclkClkinDiv = 4;
    r.BclkMclkDiv = 6;
    RateSummary s;
    ASSERT_EQ(SummariseRate(block, ZENTOR_RATE_DSD64, &s), STATUS_SUCCESS);
    EXPECT_EQ(s.rateEntry, ZentorFindRate(ZENTOR_RATE_DSD64));
    EXPECT_EQ(s.setup, &block.Rates[0]);
    EXPECT_EQ(s.i2sInputs, 3u);
    EXPECT_EQ(s.i2sInputMask, 0x13u);
    EXPECT_EQ(s.i2sOutputs, 2u);
    EXPECT_EQ(s.i2sOutputMask, 0x5u);
    EXPECT_EQ(s.dsdMask, 0x5u);
    EXPECT_EQ(s.spdifInputs, 2u);
    EXPECT_EQ(s.spdifInputMask, 0x5u);
    EXPECT_EQ(s.spdifOutputs, 1u);
    EXPECT_EQ(s.spdifOutputMask, 0x2u);
    EXPECT_EQ(s.settingsFlags, 0x80000002u);
    EXPECT_EQ(s.mclkClkinDiv, 4);
    EXPECT_EQ(s.bclkMclkDiv, 6);
}

TEST_F(DeviceRegistersTest, AWriteWithReadBackChecksTheRegister) {
    EXPECT_EQ(AsDriver([&] { return Function().WriteRegister(0x80 | 12, 0xA5A5, true); }),
              STATUS_SUCCESS)
        << "bit 7 of the number is not a read";
    EXPECT_EQ(DeviceRegister(12), 0xA5A5);
    Plane().Lock()->registers.ForceBits(12, 0x8000, 0);
    EXPECT_EQ(AsDriver([&] { return Function().WriteRegister(12, 0x8001, true); }),
              AsNtStatus(ZENTOR_STATUS_FAILED));
    EXPECT_EQ(AsDriver([&] { return Function().WriteRegister(12, 0x8001, false); }),
              STATUS_SUCCESS);
}

} // namespace
} // namespace driver_test
