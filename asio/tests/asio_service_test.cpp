// The driver object through COM with the real service and driver.
#include "asio/tests/asio_machine.h"
#include "asio/zentor_asio_client.h"

namespace asio_test {
namespace {

using AsioServiceTest = AsioMachineTest;

TEST_F(AsioServiceTest, Explore) {
    ASSERT_TRUE(PlugAndServe());
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    Host([&](IASIO* asio) {
        ASSERT_NE(asio, nullptr);
        EXPECT_EQ(asio->init(nullptr), ASIOTrue);
        LONG a, b, c, d;
        asio->getBufferSize(&a, &b, &c, &d);
        printf("sizes %d %d %d %d\n", a, b, c, d);
        asio->getLatencies(&a, &b);
        printf("lat %d %d\n", a, b);
        ZentorAsioClient client;
        client.Open(ZENTOR_INTERFACE_GUID_STRING, false, false);
        ZENTOR_ASIO_RATE_INFO info{};
        client.GetRateInfo(&info);
        for (ULONG i = 0; i < info.Rates.Count; ++i)
            printf("rate %u\n", info.Rates.Rates[i]);
        printf("cur %u frames %u\n", info.Rates.CurrentRate, info.BufferFrames);
        asio->Release();
    });
}

} // namespace
} // namespace asio_test
