// Commands on the interrupt pipes: registers, the codec behind SPI, I2C, GPIO, error
// responses, response timing and the command fault switches, driven by a scripted host.
#include <gtest/gtest.h>

#include <vector>

#include "scripted_host.h"

namespace peers::quintara::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const DeviceMessage& m) {
    return {m.bytes.begin(), m.bytes.begin() + static_cast<std::ptrdiff_t>(m.length)};
}

Bytes ErrorResponse(std::uint8_t seq, DeviceError e, std::uint8_t code) {
    return {1, 6, kCmdError, seq, static_cast<std::uint8_t>(e), code, 0, 0};
}

Bytes Answer(ScriptedHost& host) {
    auto r = host.Wait(200);
    return r ? ToBytes(r->message) : Bytes{};
}

TEST(Registers, WriteAnswersWithTheValueNowHeldAndReadLeavesItAlone) {
    struct Case {
        std::uint8_t reg;
        std::uint16_t write;
        std::uint16_t readsBack;
    };
    const Case cases[] = {
        {0, 0x0029, 0x0029},   {1, 0x0111, 0x0111}, {9, 0x0001, 0x0001},
        {127, 0xBEEF, 0xBEEF}, {7, 0x1234, 0x2A51}, // the FPGA id is read-only
    };
    DataPlaneOptions options;
    options.fpgaId = 0x2A51;
    ScriptedHost host(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg);
        const std::uint8_t seq = host.NextSequence();
        host.SendCommand(kCmdRegister, {c.reg, static_cast<std::uint8_t>(c.write >> 8),
                                        static_cast<std::uint8_t>(c.write)});
        EXPECT_EQ(Answer(host), (Bytes{1, 5, kCmdRegister, seq, c.reg,
                                       static_cast<std::uint8_t>(c.readsBack >> 8),
                                       static_cast<std::uint8_t>(c.readsBack)}));
        EXPECT_EQ(host.ReadRegister(c.reg), c.readsBack);
    }
    auto parts = host.Plane().Lock();
    EXPECT_EQ(parts->registers.WriteCount(127), 1u); // the reads wrote nothing
}

TEST(Registers, FpgaIdComesFromTheControlPlaneAndForcedBitsDefeatReadBack) {
    ScriptedHost host;
    host.Plane().SetFpgaId(0x0317);
    EXPECT_EQ(host.ReadRegister(7), 0x0317);
    host.Plane().Lock()->registers.ForceBits(0, 0x0001, 0x0000);
    const auto r = host.WriteRegister(0, 0x0009);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message.bytes[6], 0x08); // bit 0 stuck at 0
    EXPECT_EQ(host.ReadRegister(0), 0x0008);
}

// The codec frames the service writes before a start at 44100 Hz: {0x9E, register, value},
// 24 bits, parameters 5, 0, 1, clock divider 0.
TEST(Codec, SpiFramesProgramTheCodecInOrderAndAreLogged) {
    ScriptedHost host;
    const std::pair<std::uint8_t, std::uint8_t> writes[] = {
        {4, 0}, {5, 0}, {13, 0x78}, {33, 0x82}, {34, 0x80}, {35, 0}, {6, 2}, {3, 0}, {2, 0}};
    for (const auto& [reg, value] : writes) {
        const std::uint8_t seq = host.NextSequence();
        host.SendCommand(kCmdSpi, {0, 24, 5, 0, 1, 0, CodecModel::kChipWrite, reg, value});
        EXPECT_EQ(Answer(host), (Bytes{1, 5, kCmdSpi, seq, 0, 0, 0}));
    }
    // Reading register 33 back through the codec's read address.
    const std::uint8_t seq = host.NextSequence();
    host.SendCommand(kCmdSpi, {0, 24, 5, 0, 1, 0, CodecModel::kChipRead, 33, 0});
    EXPECT_EQ(Answer(host), (Bytes{1, 5, kCmdSpi, seq, 0, 0, 0x82}));

    auto parts = host.Plane().Lock();
    const auto& log = parts->spi.Codec().Writes();
    ASSERT_EQ(log.size(), std::size(writes));
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].reg, writes[i].first);
        EXPECT_EQ(log[i].value, writes[i].second);
        if (i > 0) {
            EXPECT_GT(log[i].time, log[i - 1].time);
        }
    }
    EXPECT_EQ(parts->spi.Codec().Register(13), 0x78);
    const SpiFrame& f = parts->spi.Log().front();
    EXPECT_EQ(f.bits, 24u);
    EXPECT_EQ(f.parameter1, 5);
    EXPECT_EQ(f.parameter2, 0);
    EXPECT_EQ(f.parameter3, 1);
    EXPECT_EQ(f.clockDivider, 0);
}

