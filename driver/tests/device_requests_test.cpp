// Register, SPI, I2C and GPIO requests from programs of the machine, through the control
// device, against the emulated interface: what reaches the device, what comes back, the
// checks on the records, the device's time-outs and refusals, and the pended requests.
#include <algorithm>
#include <cstring>

#include "driver/control/tests/control_machine.h"
#include "driver/core/status.h"
#include "peers/quintara/data_plane.h"
#include "peers/quintara/device_message.h"

namespace driver_test {
namespace {

using control_test::Ioctl;
using control_test::IoResult;
using peers::quintara::CommandFault;
using peers::quintara::CommandFaultKind;
namespace emu = peers::quintara;

class DeviceRequestsTest : public control_test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        port_ = Plug(ApplicationDevice());
        ASSERT_EQ(DeviceList().Count, 1u);
        deviceId_ = DeviceList().Devices[0].DeviceId;
    }

    peers::quintara::DataPlane& Plane() { return Device(port_).Plane(); }
    void Arm(const CommandFault& fault) { Plane().Lock()->messages.ArmCommandFault(fault); }
    std::uint32_t CommandsSeen() { return Plane().Lock()->messages.Stats().commands; }

    // A handle of a program bound to the device (overlapped when asked).
    HANDLE OpenBound(bool overlapped = false) {
        HANDLE h =
            CreateFileW(control_test::kControlPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                        nullptr, OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        const ULONGLONG id = deviceId_;
        EXPECT_EQ(control_test::Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id), 0u);
        return h;
    }
    // Runs `body` in a program with a bound handle.
    void InProgram(const std::function<void(HANDLE)>& body) {
        EXPECT_EQ(Run(u"requests.exe",
                      [&] {
                          HANDLE h = OpenBound();
                          body(h);
                          CloseHandle(h);
                          return 0u;
                      }),
                  0u);
    }

    unsigned port_ = 0;
    ULONGLONG deviceId_ = 0;
};

template <class T>
IoResult Request(HANDLE h, DWORD code, T* record, DWORD outputLength) {
    return Ioctl(h, code, record, sizeof *record, outputLength != 0 ? record : nullptr,
                 outputLength);
}

ZENTOR_SPI_TRANSFER CodecFrame(std::initializer_list<UCHAR> bytes) {
    ZENTOR_SPI_TRANSFER spi{};
    spi.Parameter1 = 5;
    spi.Parameter3 = 1;
    spi.BitCount = 24;
    std::copy(bytes.begin(), bytes.end(), spi.DataOut);
    return spi;
}

TEST_F(DeviceRequestsTest, RegistersAreReadAndWritten) {
    Plane().Lock()->registers.Write(40, 0xC0DE);
    InProgram([](HANDLE h) {
        ZENTOR_REGISTER_ACCESS access{};
        access.Register = 40;
        access.Value = 0xFFFFFFFF;
        IoResult r = Request(h, ZENTOR_IOCTL_READ_REGISTER, &access, sizeof access);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, 8u);
        EXPECT_EQ(access.Value, 0xC0DEu) << "zero-extended";
        access.Register = 0x85; // bit 7 is not part of the number
        access.Value = 0x1234ABCD;
        r = Request(h, ZENTOR_IOCTL_WRITE_REGISTER, &access, 0);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, 0u);
    });
    EXPECT_EQ(Plane().Lock()->registers.Read(5), 0xABCD);
}

TEST_F(DeviceRequestsTest, SpiFramesReachTheBusAndBringBackTheDataIn) {
    InProgram([](HANDLE h) {
        ZENTOR_SPI_TRANSFER write = CodecFrame({0x9E, 0x04, 0x5A});
        IoResult r = Request(h, ZENTOR_IOCTL_SPI_TRANSFER, &write, sizeof write);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, sizeof write);
        ZENTOR_SPI_TRANSFER read = CodecFrame({0x9F, 0x04, 0x00});
        std::memset(read.DataIn, 0xEE, sizeof read.DataIn);
        r = Request(h, ZENTOR_IOCTL_SPI_TRANSFER, &read, sizeof read);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(read.DataIn[2], 0x5A) << "the codec's register, read back";
        EXPECT_EQ(read.DataIn[3], 0xEE) << "bytes beyond the transfer stay as sent";
    });
    auto plane = Plane().Lock();
    EXPECT_EQ(plane->spi.Codec().Register(0x04), 0x5A);
    ASSERT_EQ(plane->spi.Log().size(), 2u);
    const emu::SpiFrame& frame = plane->spi.Log()[0];
    EXPECT_EQ(frame.bits, 24u);
    EXPECT_EQ(frame.parameter1, 5);
    EXPECT_EQ(frame.parameter2, 0);
    EXPECT_EQ(frame.parameter3, 1);
    EXPECT_EQ(frame.clockDivider, 0);
    EXPECT_EQ(frame.out, (std::vector<std::uint8_t>{0x9E, 0x04, 0x5A}));
}

