// The driver object's initialisation, queries, rates and formats through COM, against the
// real kernel driver and the stand-in service.
#include <cmath>
#include <limits>
#include <mutex>

#include "asio/asio_buffer_sizes.h"
#include "asio/tests/asio_machine.h"
#include "asio/zentor_asio_client.h"

namespace asio_test {
namespace {

using peers::asio_host::AsioHost;

// What getErrorMessage must give after an init that found no device interface.
constexpr char kNoDevice[] = "No device is connected to the PC.";

// getErrorMessage takes no size, so the buffer has the 124 characters that ASIO lays down for it,
// and the driver must end the text within them.
std::string ErrorText(IASIO* asio) {
    char text[124];
    asio->getErrorMessage(text);
    return text;
}

// Returns "-" when the driver refuses the index, so one call checks both names and bounds. The
// optional outputs are left untouched in that case.
std::string ChannelName(IASIO* asio, bool input, LONG index, ASIOSampleType* type = nullptr,
                        ASIOBool* active = nullptr) {
    ASIOChannelInfo info{};
    info.channel = index;
    info.isInput = input ? ASIOTrue : ASIOFalse;
    if (asio->getChannelInfo(&info) != ASE_OK)
        return "-";
    if (type != nullptr)
        *type = info.type;
    if (active != nullptr)
        *active = info.isActive;
    return info.name;
}

// Serves the selectors that take a format as input, kAsioCanDoIoFormat and kAsioSetIoFormat.
// Reading the format back needs the structure itself, so the tests call future() directly for
// that.
ASIOError Format(IASIO* asio, LONG selector, ASIOIoFormatType type) {
    ASIOIoFormat format{};
    format.FormatType = type;
    return asio->future(selector, &format);
}

using AsioDriverTest = AsioMachineTest;

// A size that is in the table is its own floor and ceiling, as 512 is; 513 lies between 512 and
// 1024. Values outside the table, such as -4, 0 and 65537, come back unchanged from both.
TEST(AsioBufferSizesTest, FloorAndCeilPickTheTableAroundASize) {
    const struct {
        LONG n, floor, ceil;
    } cases[] = {{-4, -4, -4},          {0, 0, 0},
                 {16, 16, 16},          {17, 16, 32},
                 {96, 64, 128},         {512, 512, 512},
                 {513, 512, 1024},      {65535, 32768, 65536},
                 {65536, 65536, 65536}, {65537, 65537, 65537}};
    for (const auto& c : cases) {
        EXPECT_EQ(AsioBufferSizes::Floor(c.n), c.floor) << c.n;
        EXPECT_EQ(AsioBufferSizes::Ceil(c.n), c.ceil) << c.n;
    }
}

// Walks through the state after a successful init in PCM mode at 48 kHz; the other tests take
// these values as their starting point.
TEST_F(AsioDriverTest, InitWithTheServiceListsChannelsNamesAndClockSources) {
    ASSERT_TRUE(Serve());
    Host([&](IASIO* asio) {
        const LONGLONG before = NowMs();
        EXPECT_EQ(asio->init(nullptr), ASIOTrue);
        EXPECT_LT(NowMs() - before, 2010) << "Running within the 2 s the driver waits";
        EXPECT_EQ(asio->init(nullptr), ASIOTrue) << "a second init does nothing";
        EXPECT_EQ(ErrorText(asio), "");
        LONG inputs = 0, outputs = 0;
        EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
        EXPECT_EQ(inputs, 4);
        EXPECT_EQ(outputs, 6);
        ASIOSampleType type = 0;
        // Starts as true so that the check below proves the driver wrote false.
        ASIOBool active = ASIOTrue;
        EXPECT_EQ(ChannelName(asio, true, 0, &type, &active), "In 1");
        EXPECT_EQ(type, ASIOSTInt32LSB);
        EXPECT_EQ(active, ASIOFalse);
        EXPECT_EQ(ChannelName(asio, true, 3), "In 4");
        EXPECT_EQ(ChannelName(asio, false, 5), "Out 6");
        // With four inputs the indexes run from 0 to 3, so 4 is the first one refused; -1 tests
        // the lower end.
        EXPECT_EQ(ChannelName(asio, true, 4), "-");
        EXPECT_EQ(ChannelName(asio, false, -1), "-");

        // Room for two, so that the count coming back as 1 can be told from the count passed in.
        ASIOClockSource clocks[2]{};
        // The count is capacity on the way in and number of sources on the way out. A capacity of
        // 0 is refused, which is why it is set to 2 for the second call.
        LONG count = 0;
        EXPECT_EQ(asio->getClockSources(clocks, &count), ASE_InvalidParameter);
        count = 2;
        EXPECT_EQ(asio->getClockSources(clocks, &count), ASE_OK);
        EXPECT_EQ(count, 1);
        EXPECT_STREQ(clocks[0].name, "Computer");
        EXPECT_EQ(clocks[0].index, 0);
        EXPECT_EQ(clocks[0].associatedChannel, -1);
        EXPECT_EQ(clocks[0].associatedGroup, -1);
        EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
        EXPECT_EQ(asio->setClockSource(0), ASE_OK);
        EXPECT_EQ(asio->setClockSource(1), ASE_InvalidParameter);

        // Granularity starts at -1, so the 0 expected below must have come from the driver.
        LONG minimum = 0, maximum = 0, preferred = 0, granularity = -1;
        EXPECT_EQ(asio->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        // 48000 samples a second times 0.002 s gives 96. It is not a table size, so the minimum
        // and maximum are its neighbours 64 and 128.
        EXPECT_EQ(preferred, 96) << "2 ms at 48 kHz";
        EXPECT_EQ(minimum, 64);
        EXPECT_EQ(maximum, 128);
        EXPECT_EQ(granularity, 0);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, 48000.0);
        EXPECT_EQ(asio->outputReady(), ASE_NotPresent);
        // Host neither releases the object nor can tell whether the body did, so each body must
        // give up the reference before COM is shut down.
        asio->Release();
    });
}

TEST_F(AsioDriverTest, WithoutAnInterfaceInitFailsWithItsText) {
    // Registers without Serve, which would also plug in a device; here the class must load and
    // then find nothing.
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    Host([&](IASIO* asio) {
        EXPECT_EQ(asio->init(nullptr), ASIOFalse);
        EXPECT_EQ(ErrorText(asio), kNoDevice);
        // Both start at -1: the driver sets the input count to 0 even though the call fails.
        LONG inputs = -1, outputs = -1;
        EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_NotPresent);
        EXPECT_EQ(inputs, 0);
        // There is room for one source, so the refusal comes from the missing device and not from
        // the capacity.
        LONG count = 1;
        ASIOClockSource clock{};
        EXPECT_EQ(asio->getClockSources(&clock, &count), ASE_NotPresent);
        asio->Release();
    });
}

TEST_F(AsioDriverTest, WithoutTheServiceInitGivesUpAfterTwoSeconds) {
    // Plugs in the device but starts no service, so the driver finds an interface on which nobody
    // reports as running.
    port_ = Plug(driver_test::ApplicationDevice());
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    Host([&](IASIO* asio) {
        const LONGLONG before = NowMs();
        EXPECT_EQ(asio->init(nullptr), ASIOFalse);
        // The lower bound shows that the driver waits its full 2 s, the upper one that it does not
        // wait a second time.
        EXPECT_GE(NowMs() - before, 2000);
        EXPECT_LT(NowMs() - before, 2500);
        EXPECT_EQ(ErrorText(asio), "") << "the text stays as it was";
        asio->Release();
    });
    // Counted after the host program has ended.
    EXPECT_EQ(Connections(), 0u) << "the connection was closed";
}

// Two checks are kept apart here: canSampleRate goes by the device's list alone, while
// setSampleRate also wants the rate to fit the current format.
TEST_F(AsioDriverTest, RatesAreCheckedAgainstTheListAndTheFormatClass) {
    ASSERT_TRUE(Serve());
    Host([&](IASIO* asio) {
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        // 48000.7 is accepted, so a fraction does not spoil the match with 48000. The negative
        // rate, 1e12 and NaN have no value as a 32-bit unsigned number and must be turned down
        // rather than converted into some listed rate.
        const struct {
            ASIOSampleRate rate;
            ASIOError can;
        } cases[] = {
            {44100, ASE_OK},      {48000.7, ASE_OK},
            {384000, ASE_OK},     {2822400, ASE_OK}, // listed, though not settable in PCM mode
            {12345, ASE_NoClock}, {-48000, ASE_NoClock},
            {1e12, ASE_NoClock},  {std::numeric_limits<double>::quiet_NaN(), ASE_NoClock}};
        for (const auto& c : cases)
            EXPECT_EQ(asio->canSampleRate(c.rate), c.can) << c.rate;
        // Refused without a request: a DSD rate in PCM mode, a rate not listed.
        EXPECT_EQ(asio->setSampleRate(2822400), ASE_NoClock);
        EXPECT_EQ(asio->setSampleRate(12345), ASE_NoClock);
        EXPECT_EQ(asio->setSampleRate(std::numeric_limits<double>::infinity()), ASE_NoClock);
        // Checked before the accepted change below, which does send a request.
        EXPECT_TRUE(Requests().empty());

        EXPECT_EQ(asio->setSampleRate(96000), ASE_OK);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, 96000.0);
        LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        EXPECT_EQ(asio->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        // The preferred size follows the new rate: 96000 times 0.002 s is 192.
        EXPECT_EQ(preferred, 192) << "2 ms at 96 kHz";
        asio->Release();
    });
    // Read after the release: a driver that stayed in PCM mode adds nothing on its way out, so the
    // single request is the accepted 96000.
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, ZENTOR_MSG_SET_SAMPLE_RATE);
    EXPECT_EQ(requests[0].value, 96000u);
}