TEST(Codec, FramesForAnotherChipOrOfAnotherLengthLeaveTheCodecAlone) {
    ScriptedHost host;
    std::uint8_t seq = host.NextSequence();
    host.SendCommand(kCmdSpi, {0, 24, 5, 0, 1, 0, 0x9C, 2, 1});
    EXPECT_EQ(Answer(host), (Bytes{1, 5, kCmdSpi, seq, 0xFF, 0xFF, 0xFF})); // nobody answers
    seq = host.NextSequence();
    host.SendCommand(kCmdSpi, {0, 16, 5, 0, 1, 0, CodecModel::kChipWrite, 2});
    EXPECT_EQ(Answer(host), (Bytes{1, 4, kCmdSpi, seq, 0, 0}));
    auto parts = host.Plane().Lock();
    EXPECT_TRUE(parts->spi.Codec().Writes().empty());
    EXPECT_EQ(parts->spi.Log().size(), 2u);
}

TEST(Commands, MalformedArgumentsAreRefusedWithTheDeviceErrorNumber) {
    struct Case {
        const char* what;
        std::uint8_t code;
        Bytes args;
        DeviceError error;
    };
    const std::vector<Case> cases = {
        {"SPI of 0 bits", kCmdSpi, {0, 0, 5, 0, 1, 0}, DeviceError::BadParameter},
        {"SPI of 433 bits (55 bytes)", kCmdSpi, Bytes{1, 0xB1, 5, 0, 1, 0},
         DeviceError::BadParameter},
        {"SPI with fewer data bytes than bits",
         kCmdSpi,
         {0, 24, 5, 0, 1, 0, 0x9E, 2},
         DeviceError::BadLength},
        {"I2C at 200 kHz", kCmdI2c, {20, 0xA0, 0, 1}, DeviceError::BadParameter},
        {"I2C reading 57 bytes", kCmdI2c, {10, 0xA0, 0, 57}, DeviceError::BadParameter},
        {"I2C write count beyond the message",
         kCmdI2c,
         {10, 0xA0, 3, 0, 1},
         DeviceError::BadLength},
        {"I2C to an absent device", kCmdI2c, {10, 0x42, 1, 0, 0}, DeviceError::I2cAddressNak},
        {"I2C data refused", kCmdI2c, {40, 0xA2, 2, 0, 0x10, 0x55}, DeviceError::I2cDataNak},
        {"GPIO line 6", kCmdGpioWrite, {6, 1}, DeviceError::BadParameter},
        {"GPIO read of 5 bytes", kCmdGpioRead, {1}, DeviceError::BadLength},
        {"register command of 6 bytes", kCmdRegister, {0, 1}, DeviceError::BadLength},
        {"unknown command 0x33", 0x33, {1, 2}, DeviceError::UnknownCommand},
    };
    ScriptedHost host;
    {
        auto parts = host.Plane().Lock();
        parts->i2c.Attach(0x51, std::make_shared<I2cMemory>(true)); // write protected
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint8_t seq = host.SendCommand(c.code, c.args);
        EXPECT_EQ(Answer(host), ErrorResponse(seq, c.error, c.code));
    }
}

TEST(I2c, WritesAndReadsAnAddressedMemoryAndTakesBusTime) {
    ScriptedHost host;
    auto memory = std::make_shared<I2cMemory>();
    host.Plane().Lock()->i2c.Attach(0x50, memory);

    std::uint8_t seq = host.NextSequence();
    host.SendCommand(kCmdI2c, {40, 0xA0, 4, 0, 0x10, 1, 2, 3});
    EXPECT_EQ(Answer(host), (Bytes{1, 2, kCmdI2c, seq}));
    EXPECT_EQ(memory->At(0x11), 2);

    seq = host.NextSequence();
    host.SendCommand(kCmdI2c, {10, 0xA1, 1, 3, 0x10});
    EXPECT_EQ(Answer(host), (Bytes{1, 5, kCmdI2c, seq, 1, 2, 3}));

    // 56 bytes at 100 kHz: 58 bytes of 9 bits = 5.22 ms = 42 microframes, after the delay.
    std::vector<std::uint8_t> m{kMsgCommand, 62, kCmdI2c, host.NextSequence(), 10, 0xA0, 56, 0};
    m.resize(64, 0x77);
    const BusMicroframe sent = host.Now();
    host.Plane().MessageOut(m);
    const auto r = host.Wait(200);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time - sent, 2 + 42);

    auto parts = host.Plane().Lock();
    ASSERT_EQ(parts->i2c.Log().size(), 3u);
    EXPECT_EQ(parts->i2c.Log()[1].readCount, 3u);
    EXPECT_EQ(parts->i2c.Log()[2].speedKHz, 100u);
}

