// The driver with the real service: init waits for the service to bring streaming up, the
// host streams and switches formats through the service's requests, and the service's idle
// stop follows the host's release.
#include "asio/tests/asio_machine.h"

namespace asio_test {
namespace {

using peers::asio_host::AsioHost;
using peers::asio_host::Layout;

using AsioServiceTest = AsioMachineTest;

TEST_F(AsioServiceTest, TheServiceStreamsForTheHostAndStopsWhenItGoes) {
    ASSERT_TRUE(InstallAndStart());
    port_ = PlugQuiet();
    ASSERT_TRUE(WaitForState(ZENTOR_STREAMING_STATE_READY));
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    HostProgram([&](AsioHost& host) {
        IASIO* asio = host.Driver();
        const LONGLONG before = NowMs();
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        EXPECT_LT(NowMs() - before, 2000) << "the service reaches Running within the wait";
        LONG inputs = 0, outputs = 0;
        EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
        EXPECT_GT(inputs, 0);
        EXPECT_GT(outputs, 0);

        // The driver's preferred size (its ASIO period under the service's buffer setting).
        LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        ASSERT_EQ(asio->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        ASSERT_GT(preferred, 0);
        ASSERT_EQ(host.CreateBuffers(Layout{{0}, {0, 1}}, preferred), ASE_OK);
        ASSERT_EQ(host.Start(), ASE_OK);
        Sleep(1000);
        EXPECT_EQ(host.Stop(), ASE_OK);
        // A second of switches, and the two of the prefill.
        const ULONG perSecond = static_cast<ULONG>(rate) / static_cast<ULONG>(preferred);
        EXPECT_GE(host.Switches(), 2 + perSecond - 2);
        EXPECT_LE(host.Switches(), 2 + perSecond + 2);
        EXPECT_EQ(host.Dispose(), ASE_OK);

        // DSD through the service's requests 1004 and 1001, and back.
        ASIOIoFormat format{};
        format.FormatType = kASIODSDFormat;
        ASSERT_EQ(asio->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, 2822400.0);
        EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
        ASIOChannelInfo info{};
        EXPECT_EQ(asio->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.type, ASIOSTDSDInt8MSB1);
        format.FormatType = kASIOPCMFormat;
        EXPECT_EQ(asio->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        EXPECT_LE(rate, 384000.0);
    });
    const LONGLONG gone = NowMs();
    EXPECT_TRUE(WaitForState(ZENTOR_STREAMING_STATE_READY, 6000));
    EXPECT_GE(NowMs() - gone, 3000) << "the driver's idle notice comes 3 s after its client";
    EXPECT_EQ(Usage().asioClients, 0);
    EXPECT_EQ(Usage().enabledAsioChannels, 0);
}

} // namespace
} // namespace asio_test