TEST_F(DeviceRequestsTest, I2cTransfersWriteThenRead) {
    auto memory = std::make_shared<emu::I2cMemory>();
    Plane().Lock()->i2c.Attach(0x50, memory);
    InProgram([](HANDLE h) {
        ZENTOR_I2C_TRANSFER t{};
        t.SpeedKHz = 400;
        t.Address = 0xA0;
        t.WriteCount = 4;
        const UCHAR data[] = {0x10, 1, 2, 3};
        std::memcpy(t.Data, data, sizeof data);
        IoResult r = Request(h, ZENTOR_IOCTL_I2C_TRANSFER, &t, sizeof t);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, sizeof t);
        t.WriteCount = 1;
        t.ReadCount = 3;
        std::memset(t.Data + 1, 0, sizeof t.Data - 1);
        r = Request(h, ZENTOR_IOCTL_I2C_TRANSFER, &t, sizeof t);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ((std::vector<UCHAR>{t.Data, t.Data + 3}), (std::vector<UCHAR>{1, 2, 3}));
        t.Address = 0xA2; // nobody there: the device's error 4 reaches the caller unchanged
        r = Request(h, ZENTOR_IOCTL_I2C_TRANSFER, &t, sizeof t);
        EXPECT_EQ(r.error, 0xE1000004u);
        EXPECT_EQ(r.bytes, 0u);
    });
    EXPECT_EQ(memory->At(0x12), 3);
    auto plane = Plane().Lock();
    ASSERT_GE(plane->i2c.Log().size(), 1u);
    EXPECT_EQ(plane->i2c.Log()[0].speedKHz, 400u);
}

TEST_F(DeviceRequestsTest, GpioLinesAreSetAndRead) {
    Plane().Lock()->gpio.SetExternalLevel(3, true);
    InProgram([](HANDLE h) {
        ZENTOR_GPIO_REQUEST g{2, emu::GpioBlock::kModeOutput};
        IoResult r = Request(h, ZENTOR_IOCTL_SET_GPIO_MODE, &g, 0);
        EXPECT_EQ(r.error, 0u);
        g = {2, 1};
        r = Request(h, ZENTOR_IOCTL_SET_GPIO, &g, 0);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, 0u);
        for (ULONG line : {2u, 3u}) {
            g = {line, 0xFFFFFFFF};
            r = Request(h, ZENTOR_IOCTL_GET_GPIO, &g, sizeof g);
            EXPECT_EQ(r.error, 0u);
            EXPECT_EQ(r.bytes, 8u);
            EXPECT_EQ(g.Line, line);
            EXPECT_EQ(g.Value, 1u) << "line " << line;
        }
        g = {9, 0}; // no such line: refused by the device
        r = Request(h, ZENTOR_IOCTL_GET_GPIO, &g, sizeof g);
        EXPECT_EQ(r.error, 0xE1000003u);
    });
    auto plane = Plane().Lock();
    EXPECT_TRUE(plane->gpio.IsOutput(2));
    EXPECT_EQ(plane->gpio.Latch(2), 1);
}

// Records the driver refuses before anything is sent.
struct RefusalCase {
    const char* name;
    DWORD code;
    std::function<void(void* record)> fill;
    DWORD error; // 0: accepted
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusals : public DeviceRequestsTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, LeaveTheDeviceAlone) {
    const RefusalCase& c = GetParam();
    Plane().Lock()->i2c.Attach(0x50, std::make_shared<emu::I2cMemory>());
    const std::uint32_t before = CommandsSeen();
    InProgram([&](HANDLE h) {
        UCHAR record[152] = {};
        c.fill(record);
        const DWORD length = c.code == ZENTOR_IOCTL_SPI_TRANSFER ? 152 : 84;
        std::vector<UCHAR> sent(record, record + length);
        const IoResult r = Ioctl(h, c.code, record, length, record, length);
        EXPECT_EQ(r.error, c.error);
        if (c.error != 0) {
            EXPECT_EQ(r.bytes, 0u);
            EXPECT_EQ(std::vector<UCHAR>(record, record + length), sent) << "no output";
        }
    });
    EXPECT_EQ(CommandsSeen(), before + (c.error == 0 ? 1 : 0));
}