TEST(Gpio, LinesDriveTheirLatchAsOutputsAndReadTheOutsideAsInputs) {
    ScriptedHost host;
    host.Plane().Lock()->gpio.SetExternalLevel(2, true);
    struct Step {
        std::uint8_t code;
        std::uint8_t line;
        std::uint8_t arg;
        Bytes data; // response bytes after the sequence
    };
    const Step steps[] = {
        {kCmdGpioWrite, 1, 1, {}},    // latched while still an input
        {kCmdGpioRead, 1, 0, {1, 0}}, // an input reads the outside (low)
        {kCmdGpioMode, 1, 8, {}},     // output
        {kCmdGpioRead, 1, 0, {1, 1}}, // now drives its latch
        {kCmdGpioRead, 2, 0, {2, 1}}, // input pulled high outside
        {kCmdGpioMode, 2, 8, {}},     {kCmdGpioRead, 2, 0, {2, 0}}, // latch 0
    };
    for (const auto& s : steps) {
        const std::uint8_t seq = host.NextSequence();
        host.SendCommand(s.code, {s.line, s.arg});
        Bytes expect{1, static_cast<std::uint8_t>(2 + s.data.size()), s.code, seq};
        expect.insert(expect.end(), s.data.begin(), s.data.end());
        EXPECT_EQ(Answer(host), expect);
    }
    auto parts = host.Plane().Lock();
    const auto& log = parts->gpio.Log();
    ASSERT_EQ(log.size(), std::size(steps));
    EXPECT_EQ(log[2].op, GpioBlock::Op::Mode);
    EXPECT_EQ(log[2].value, 8);
    EXPECT_TRUE(parts->gpio.IsOutput(1));
    EXPECT_EQ(parts->gpio.Level(1), 1);
}

TEST(Commands, BadlyFramedTransfersGetNoAnswerAndAreCounted) {
    const std::vector<Bytes> transfers = {
        {1, 5, kCmdRegister, 0, 0x80, 0},    // n + 2 > transfer
        {1, 2, kCmdRegister, 0, 0x80, 0, 0}, // n + 2 < transfer
        {1},                                 // one byte
        {1, 1, kCmdRegister},                // no sequence
        Bytes(65, 1),                        // longer than 64
    };
    ScriptedHost host;
    for (const auto& t : transfers)
        host.SendRaw(t);
    EXPECT_FALSE(host.Wait(100));
    auto parts = host.Plane().Lock();
    EXPECT_EQ(parts->messages.Stats().malformedTransfers, transfers.size());
    EXPECT_EQ(parts->messages.Stats().commands, 0u);
}

TEST(Commands, AnswersComeAfterTheProcessingDelayInOrderWithEchoedSequences) {
    DataPlaneOptions options;
    options.messages.commandDelayMicroframes = 5;
    ScriptedHost host(options);
    const BusMicroframe t0 = host.Now();
    for (int i = 0; i < 3; ++i)
        host.SendCommand(kCmdGpioRead, {0, 0});
    EXPECT_FALSE(host.Poll()); // nothing before the delay
    std::vector<ReceivedMessage> got;
    while (got.size() < 3) {
        auto m = host.Wait(50);
        ASSERT_TRUE(m);
        got.push_back(*m);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].message.bytes[3], i);
        EXPECT_EQ(got[i].time - t0, 5 * (i + 1)); // worked off one after another
    }
    EXPECT_GE(host.ReadyCalls(), 3u);
}

TEST(Commands, SequenceNumbersAreEchoedAcrossTheWrap) {
    ScriptedHost host;
    for (std::uint8_t seq : {std::uint8_t{254}, std::uint8_t{255}, std::uint8_t{0}}) {
        host.SendRaw({1, 4, kCmdGpioMode, seq, 3, 8});
        EXPECT_EQ(Answer(host), (Bytes{1, 2, kCmdGpioMode, seq}));
    }
}

