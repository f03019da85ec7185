// Buffer creation, start and stop through COM, against the real kernel driver and the
// stand-in service: what is refused, what the host gets, and the thread's start.
#include "asio/tests/asio_machine.h"
#include "asio/zentor_asio_client.h"
#include "driver/control/tests/asio_client.h"

namespace asio_test {
namespace {

using peers::asio_host::AsioHost;
using peers::asio_host::Layout;

// Callbacks of a host that only counts.
std::atomic<int> gSwitches{0};
void CountSwitch(LONG, ASIOBool) {
    gSwitches.fetch_add(1);
}
LONG NoMessage(LONG, LONG, void*, double*) {
    return 0;
}
ASIOCallbacks gCounting{CountSwitch, nullptr, NoMessage, nullptr};

bool IsActive(IASIO* asio, bool input, LONG index) {
    ASIOChannelInfo info{};
    info.channel = index;
    info.isInput = input ? ASIOTrue : ASIOFalse;
    return asio->getChannelInfo(&info) == ASE_OK && info.isActive == ASIOTrue;
}

LONG HalfDistance(const ASIOBufferInfo& info) {
    return static_cast<LONG>(static_cast<const char*>(info.buffers[1]) -
                             static_cast<const char*>(info.buffers[0]));
}

// Sends a rate request as another client of the service would.
DWORD RequestRate(ULONG rate) {
    ZentorClient other;
    if (const DWORD status = other.Open(ZENTOR_INTERFACE_GUID_STRING, true, false))
        return status;
    return other.SetSampleRate(rate, kZentorReplyTimeoutMs);
}

using AsioBuffersTest = AsioMachineTest;

TEST_F(AsioBuffersTest, WhatCannotBeServedIsRefusedAndNothingStaysBound) {
    ASSERT_TRUE(Serve());
    Host([&](IASIO* asio) {
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        struct Case {
            const char* what;
            std::vector<ASIOBufferInfo> infos;
            LONG size;
            bool callbacks;
            ASIOError expected;
        } cases[] = {
            {"no channel", {}, 256, true, ASE_InvalidParameter},
            {"no callbacks", {{ASIOFalse, 0, {}}}, 256, false, ASE_InvalidParameter},
            {"size 0", {{ASIOFalse, 0, {}}}, 0, true, ASE_InvalidParameter},
            {"negative size", {{ASIOFalse, 0, {}}}, -256, true, ASE_InvalidParameter},
            {"above the largest size", {{ASIOFalse, 0, {}}}, 65537, true, ASE_InvalidParameter},
            {"below the smallest size", {{ASIOFalse, 0, {}}}, 63, true, ASE_InvalidParameter},
            {"32 samples: less than a millisecond",
             {{ASIOFalse, 0, {}}},
             32,
             true,
             ASE_InvalidParameter},
            {"output 7 of 6",
             {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 6, {}}},
             256,
             true,
             ASE_InvalidParameter},
            {"input -1", {{ASIOTrue, -1, {}}}, 256, true, ASE_InvalidParameter},
            {"a channel twice",
             {{ASIOFalse, 1, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 1, {}}},
             256,
             true,
             ASE_InvalidParameter},
        };
        for (Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(asio->createBuffers(c.infos.empty() ? nullptr : c.infos.data(),
                                          static_cast<LONG>(c.infos.size()), c.size,
                                          c.callbacks ? &gCounting : nullptr),
                      c.expected);
            for (const ASIOBufferInfo& info : c.infos) {
                EXPECT_EQ(info.buffers[0], nullptr);
                EXPECT_EQ(info.buffers[1], nullptr);
            }
            for (LONG i = 0; i < 6; ++i)
                EXPECT_FALSE(IsActive(asio, false, i)) << i;
            EXPECT_FALSE(IsActive(asio, true, 0));
        }
        // Every channel can be enabled again: nothing was left bound in the kernel driver.
        ASIOBufferInfo all[10] = {};
        for (LONG i = 0; i < 10; ++i)
            all[i] = {i < 4 ? ASIOTrue : ASIOFalse, i < 4 ? i : i - 4, {}};
        EXPECT_EQ(asio->createBuffers(all, 10, 256, &gCounting), ASE_OK);
        EXPECT_EQ(asio->createBuffers(all, 10, 256, &gCounting), ASE_NotPresent) << "buffers exist";
        EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
        asio->Release();
    });
    EXPECT_EQ(Usage().enabledAsioChannels, 0);
}

TEST_F(AsioBuffersTest, AChannelTheKernelDriverRefusesFailsTheWholeCreation) {
    ASSERT_TRUE(Serve());
    Host([&](IASIO* asio) {
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        ASIOIoFormat format{};
        format.FormatType = kASIODSDFormat;
        ASSERT_EQ(asio->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
        // Another ASIO client holds the DSD output (a DSD port takes one user).
        control_test::AsioClient other;
        const auto ids = control_test::ListChannels(other.Handle());
        ASSERT_FALSE(ids.outputs.empty());
        ASSERT_EQ(other.Enable(ids.outputs.back()), 0u);
        ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
        EXPECT_EQ(asio->createBuffers(infos, 2, 4096, &gCounting), ASE_HWMalfunction);
        for (const ASIOBufferInfo& info : infos)
            EXPECT_EQ(info.buffers[0], nullptr);
        EXPECT_FALSE(IsActive(asio, true, 0));
        EXPECT_FALSE(IsActive(asio, false, 0));
        EXPECT_EQ(Usage().enabledAsioChannels, 1) << "only the other client's";
        other.Close();
        EXPECT_EQ(asio->createBuffers(infos, 2, 4096, &gCounting), ASE_OK);
        asio->Release();
    });
}

TEST_F(AsioBuffersTest, BuffersHaveTwoHalvesAndTheLatenciesIncludeThem) {
    ASSERT_TRUE(Serve());
    Host([&](IASIO* asio) {
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        LONG input = 0, output = 0;
        EXPECT_EQ(asio->getLatencies(&input, &output), ASE_OK);
        ASIOBufferInfo infos[2] = {{ASIOTrue, 1, {}}, {ASIOFalse, 3, {}}};
        ASSERT_EQ(asio->createBuffers(infos, 2, 256, &gCounting), ASE_OK);
        EXPECT_EQ(HalfDistance(infos[0]), 1024) << "256 samples of 4 bytes";
        EXPECT_EQ(HalfDistance(infos[1]), 1024);
        EXPECT_TRUE(IsActive(asio, true, 1));
        EXPECT_TRUE(IsActive(asio, false, 3));
        EXPECT_FALSE(IsActive(asio, false, 2));
        LONG inputWith = 0, outputWith = 0;
        EXPECT_EQ(asio->getLatencies(&inputWith, &outputWith), ASE_OK);
        EXPECT_EQ(inputWith, input + 256);
        EXPECT_EQ(outputWith, output + 256);
        EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
        EXPECT_FALSE(IsActive(asio, true, 1));
        EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
        EXPECT_EQ(asio->getLatencies(&inputWith, &outputWith), ASE_OK);
        EXPECT_EQ(inputWith, input) << "no buffers, no buffer latency";

        // DSD: 4096 host samples are 64 frames of 8 bytes a half; latencies in host samples.
        ASIOIoFormat format{};
        format.FormatType = kASIODSDFormat;
        ASSERT_EQ(asio->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
        EXPECT_EQ(asio->getLatencies(&input, &output), ASE_OK);
        EXPECT_EQ(input % 64, 0);
        ASIOBufferInfo dsd[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
        EXPECT_EQ(asio->createBuffers(dsd, 2, 63, &gCounting), ASE_InvalidParameter)
            << "less than a DSD frame";
        ASSERT_EQ(asio->createBuffers(dsd, 2, 4096, &gCounting), ASE_OK);
        EXPECT_EQ(HalfDistance(dsd[0]), 512);
        EXPECT_EQ(HalfDistance(dsd[1]), 512);
        EXPECT_EQ(asio->getLatencies(&inputWith, &outputWith), ASE_OK);
        EXPECT_EQ(inputWith, input + 4096);
        EXPECT_EQ(outputWith, output + 4096);
        // The format does not change under buffers the host holds.
        format.FormatType = kASIOPCMFormat;
        EXPECT_EQ(asio->future(kAsioSetIoFormat, &format), ASE_NotPresent);
        asio->Release();
    });
}

// A host that ignores getBufferSize: a size below the smallest it reports (which is never
// below a millisecond of frames; the kernel driver switches at most once a millisecond) is
// refused as a size above the largest is, and in DSD mode so is a size that is not whole
// frames of 64 samples (its halves would be shorter than the host believes).
TEST_F(AsioBuffersTest, SizesOutsideWhatGetBufferSizeReportsAreRefused) {
    ASSERT_TRUE(Serve());
    Host([&](IASIO* asio) {
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        struct Case {
            LONG size;
            ASIOError expected;
        };
        auto check = [&](LONG minimum, LONG preferred, std::initializer_list<Case> cases) {
            LONG min = 0, max = 0, pref = 0, granularity = -1;
            ASSERT_EQ(asio->getBufferSize(&min, &max, &pref, &granularity), ASE_OK);
            EXPECT_EQ(min, minimum);
            EXPECT_EQ(pref, preferred);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.size);
                ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
                EXPECT_EQ(asio->createBuffers(infos, 2, c.size, &gCounting), c.expected);
                EXPECT_EQ(infos[0].buffers[0] != nullptr, c.expected == ASE_OK);
                EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
            }
        };
        // PCM at 48 kHz, the driver's 96 frames: the smallest is 64.
        check(64, 96,
              {{1, ASE_InvalidParameter},
               {47, ASE_InvalidParameter},
               {63, ASE_InvalidParameter},
               {64, ASE_OK},
               {65, ASE_OK}});
        // DSD64, the driver's 88 frames (5632 samples): the smallest is 4096, whole frames only.
        ASIOIoFormat format{};
        format.FormatType = kASIODSDFormat;
        ASSERT_EQ(asio->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
        check(4096, 5632,
              {{64, ASE_InvalidParameter},
               {2048, ASE_InvalidParameter},
               {4032, ASE_InvalidParameter},
               {4096, ASE_OK},
               {4128, ASE_InvalidParameter},
               {4100, ASE_InvalidParameter},
               {4160, ASE_OK},
               {5632, ASE_OK}});
        asio->Release();
    });
    EXPECT_EQ(Usage().enabledAsioChannels, 0);
}

TEST_F(AsioBuffersTest, WithoutPcmOutputsTheDriverOffersTwoOfItsOwn) {
    StandInOptions options;
    options.pcmOutputs = false;
    ASSERT_TRUE(Serve(options));
    Host([&](IASIO* asio) {
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        LONG inputs = 0, outputs = 0;
        EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
        EXPECT_EQ(inputs, 4);
        ASSERT_EQ(outputs, 2);
        for (LONG i = 0; i < 2; ++i) {
            ASIOChannelInfo info{};
            info.channel = i;
            EXPECT_EQ(asio->getChannelInfo(&info), ASE_OK);
            EXPECT_STREQ(info.name, i == 0 ? "Dummy OUT L" : "Dummy OUT R");
            EXPECT_EQ(info.type, ASIOSTInt32LSB);
        }
        ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 1, {}}};
        EXPECT_EQ(asio->createBuffers(infos, 2, 128, &gCounting), ASE_OK);
        EXPECT_EQ(HalfDistance(infos[1]), 512);
        asio->Release();
    });
    EXPECT_EQ(Usage().enabledAsioChannels, 0);
}

TEST_F(AsioBuffersTest, StartPrefillsBothHalvesBeforeTheDeviceSwitches) {
    ASSERT_TRUE(Serve());
    HostProgram([&](AsioHost& host) {
        IASIO* asio = host.Driver();
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        EXPECT_EQ(asio->start(), ASE_NotPresent) << "no buffers";
        EXPECT_EQ(asio->stop(), ASE_OK) << "nothing to stop";
        ASSERT_EQ(host.CreateBuffers(Layout{{0}, {0, 1}}, 256), ASE_OK);
        ASSERT_EQ(host.Start(), ASE_OK);
        EXPECT_EQ(host.SwitchesInStart(), 2u);
        EXPECT_EQ(host.Start(), ASE_OK) << "already running";
        EXPECT_TRUE(AsioHost::WaitFor([&] { return host.Switches() >= 12; }, 1000));
        EXPECT_EQ(host.Stop(), ASE_OK);
        const ULONG stopped = host.Switches();
        Sleep(50);
        EXPECT_EQ(host.Switches(), stopped) << "no switch after stop";
        const auto log = host.SwitchLog();
        ASSERT_GE(log.size(), 12u);
        // Halves 0 and 1 before the device, then the device's halves in turn; the sample
        // position advances by the buffer size.
        for (size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(log[i].first, static_cast<LONG>(i & 1)) << i;
            EXPECT_EQ(log[i].second, 256 * i) << i;
        }
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(asio->getSamplePosition(&position, &stamp), ASE_OK);
        EXPECT_EQ(AsioJoin(position), 256ull * (stopped - 1));
        EXPECT_GT(AsioJoin(stamp), 0ull);
    });
    EXPECT_EQ(Usage().enabledAsioChannels, 0);
}

TEST_F(AsioBuffersTest, AStartTheKernelDriverRefusesIsReported) {
    ASSERT_TRUE(Serve());
    HostProgram([&](AsioHost& host) {
        ASSERT_EQ(host.Driver()->init(nullptr), ASIOTrue);
        ASSERT_EQ(host.CreateBuffers(Layout{{0}, {0}}, 256), ASE_OK);
        // The channel set makes new ASIO channel entries, dropping those the buffers were
        // bound to (as a new configuration does; the control codes allow that only while
        // streaming is down, so the test reaches into the driver).
        Driver()->LockMutex();
        EXPECT_EQ(FunctionDevice(port_)->ChannelSet().LoadAsioChannels(StandInChannels(true)),
                  STATUS_SUCCESS);
        Driver()->UnlockMutex();
        EXPECT_EQ(host.Start(), ASE_HWMalfunction);
        EXPECT_EQ(host.Start(), ASE_HWMalfunction) << "still not startable";
        const ULONG before = host.Switches();
        Sleep(100);
        EXPECT_EQ(host.Switches(), before) << "no thread left running";
        EXPECT_EQ(before, 4u) << "each attempt prefilled both halves, nothing more";
        EXPECT_EQ(host.Dispose(), ASE_OK);
    });
    EXPECT_EQ(Usage().enabledAsioChannels, 0);
}

TEST_F(AsioBuffersTest, ARateChangeBeforeStartAsksTheHostToStartOver) {
    ASSERT_TRUE(Serve());
    HostProgram([&](AsioHost& host) {
        ASSERT_EQ(host.Driver()->init(nullptr), ASIOTrue);
        ASSERT_EQ(host.CreateBuffers(Layout{{0}, {0}}, 96), ASE_OK);
        EXPECT_EQ(RequestRate(96000), 0u);
        EXPECT_EQ(host.Start(), ASE_OK);
        EXPECT_TRUE(AsioHost::WaitFor([&] { return host.BufferSizeChangesDone() == 1; }, 2000));
        EXPECT_EQ(host.BufferSize(), 192) << "the preferred size at 96 kHz";
        const ULONG after = host.Switches();
        EXPECT_TRUE(AsioHost::WaitFor([&] { return host.Switches() >= after + 6; }, 1000));
    });
}

// The channels of the new rate cannot be read at a rate change made while the host runs: the
// failure is reported, and the connection stays (the kernel driver holds the host's buffers
// and the buffer-switch thread waits on the connection's event), so the host starts over on
// its reset request and switches again.
TEST_F(AsioBuffersTest, AFailedChannelReadAtARateChangeKeepsTheConnection) {
    StandInOptions options;
    options.failChannelReadAfterRate = true;
    ASSERT_TRUE(Serve(options));
    HostProgram([&](AsioHost& host) {
        IASIO* asio = host.Driver();
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        ASSERT_EQ(host.CreateBuffers(Layout{{0}, {0}}, 256), ASE_OK);
        ASSERT_EQ(host.Start(), ASE_OK);
        ASSERT_TRUE(AsioHost::WaitFor([&] { return host.Switches() >= 10; }, 1000));
        host.DeferRequests(true);
        EXPECT_EQ(asio->setSampleRate(96000), ASE_HWMalfunction);
        EXPECT_GE(service_->ChannelReadFailures(), 2u) << "the rates and channel ids not read";
        service_->EndChannelReadFailures();
        char text[124] = {};
        asio->getErrorMessage(text);
        EXPECT_STREQ(text, "No device is connected to the PC.");
        EXPECT_EQ(Usage().asioClients, 1) << "the connection stays";
        host.DeferRequests(false);
        EXPECT_TRUE(AsioHost::WaitFor([&] { return host.ResetsDone() >= 1; }, 2000));
        const ULONG after = host.Switches();
        EXPECT_TRUE(AsioHost::WaitFor([&] { return host.Switches() >= after + 10; }, 1000))
            << "switching again at the new rate";
    });
    EXPECT_EQ(Usage().asioClients, 0);
}

} // namespace
} // namespace asio_test