TEST_F(AsioDriverTest, ARefusedRateIsAHardwareMalfunction) {
    StandInOptions options;
    // The service answers rate requests with this status; the host gets the general
    // ASE_HWMalfunction in its place.
    options.refuseRates = ZENTOR_STATUS_SOUND_DEVICE_IN_USE;
    ASSERT_TRUE(Serve(options));
    Host([&](IASIO* asio) {
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        EXPECT_EQ(asio->setSampleRate(96000), ASE_HWMalfunction);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        // A refused change must leave the driver reporting the old rate, as the device still runs
        // at it.
        EXPECT_EQ(rate, 48000.0);
        asio->Release();
    });
}

// Goes from PCM to DSD, changes the rate there and goes back, while the service records the
// requests; the list at the end proves which of the calls reached it.
TEST_F(AsioDriverTest, TheFormatSwitchesThroughTheDsdModeAndTheRate) {
    ASSERT_TRUE(Serve());
    Host([&](IASIO* asio) {
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        EXPECT_EQ(Format(asio, kAsioCanDoIoFormat, kASIOPCMFormat), ASE_SUCCESS);
        EXPECT_EQ(Format(asio, kAsioCanDoIoFormat, kASIODSDFormat), ASE_SUCCESS);
        // 7 is neither the PCM nor the DSD format. Asking for it and setting it are both refused,
        // as is a null structure.
        EXPECT_EQ(Format(asio, kAsioCanDoIoFormat, 7), ASE_NotPresent);
        EXPECT_EQ(asio->future(kAsioSetIoFormat, nullptr), ASE_NotPresent);
        EXPECT_EQ(Format(asio, kAsioSetIoFormat, 7), ASE_NotPresent);
        // PCM is in effect: nothing is sent.
        EXPECT_EQ(Format(asio, kAsioSetIoFormat, kASIOPCMFormat), ASE_SUCCESS);
        EXPECT_TRUE(Requests().empty());

        EXPECT_EQ(Format(asio, kAsioSetIoFormat, kASIODSDFormat), ASE_SUCCESS);
        ASIOIoFormat format{};
        EXPECT_EQ(asio->future(kAsioGetIoFormat, &format), ASE_SUCCESS);
        EXPECT_EQ(format.FormatType, kASIODSDFormat);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        // The switch picks a rate of the new class by itself, since the 48000 in effect is no DSD
        // rate.
        EXPECT_EQ(rate, 2822400.0);
        LONG inputs = 0, outputs = 0;
        EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
        // The channel layout changes with the format: four inputs and six outputs become one of
        // each, with a DSD name and sample type.
        EXPECT_EQ(inputs, 1);
        EXPECT_EQ(outputs, 1);
        ASIOSampleType type = 0;
        EXPECT_EQ(ChannelName(asio, false, 0, &type), "DSD Out");
        EXPECT_EQ(type, ASIOSTDSDInt8MSB1);
        LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        EXPECT_EQ(asio->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        // The DSD size counts one-bit samples and must come in whole groups of 64.
        EXPECT_EQ(preferred % 64, 0) << "host samples";
        EXPECT_EQ(asio->setSampleRate(44100), ASE_NoClock) << "a PCM rate in DSD mode";
        EXPECT_EQ(asio->setSampleRate(5644800), ASE_OK);
        // DSD is already in effect, so this succeeds without a request; the expected list has
        // nothing between 5644800 and the return to PCM.
        EXPECT_EQ(Format(asio, kAsioSetIoFormat, kASIODSDFormat), ASE_SUCCESS);

        EXPECT_EQ(Format(asio, kAsioSetIoFormat, kASIOPCMFormat), ASE_SUCCESS);
        EXPECT_EQ(asio->future(kAsioGetIoFormat, &format), ASE_SUCCESS);
        EXPECT_EQ(format.FormatType, kASIOPCMFormat);
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, 44100.0) << "the first PCM rate of the list";
        EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
        // The PCM layout is back as it was after init.
        EXPECT_EQ(inputs, 4);
        asio->Release();
    });
    const auto requests = Requests();
    // In both directions the mode goes out before the rate. The refused 44100, the format queries
    // and the repeated switches leave no trace here.
    const std::vector<std::pair<ULONG, ULONG>> expected = {{ZENTOR_MSG_SET_DSD_MODE, 1},
                                                           {ZENTOR_MSG_SET_SAMPLE_RATE, 2822400},
                                                           {ZENTOR_MSG_SET_SAMPLE_RATE, 5644800},
                                                           {ZENTOR_MSG_SET_DSD_MODE, 0},
                                                           {ZENTOR_MSG_SET_SAMPLE_RATE, 44100}};
    // Fatal, because the loop below indexes both lists by the expected size.
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].code, expected[i].first) << i;
        EXPECT_EQ(requests[i].value, expected[i].second) << i;
    }
}