// Every command fault switch, against a GPIO read [1, 4, 0x21, seq, 1, 0] whose normal
// answer is [1, 4, 0x21, seq, 1, value].
TEST(CommandFaults, EachSwitchChangesTheAnswerAsItPromises) {
    struct Case {
        const char* what;
        CommandFault fault;
        BusMicroframe quietFor; // no answer at all within this time
        Bytes answer;           // then this one (empty: none ever)
    };
    const std::vector<Case> cases = {
        {"refuse with error 5",
         {CommandFaultKind::Refuse, 5},
         0,
         ErrorResponse(0, static_cast<DeviceError>(5), kCmdGpioRead)},
        {"answer after the host's 500 ms",
         {CommandFaultKind::Late, 4400},
         4300,
         Bytes{1, 4, kCmdGpioRead, 0, 1, 1}},
        {"never answer", {CommandFaultKind::NoAnswer}, 20000, Bytes{}},
        {"one byte short", {CommandFaultKind::WrongLength, -1}, 0, Bytes{1, 3, kCmdGpioRead, 0, 1}},
        {"one byte long",
         {CommandFaultKind::WrongLength, 1},
         0,
         Bytes{1, 5, kCmdGpioRead, 0, 1, 1, 0}},
        {"wrong sequence",
         {CommandFaultKind::WrongSequence, 1},
         0,
         Bytes{1, 4, kCmdGpioRead, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        {
            auto parts = host.Plane().Lock();
            parts->gpio.SetExternalLevel(1, true);
            parts->messages.ArmCommandFault(c.fault);
        }
        host.SendCommand(kCmdGpioRead, {1, 0});
        if (c.quietFor > 0) {
            EXPECT_TRUE(host.Collect(c.quietFor).empty());
        }
        EXPECT_EQ(Answer(host), c.answer);
        // The switch was for one command only.
        const std::uint8_t seq = host.NextSequence();
        host.SendCommand(kCmdGpioRead, {1, 0});
        EXPECT_EQ(Answer(host), (Bytes{1, 4, kCmdGpioRead, seq, 1, 1}));
    }
}

TEST(CommandFaults, AShortenedAnswerCanLoseEvenItsSequence) {
    ScriptedHost host;
    host.Plane().Lock()->messages.ArmCommandFault({CommandFaultKind::WrongLength, -2});
    host.SendCommand(kCmdGpioWrite, {0, 1});
    EXPECT_EQ(Answer(host), (Bytes{1, 0}));
}

TEST(CommandFaults, RefusedCommandsAreNotExecutedButUnansweredOnesAre) {
    ScriptedHost host;
    host.Plane().Lock()->messages.ArmCommandFault({CommandFaultKind::Refuse, 3});
    host.SendCommand(kCmdRegister, {2, 0x12, 0x34});
    host.Wait();
    host.Plane().Lock()->messages.ArmCommandFault({CommandFaultKind::NoAnswer});
    host.SendCommand(kCmdRegister, {3, 0x00, 0x01});
    EXPECT_FALSE(host.Wait(100));
    auto parts = host.Plane().Lock();
    EXPECT_EQ(parts->registers.Read(2), 0);
    EXPECT_EQ(parts->registers.Read(3), 1);
}

TEST(CommandFaults, ALateAnswerDoesNotHoldBackTheNextCommand) {
    ScriptedHost host;
    host.Plane().Lock()->messages.ArmCommandFault({CommandFaultKind::Late, 8800});
    const BusMicroframe t0 = host.Now();
    host.SendCommand(kCmdGpioRead, {0, 0});
    host.Advance(8000); // the host times out after 1000 ms and goes on
    host.SendCommand(kCmdGpioRead, {0, 0});
    auto first = host.Wait(10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message.bytes[3], 1);
    auto late = host.Wait(1000);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->message.bytes[3], 0);
    EXPECT_EQ(late->time - t0, 8802);
}

TEST(CommandFaults, CodeFilterAndCountSelectWhichCommandsAreHit) {
    ScriptedHost host;
    host.Plane().Lock()->messages.ArmCommandFault({CommandFaultKind::Refuse, 7, kCmdGpioWrite, 2});
    const std::uint8_t codes[] = {kCmdRegister, kCmdGpioWrite, kCmdGpioMode, kCmdGpioWrite,
                                  kCmdGpioWrite};
    const bool refused[] = {false, true, false, true, false};
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        SCOPED_TRACE(i);
        if (codes[i] == kCmdRegister)
            host.SendCommand(codes[i], {0x80, 0, 0});
        else
            host.SendCommand(codes[i], {1, 1});
        const Bytes a = Answer(host);
        ASSERT_GE(a.size(), 3u);
        EXPECT_EQ(a[2] == kCmdError, refused[i]);
    }
}

} // namespace
} // namespace peers::quintara::test
