// The FPGA bitstream on the wire: chunks of 8192 bytes with every byte's bits reversed, a
// short last chunk with 16 bytes 0xFF behind it, the end request after a pause; the FPGA
// proves what it took through register 7. A read error halfway ends the download as a
// failure instead of configuring a truncated bitstream.
#include <ostream>

#include "driver/boot/tests/boot_machine.h"
#include "platform/kernel/faults.h"
#include "platform/usb/usb.h"

namespace boot_test {
namespace {

using platform::kernel::FaultSite;
using platform::kernel::ScopedFault;

constexpr UCHAR kFpgaStart = 0x08;
constexpr UCHAR kFpgaEnd = 0x09;
constexpr char kBitstreamPath[] = "\\SystemRoot\\system32\\drivers\\qxquintara_fpga.bit";

UCHAR Reversed(UCHAR b) {
    UCHAR r = 0;
    for (int bit = 0; bit < 8; ++bit)
        r = static_cast<UCHAR>(r | ((b >> bit) & 1) << (7 - bit));
    return r;
}

class FpgaDownloadTest : public BootTest {
protected:
    // The bulk transfers between the start and the end request, and those two requests.
    struct Download {
        std::vector<UrbLog::Entry> chunks;
        std::optional<UrbLog::Entry> start, end;
    };
    Download Sent() {
        Download d;
        for (UrbLog::Entry& e : log_->Entries()) {
            const bool vendor = e.function == URB_FUNCTION_VENDOR_DEVICE;
            if (vendor && e.request == kFpgaStart)
                d.start = e;
            else if (vendor && e.request == kFpgaEnd)
                d.end = e;
            else if (d.start && !d.end && e.function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
                d.chunks.push_back(std::move(e));
        }
        return d;
    }
};

struct BitstreamCase {
    const char* name;
    std::uint32_t bytes;
    std::vector<std::uint32_t> chunks;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const BitstreamCase& c, std::ostream* os) {
    *os << c.name;
}

class Bitstreams : public FpgaDownloadTest, public testing::WithParamInterface<BitstreamCase> {};

TEST_P(Bitstreams, GoOutInChunksWithTheirBitsReversed) {
    const BitstreamCase& c = GetParam();
    Settings settings;
    settings.installation.fpgaBytes = c.bytes;
    settings.installation.fpgaId = kBitstreamFpgaId;
    InstallDriver(settings);
    QuintaraConfig config;
    config.stage = peers::quintara::boot_stage::kBootLoader;
    const unsigned port = PlugWatched(config);
    ASSERT_TRUE(AwaitBooted());

    const Download sent = Sent();
    ASSERT_TRUE(sent.start && sent.end);
    std::vector<std::uint32_t> sizes;
    std::vector<UCHAR> wire;
    for (const auto& chunk : sent.chunks) {
        sizes.push_back(static_cast<std::uint32_t>(chunk.out.size()));
        wire.insert(wire.end(), chunk.out.begin(), chunk.out.end());
    }
    EXPECT_EQ(sizes, c.chunks);
    EXPECT_EQ(Watched().State().fpgaChunkSizes, c.chunks) << "as the interface received them";
    EXPECT_GE(sent.end->ms - sent.chunks.back().ms, 20) << "a pause before the end request";

    const auto images = peers::installer::MakeInstalledImages(settings.installation);
    const std::vector<UCHAR>& file = images[2].image.file;
    ASSERT_EQ(file.size(), c.bytes);
    const std::size_t tail = c.bytes % 8192 == 0 ? 0 : 16;
    ASSERT_EQ(wire.size(), file.size() + tail);
    for (std::size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(wire[i], Reversed(file[i])) << "byte " << i;
    EXPECT_TRUE(std::all_of(wire.end() - tail, wire.end(), [](UCHAR b) { return b == 0xFF; }));
    EXPECT_EQ(FunctionDevice(port)->Register7(), kBitstreamFpgaId)
        << "the FPGA runs what it was sent";
}

INSTANTIATE_TEST_SUITE_P(Sizes, Bitstreams,
                         testing::Values(BitstreamCase{"OneByteOverAChunk", 8193, {8192, 17}},
                                         BitstreamCase{"TwoWholeChunks", 16384, {8192, 8192}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FpgaDownloadTest, AReadErrorHalfwayEndsTheDownloadAsAFailure) {
    InstallDriver(); // a bitstream of 20000 bytes: three chunks
    // The CRC pass reads three chunks and the end of the file; the download's second read
    // fails.
    ScopedFault readError({FaultSite::FileRead, kBitstreamPath, 5, 1});
    QuintaraConfig config;
    config.stage = peers::quintara::boot_stage::kBootLoader;
    const unsigned port = PlugWatched(config);
    EXPECT_EQ(StateOf(port), DeviceState::Failed);
    EXPECT_EQ(readError.Produced(), 1u);
    EXPECT_EQ(LogTexts(), (Texts{u"FPGA download failed.", u"Boot hardware failed."}));
    for (const auto& entry : K().Events().Entries())
        EXPECT_EQ(entry.finalStatus, STATUS_IO_DEVICE_ERROR);
    const Download sent = Sent();
    EXPECT_EQ(sent.chunks.size(), 1u);
    EXPECT_TRUE(sent.end) << "the end request lets the FPGA drop what it has";
    EXPECT_FALSE(Watched().State().fpgaConfigured);
    EXPECT_TRUE(log_->VendorRequests(kRamWrite).empty()) << "no application after a failed FPGA";
}

} // namespace
} // namespace boot_test