void Spi(void* record, ULONG bits) {
    auto* spi = static_cast<ZENTOR_SPI_TRANSFER*>(record);
    spi->Parameter1 = 9;
    spi->BitCount = bits;
}
void I2c(void* record, ULONG speed, ULONG address, ULONG write, ULONG read) {
    auto* t = static_cast<ZENTOR_I2C_TRANSFER*>(record);
    *t = {speed, address, write, read, 0, {}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    testing::Values(
        RefusalCase{"Spi432Bits", ZENTOR_IOCTL_SPI_TRANSFER, [](void* r) { Spi(r, 432); }, 0},
        RefusalCase{"Spi433Bits", ZENTOR_IOCTL_SPI_TRANSFER, [](void* r) { Spi(r, 433); },
                    ZENTOR_STATUS_INVALID_LENGTH},
        RefusalCase{"Spi1Bit", ZENTOR_IOCTL_SPI_TRANSFER, [](void* r) { Spi(r, 1); }, 0},
        RefusalCase{"Spi0Bits", ZENTOR_IOCTL_SPI_TRANSFER, [](void* r) { Spi(r, 0); },
                    ZENTOR_STATUS_INVALID_LENGTH},
        RefusalCase{"SpiBitCountNearTheTop", ZENTOR_IOCTL_SPI_TRANSFER,
                    [](void* r) { Spi(r, 0xFFFFFFFA); }, ZENTOR_STATUS_INVALID_LENGTH},
        RefusalCase{"I2cAtMostBoth", ZENTOR_IOCTL_I2C_TRANSFER,
                    [](void* r) { I2c(r, 100, 0xA0, 56, 56); }, 0},
        RefusalCase{"I2cSpeed200", ZENTOR_IOCTL_I2C_TRANSFER,
                    [](void* r) { I2c(r, 200, 0xA0, 1, 0); }, ZENTOR_STATUS_INVALID_PARAMETER},
        RefusalCase{"I2cSpeed0", ZENTOR_IOCTL_I2C_TRANSFER, [](void* r) { I2c(r, 0, 0xA0, 1, 0); },
                    ZENTOR_STATUS_INVALID_PARAMETER},
        RefusalCase{"I2cAddress256", ZENTOR_IOCTL_I2C_TRANSFER,
                    [](void* r) { I2c(r, 100, 256, 1, 0); }, ZENTOR_STATUS_INVALID_PARAMETER},
        RefusalCase{"I2cWrite57", ZENTOR_IOCTL_I2C_TRANSFER,
                    [](void* r) { I2c(r, 100, 0xA0, 57, 0); }, ZENTOR_STATUS_INVALID_LENGTH},
        RefusalCase{"I2cRead57", ZENTOR_IOCTL_I2C_TRANSFER,
                    [](void* r) { I2c(r, 100, 0xA0, 1, 57); }, ZENTOR_STATUS_INVALID_LENGTH},
        RefusalCase{"I2cWriteCountHuge", ZENTOR_IOCTL_I2C_TRANSFER,
                    [](void* r) { I2c(r, 100, 0xA0, 0xFFFFFFFF, 0); },
                    ZENTOR_STATUS_INVALID_LENGTH}),
    [](const auto& info) { return std::string(info.param.name); });

struct DividerCase {
    ULONG clock;
    std::uint8_t divider;
};

TEST_F(DeviceRequestsTest, TheSpiClockBecomesTheDividerByte) {
    const DividerCase cases[] = {{0, 0},     {1, 0x80},  {100, 0x20}, {312, 1},
                                 {320, 250}, {79999, 1}, {80000, 0},  {0xFFFFFFFF, 0}};
    InProgram([&](HANDLE h) {
        for (const DividerCase& c : cases) {
            ZENTOR_SPI_TRANSFER spi = CodecFrame({0x9F, 0, 0});
            spi.Clock = c.clock;
            EXPECT_EQ(Request(h, ZENTOR_IOCTL_SPI_TRANSFER, &spi, sizeof spi).error, 0u);
        }
    });
    auto plane = Plane().Lock();
    ASSERT_EQ(plane->spi.Log().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(plane->spi.Log()[i].clockDivider, cases[i].divider) << cases[i].clock;
}

// The device never answers: each request ends after its kind's time-out, and the next
// command goes out.
struct TimeoutCase {
    const char* name;
    DWORD code;
    std::uint8_t command;
    ULONG recordTimeout;
    LONGLONG expectedMs;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Timeouts : public DeviceRequestsTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(Timeouts, EndTheRequestAndTheNextCommandIsSent) {
    const TimeoutCase& c = GetParam();
    Arm({CommandFaultKind::NoAnswer, 0, c.command, 1});
    InProgram([&](HANDLE h) {
        UCHAR record[152] = {};
        DWORD length = 8;
        DWORD output = 0;
        switch (c.code) {
        case ZENTOR_IOCTL_SPI_TRANSFER: {
            auto* spi = reinterpret_cast<ZENTOR_SPI_TRANSFER*>(record);
            spi->BitCount = 8;
            spi->TimeoutMs = c.recordTimeout;
            length = output = sizeof *spi;
            break;
        }
        case ZENTOR_IOCTL_I2C_TRANSFER: {
            auto* t = reinterpret_cast<ZENTOR_I2C_TRANSFER*>(record);
            *t = {100, 0xA0, 1, 0, c.recordTimeout, {}};
            length = output = sizeof *t;
            break;
        }
        case ZENTOR_IOCTL_GET_GPIO:
        case ZENTOR_IOCTL_READ_REGISTER:
            output = 8;
            break;
        default:
            break;
        }
        const DWORD start = GetTickCount();
        const IoResult r = Ioctl(h, c.code, record, length, output ? record : nullptr, output);
        const LONGLONG elapsed = static_cast<LONGLONG>(GetTickCount() - start);
        EXPECT_EQ(r.error, ZENTOR_STATUS_TIMEOUT);
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_GE(elapsed, c.expectedMs);
        EXPECT_LE(elapsed, c.expectedMs + 5);
        ZENTOR_REGISTER_ACCESS access{7, {}, 0};
        EXPECT_EQ(Request(h, ZENTOR_IOCTL_READ_REGISTER, &access, sizeof access).error, 0u);
        EXPECT_EQ(access.Value, emu::kQuintaraFpgaId);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, Timeouts,
    testing::Values(
        TimeoutCase{"ReadRegister", ZENTOR_IOCTL_READ_REGISTER, emu::kCmdRegister, 0, 1000},
        TimeoutCase{"WriteRegister", ZENTOR_IOCTL_WRITE_REGISTER, emu::kCmdRegister, 0, 1000},
        TimeoutCase{"GpioMode", ZENTOR_IOCTL_SET_GPIO_MODE, emu::kCmdGpioMode, 0, 500},
        TimeoutCase{"GpioRead", ZENTOR_IOCTL_GET_GPIO, emu::kCmdGpioRead, 0, 500},
        TimeoutCase{"GpioWrite", ZENTOR_IOCTL_SET_GPIO, emu::kCmdGpioWrite, 0, 500},
        TimeoutCase{"SpiFromTheRecord", ZENTOR_IOCTL_SPI_TRANSFER, emu::kCmdSpi, 250, 250},
        TimeoutCase{"SpiDefault", ZENTOR_IOCTL_SPI_TRANSFER, emu::kCmdSpi, 0, 3000},
        TimeoutCase{"I2cFromTheRecord", ZENTOR_IOCTL_I2C_TRANSFER, emu::kCmdI2c, 4500, 4500},
        TimeoutCase{"I2cDefault", ZENTOR_IOCTL_I2C_TRANSFER, emu::kCmdI2c, 0, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers whose length does not fit the command fail the request with no output.
struct ShortAnswerCase {
    const char* name;
    DWORD code;
    std::uint8_t command;
    int lengthChange;
};
void PrintTo(const ShortAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerLengths : public DeviceRequestsTest,
                      public testing::WithParamInterface<ShortAnswerCase> {};

TEST_P(AnswerLengths, MustFitTheCommand) {
    const ShortAnswerCase& c = GetParam();
    Plane().Lock()->i2c.Attach(0x50, std::make_shared<emu::I2cMemory>());
    Arm({CommandFaultKind::WrongLength, c.lengthChange, c.command, 1});
    InProgram([&](HANDLE h) {
        UCHAR record[152];
        std::memset(record, 0xA5, sizeof record);
        DWORD length = 8;
        if (c.code == ZENTOR_IOCTL_SPI_TRANSFER) {
            auto* spi = reinterpret_cast<ZENTOR_SPI_TRANSFER*>(record);
            *spi = CodecFrame({0x9F, 0, 0});
            length = sizeof *spi;
        } else if (c.code == ZENTOR_IOCTL_I2C_TRANSFER) {
            auto* t = reinterpret_cast<ZENTOR_I2C_TRANSFER*>(record);
            *t = {100, 0xA0, 1, 2, 0, {}};
            length = sizeof *t;
        } else {
            *reinterpret_cast<ZENTOR_GPIO_REQUEST*>(record) = {1, 0};
        }
        const std::vector<UCHAR> sent(record, record + length);
        const IoResult r = Ioctl(h, c.code, record, length, record, length);
        EXPECT_EQ(r.error, ZENTOR_STATUS_LENGTH_MISMATCH);
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_EQ(std::vector<UCHAR>(record, record + length), sent) << "no output";
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnswerLengths,
    testing::Values(
        ShortAnswerCase{"GpioReadOfFiveBytes", ZENTOR_IOCTL_GET_GPIO, emu::kCmdGpioRead, -1},
        ShortAnswerCase{"GpioReadOfSevenBytes", ZENTOR_IOCTL_GET_GPIO, emu::kCmdGpioRead, 1},
        ShortAnswerCase{"SpiShort", ZENTOR_IOCTL_SPI_TRANSFER, emu::kCmdSpi, -1},
        ShortAnswerCase{"SpiLong", ZENTOR_IOCTL_SPI_TRANSFER, emu::kCmdSpi, 2},
        ShortAnswerCase{"I2cShort", ZENTOR_IOCTL_I2C_TRANSFER, emu::kCmdI2c, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceRequestsTest, GpioSetsWantAnEmptyAnswer) {
    Arm({CommandFaultKind::WrongLength, 1, emu::kCmdGpioWrite, 1});
    InProgram([](HANDLE h) {
        ZENTOR_GPIO_REQUEST g{1, 1};
        EXPECT_EQ(Request(h, ZENTOR_IOCTL_SET_GPIO, &g, 0).error, ZENTOR_STATUS_LENGTH_MISMATCH);
        EXPECT_EQ(Request(h, ZENTOR_IOCTL_SET_GPIO, &g, 0).error, 0u);
    });
}

// A request waiting for the device holds no lock: other requests are served meanwhile.
TEST_F(DeviceRequestsTest, PendedRequestsLeaveTheDriverFree) {
    Arm({CommandFaultKind::Late, 400 * 8, emu::kCmdSpi, 1});
    EXPECT_EQ(Run(u"overlapped.exe",
                  [&] {
                      HANDLE h = OpenBound(true);
                      HANDLE other = OpenBound();
                      OVERLAPPED ov{};
                      ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                      ZENTOR_SPI_TRANSFER spi = CodecFrame({0x9E, 0x01, 0x77});
                      const DWORD start = GetTickCount();
                      EXPECT_FALSE(DeviceIoControl(h, ZENTOR_IOCTL_SPI_TRANSFER, &spi, sizeof spi,
                                                   &spi, sizeof spi, nullptr, &ov));
                      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
                      // Served while the transfer waits for its answer.
                      ZENTOR_DEVICE_LIST list{};
                      EXPECT_EQ(
                          Ioctl(other, ZENTOR_IOCTL_GET_DEVICE_LIST, nullptr, 0, &list, sizeof list)
                              .error,
                          0u);
                      ZENTOR_GPIO_REQUEST g{0, 0};
                      EXPECT_EQ(Request(other, ZENTOR_IOCTL_SET_GPIO_MODE, &g, 0).error, 0u)
                          << "queued behind the transfer, answered after it";
                      EXPECT_GE(GetTickCount() - start, 400u);
                      DWORD bytes = 0;
                      EXPECT_TRUE(GetOverlappedResult(h, &ov, &bytes, TRUE));
                      EXPECT_EQ(bytes, sizeof spi);
                      CloseHandle(ov.hEvent);
                      CloseHandle(other);
                      CloseHandle(h);
                      return 0u;
                  }),
              0u);
    EXPECT_EQ(Plane().Lock()->spi.Codec().Register(0x01), 0x77);
}

// Every command a program's requests cause carries the next sequence number, 255 followed
// by 0, and each answer the program gets is the one to its own command.
TEST_F(DeviceRequestsTest, SequenceNumbersFollowEachOtherAndWrap) {
    const std::size_t before = Plane().Lock()->messages.Delivered().size();
    InProgram([&](HANDLE h) {
        for (int i = 0; i < 260; ++i) {
            ZENTOR_REGISTER_ACCESS access{static_cast<UCHAR>(i % 2 == 0 ? 7 : 9), {}, 0};
            ASSERT_EQ(Request(h, ZENTOR_IOCTL_READ_REGISTER, &access, sizeof access).error, 0u);
            ASSERT_EQ(access.Value, i % 2 == 0 ? emu::kQuintaraFpgaId : 1u) << i;
        }
    });
    auto plane = Plane().Lock();
    std::vector<std::uint8_t> sequences;
    for (std::size_t i = before; i < plane->messages.Delivered().size(); ++i) {
        const emu::DeviceMessage& m = plane->messages.Delivered()[i].message;
        if (m.bytes[0] == 1)
            sequences.push_back(m.bytes[3]);
    }
    ASSERT_GE(sequences.size(), 260u);
    bool wrapped = false;
    for (std::size_t i = 1; i < sequences.size(); ++i) {
        ASSERT_EQ(sequences[i], std::uint8_t(sequences[i - 1] + 1)) << i;
        wrapped = wrapped || (sequences[i - 1] == 255 && sequences[i] == 0);
    }
    EXPECT_TRUE(wrapped);
}

// What the device answers to a register read reaches the program unchanged, with no output;
// the next read is sent and answered.
struct ReadAnswerCase {
    const char* name;
    CommandFault fault; // armed on register commands
    // Sent by the device once the command is out, byte 3 made its sequence.
    std::vector<std::uint8_t> sent;
    DWORD error;
    DWORD afterMs; // when the request ends
};
void PrintTo(const ReadAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterReadAnswers : public DeviceRequestsTest,
                            public testing::WithParamInterface<ReadAnswerCase> {};

TEST_P(RegisterReadAnswers, ReachTheProgramUnchanged) {
    const ReadAnswerCase& c = GetParam();
    Arm(c.fault);
    const std::uint32_t before = CommandsSeen();
    DWORD error = 0, bytes = 1, elapsed = 0;
    ZENTOR_REGISTER_ACCESS first{}, second{};
    auto program = Start(u"answers.exe", [&] {
        HANDLE h = OpenBound();
        first = {7, {}, 0xFFFFFFFF};
        const DWORD start = GetTickCount();
        const IoResult r = Request(h, ZENTOR_IOCTL_READ_REGISTER, &first, sizeof first);
        elapsed = GetTickCount() - start;
        error = r.error;
        bytes = r.bytes;
        second = {9, {}, 0}; // another value than the first's: no answer is taken twice
        EXPECT_EQ(Request(h, ZENTOR_IOCTL_READ_REGISTER, &second, sizeof second).error, 0u);
        CloseHandle(h);
        return 0u;
    });
    if (!c.sent.empty()) {
        ASSERT_TRUE(RunUntil([&] { return CommandsSeen() > before; }));
        std::vector<std::uint8_t> answer = c.sent;
        answer[3] =
            static_cast<std::uint8_t>(FunctionDevice(port_)->Transport().NextSequence() - 1);
        auto plane = Plane().Lock();
        plane->messages.QueueRaw(plane.Now(), answer);
    }
    program->WaitForExit();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(first.Value, 0xFFFFFFFFu) << "no output";
    EXPECT_GE(elapsed, c.afterMs);
    EXPECT_LE(elapsed, c.afterMs + 5);
    EXPECT_EQ(second.Value, 1u);
}

constexpr CommandFault kSilent{CommandFaultKind::NoAnswer, 0, emu::kCmdRegister, 1};

INSTANTIATE_TEST_SUITE_P(
    Table, RegisterReadAnswers,
    testing::Values(ReadAnswerCase{"ErrorOfEightBytes",
                                   {CommandFaultKind::Refuse, 5, emu::kCmdRegister, 1},
                                   {},
                                   0xE1000005,
                                   0},
                    ReadAnswerCase{"ErrorOfSevenBytes",
                                   kSilent,
                                   {1, 5, 0x80, 0, 5, 2, 0},
                                   ZENTOR_STATUS_LENGTH_MISMATCH,
                                   0},
                    ReadAnswerCase{"AnotherCommandsCode",
                                   kSilent,
                                   {1, 5, 0x21, 0, 7, 0, 0},
                                   ZENTOR_STATUS_INVALID_TYPE,
                                   0},
                    ReadAnswerCase{"ShortRegisterAnswer",
                                   {CommandFaultKind::WrongLength, -1, emu::kCmdRegister, 1},
                                   {},
                                   ZENTOR_STATUS_LENGTH_MISMATCH,
                                   0},
                    ReadAnswerCase{"AnotherSequence",
                                   {CommandFaultKind::WrongSequence, 1, emu::kCmdRegister, 1},
                                   {},
                                   ZENTOR_STATUS_TIMEOUT,
                                   1000},
                    ReadAnswerCase{"LateAnswer",
                                   {CommandFaultKind::Late, 1500 * 8, emu::kCmdRegister, 1},
                                   {},
                                   ZENTOR_STATUS_TIMEOUT,
                                   1000}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests still waiting when the device goes (one sent, two queued behind it) are all
// completed, none forgotten.
TEST_F(DeviceRequestsTest, RequestsWaitingWhenTheDeviceGoesAreAborted) {
    Arm({CommandFaultKind::NoAnswer, 0, emu::kCmdSpi, 1});
    constexpr int kRequests = 3;
    DWORD errors[kRequests] = {0, 0, 0};
    DWORD bytes[kRequests] = {1, 1, 1};
    bool pended = false;
    auto program = Start(u"removal.exe", [&] {
        HANDLE h = OpenBound(true);
        OVERLAPPED ov[kRequests] = {};
        ZENTOR_SPI_TRANSFER spi[kRequests];
        pended = true;
        for (int i = 0; i < kRequests; ++i) {
            ov[i].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            spi[i] = CodecFrame({0x9E, 0x01, static_cast<UCHAR>(i)});
            spi[i].TimeoutMs = 60000;
            pended = pended &&
                     !DeviceIoControl(h, ZENTOR_IOCTL_SPI_TRANSFER, &spi[i], sizeof spi[i], &spi[i],
                                      sizeof spi[i], nullptr, &ov[i]) &&
                     GetLastError() == ERROR_IO_PENDING;
        }
        for (int i = 0; i < kRequests; ++i) {
            EXPECT_FALSE(GetOverlappedResult(h, &ov[i], &bytes[i], TRUE));
            errors[i] = GetLastError();
            CloseHandle(ov[i].hEvent);
        }
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return Plane().Lock()->spi.Log().size() == 1; }));
    machine_->RunFor(100);
    EXPECT_EQ(Plane().Lock()->spi.Log().size(), 1u) << "the others wait behind the first";
    Unplug(port_);
    program->WaitForExit();
    EXPECT_TRUE(pended);
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(errors[i], ZENTOR_STATUS_ABORTED) << i;
        EXPECT_EQ(bytes[i], 0u) << i;
    }
}

// The plug-in's data requests on a bound handle: without a plug-in (no filter, or a filter
// that offers none) they are refused as not supported; with one, the data written reaches it
// and a read returns what it gives. The checks of the lengths and the binding come first.
struct PluginDataCase {
    const char* name;
    bool filter;
    peers::plugin_filter::Mode mode;
    DWORD status; // of a well-formed write and read
};
void PrintTo(const PluginDataCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginData : public control_test::ControlTest,
                   public testing::WithParamInterface<PluginDataCase> {
protected:
    void SetUp() override { DriverMachineTest::SetUp(); } // installed by each case
};

TEST_P(PluginData, ReachThePluginOrAreRefused) {
    const PluginDataCase& c = GetParam();
    peers::plugin_filter::Filter().Reset(c.mode);
    InstallSettings settings;
    settings.pluginFilter = c.filter;
    InstallDriver(settings);
    Plug(ApplicationDevice());
    const ULONGLONG id = DeviceList().Devices[0].DeviceId;
    using control_test::Call;
    using control_test::Ioctl;
    EXPECT_EQ(Run(u"plugin.exe",
                  [&] {
                      HANDLE h = control_test::Open();
                      UCHAR written[3] = {0x11, 0x22, 0x33};
                      UCHAR read[4] = {};
                      EXPECT_EQ(Call(h, ZENTOR_IOCTL_PLUGIN_WRITE, written, 3),
                                DWORD(ZENTOR_STATUS_NO_DEVICE));
                      EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id), 0u);
                      EXPECT_EQ(Ioctl(h, ZENTOR_IOCTL_PLUGIN_READ, read, 4, read, 3).error,
                                DWORD(ZENTOR_STATUS_INVALID_BUFFER_SIZE));
                      EXPECT_EQ(Call(h, ZENTOR_IOCTL_PLUGIN_WRITE, written, 3), c.status);
                      const control_test::IoResult r =
                          Ioctl(h, ZENTOR_IOCTL_PLUGIN_READ, read, 4, read, 4);
                      EXPECT_EQ(r.error, c.status);
                      if (c.status == 0) {
                          EXPECT_EQ(r.bytes, 4u);
                          EXPECT_EQ(std::vector<UCHAR>(read, read + 4),
                                    (std::vector<UCHAR>{0x11, 0x22, 0x33, 0x11}));
                      } else {
                          EXPECT_EQ(r.bytes, 0u);
                      }
                      CloseHandle(h);
                      return 0u;
                  }),
              0u);
    const auto calls = peers::plugin_filter::Filter().Calls();
    const bool reached = std::find(calls.begin(), calls.end(), "write 3") != calls.end() &&
                         std::find(calls.begin(), calls.end(), "read 4") != calls.end();
    EXPECT_EQ(reached, c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PluginData,
    testing::Values(PluginDataCase{"NoFilter", false, peers::plugin_filter::Mode::Working,
                                   DWORD(ZENTOR_STATUS_NOT_SUPPORTED)},
                    PluginDataCase{"FilterWithoutPlugin", true,
                                   peers::plugin_filter::Mode::NoPlugin,
                                   DWORD(ZENTOR_STATUS_NOT_SUPPORTED)},
                    PluginDataCase{"Plugin", true, peers::plugin_filter::Mode::Working, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A plug-in whose prepare answers anything but 0 fails the prepare, a positive answer as
// much as a failure status (which it would otherwise pass for): streaming stays down.
struct PluginPrepareCase {
    const char* name;
    LONG answer;
};
void PrintTo(const PluginPrepareCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginPrepare : public control_test::ControlTest,
                      public testing::WithParamInterface<PluginPrepareCase> {
protected:
    void SetUp() override { DriverMachineTest::SetUp(); } // installed by each case
};

TEST_P(PluginPrepare, AnyAnswerButZeroFailsThePrepare) {
    const PluginPrepareCase& c = GetParam();
    peers::plugin_filter::Filter().Reset(peers::plugin_filter::Mode::Working);
    {
        std::lock_guard lock(peers::plugin_filter::Filter().mutex);
        peers::plugin_filter::Filter().prepareAnswer = c.answer;
    }
    InstallSettings settings;
    settings.pluginFilter = true;
    InstallDriver(settings);
    Plug(ApplicationDevice());
    EXPECT_EQ(Run(u"service.exe",
                  [&] {
                      HANDLE server = control_test::Open();
                      EXPECT_EQ(control_test::Register(server, ZENTOR_CLIENT_SERVER), 0u);
                      const DWORD prepared =
                          control_test::StreamingCommand(server, ZENTOR_STREAMING_CMD_PREPARE);
                      EXPECT_EQ(prepared == 0, c.answer == 0) << "prepare gave " << prepared;
                      EXPECT_EQ(control_test::StreamingStateOf(server),
                                c.answer == 0 ? ULONG(ZENTOR_STREAMING_STATE_READY)
                                              : ULONG(ZENTOR_STREAMING_STATE_DOWN));
                      control_test::StreamingCommand(server, ZENTOR_STREAMING_CMD_UNPREPARE);
                      CloseHandle(server);
                      return 0u;
                  }),
              0u);
}

INSTANTIATE_TEST_SUITE_P(Table, PluginPrepare,
                         testing::Values(PluginPrepareCase{"Zero", 0},
                                         PluginPrepareCase{"FailureStatus", STATUS_UNSUCCESSFUL},
                                         PluginPrepareCase{"Positive", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace driver_test