// The switch takes two requests, and either can fail. Whichever does, the host must see PCM with
// its six outputs, and the device must not be left in DSD mode.
TEST_F(AsioDriverTest, AFailedFormatSwitchLeavesTheFormatAsItWas) {
    // A refusal field of 0 leaves that request accepted. `codes` lists the requests expected in
    // order: one when the mode is refused, three when the rate is, the last undoing the mode.
    struct Case {
        const char* what;
        DWORD refuseDsdMode;
        DWORD refuseRates;
        std::vector<ULONG> codes;
    } cases[] = {
        {"DSD mode refused", ZENTOR_STATUS_INVALID_COMMAND, 0, {ZENTOR_MSG_SET_DSD_MODE}},
        {"rate refused",
         0,
         ZENTOR_STATUS_SOUND_DEVICE_IN_USE,
         {ZENTOR_MSG_SET_DSD_MODE, ZENTOR_MSG_SET_SAMPLE_RATE, ZENTOR_MSG_SET_DSD_MODE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInOptions options;
        options.refuseDsdMode = c.refuseDsdMode;
        options.refuseRates = c.refuseRates;
        // The first case plugs in the device and registers the driver; later ones find both in
        // place and need just a new service with their own options.
        if (port_ == 0) {
            ASSERT_TRUE(Serve(options));
        } else {
            ASSERT_TRUE(StartStandIn(options));
        }
        Host([&](IASIO* asio) {
            ASSERT_EQ(asio->init(nullptr), ASIOTrue);
            // Both refusals reach the host as the same error, whatever status the service gave.
            EXPECT_EQ(Format(asio, kAsioSetIoFormat, kASIODSDFormat), ASE_HWMalfunction);
            ASIOIoFormat format{};
            EXPECT_EQ(asio->future(kAsioGetIoFormat, &format), ASE_SUCCESS);
            EXPECT_EQ(format.FormatType, kASIOPCMFormat);
            LONG inputs = 0, outputs = 0;
            EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
            EXPECT_EQ(outputs, 6);
            asio->Release();
        });
        // Taken before the service is dropped at the end of the round.
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), c.codes.size());
        for (size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(requests[i].code, c.codes[i]) << i;
        // Of the two cases, the one with three requests is the refused rate; its last request must
        // carry 0, where the first asked for DSD.
        if (c.codes.size() == 3) {
            EXPECT_EQ(requests[2].value, 0u) << "the device is put back to PCM";
        }
        // Ends this case's service, so that the next case can start one with other options on the
        // same device.
        service_.reset();
    }
}

// What the control-panel program saw of its start.
std::mutex gPanelLock;
// Filled by the panel program and polled by the test, so it is guarded by gPanelLock.
std::vector<std::u16string> gPanelStarts;

// Keeps the whole command line, which shows the path and the arguments exactly as the driver
// passed them.
int PanelMain(int, WCHAR**) {
    std::lock_guard lock(gPanelLock);
    gPanelStarts.push_back(GetCommandLineW());
    return 0;
}

// The object is used without init and without a device: opening the panel depends on neither.
TEST_F(AsioDriverTest, ControlPanelStartsItsProgramFromTheDriversFolder) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    platform::win32::Image panel;
    panel.path = u"C:\\Program Files\\Quintara\\zentorcpl.exe";
    panel.wmain = PanelMain;
    machine_->RegisterProgramImage(panel);
    gPanelStarts.clear();
    Host([&](IASIO* asio) {
        EXPECT_EQ(asio->controlPanel(), ASE_OK);
        asio->Release();
    });
    // controlPanel does not wait for the program, so the test waits for it to leave its command
    // line.
    EXPECT_TRUE(RunUntil([] {
        std::lock_guard lock(gPanelLock);
        return !gPanelStarts.empty();
    }));
    std::lock_guard lock(gPanelLock);
    // Exactly one start is expected; the check is fatal because the next line reads the first
    // entry.
    ASSERT_EQ(gPanelStarts.size(), 1u);
    // The path is quoted because it contains spaces; unquoted, it could be split at "C:\Program".
    EXPECT_EQ(gPanelStarts[0], u"\"C:\\Program Files\\Quintara\\zentorcpl.exe\" -asio");
}

// No panel program is registered in this machine, yet the host still gets ASE_OK.
TEST_F(AsioDriverTest, AMissingControlPanelIsNotReported) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    Host([&](IASIO* asio) {
        EXPECT_EQ(asio->controlPanel(), ASE_OK);
        asio->Release();
    });
}

} // namespace
} // namespace asio_test
