#include "driver/boot/endpoint_config.h"

#include "driver/boot/rate_summary.h"
#include "driver/stream/iso_stream.h"

namespace {

constexpr ULONG kFamilies[6][2] = {{44100, 48000},   {88200, 96000}, {176400, 192000},
                                   {352800, 384000}, {2822400, 0},   {5644800, 0}};
constexpr ULONG kHeaderBytes = 4;

ULONG PacketBytes(NTSTATUS layoutStatus, const IsoLayout& layout) {
    // A layout beyond the packet limit is announced at the limit.
    return 4 * (NT_SUCCESS(layoutStatus) ? layout.maxPacketQuadlets : kIsoMaxPacketQuadlets);
}

void PutLe16(UCHAR* at, ULONG value) {
    at[0] = static_cast<UCHAR>(value);
    at[1] = static_cast<UCHAR>(value >> 8);
}

} // namespace

void BuildEndpointConfig(const ZENTOR_HW_SETUP_BLOCK& block, UCHAR config[kEndpointConfigBytes]) {
    for (ULONG family = 0; family < 6; ++family) {
        ULONG in = kHeaderBytes;
        ULONG out = kHeaderBytes;
        for (const ULONG rate : kFamilies[family]) {
            RateSummary s;
            if (rate == 0 || !NT_SUCCESS(SummariseRate(block, rate, &s)))
                continue;
            const ULONG frames = s.rateEntry->MaxFramesPerMicroframe;
            IsoLayout layout{};
            NTSTATUS status =
                IsoInLayout(s.i2sInputs, s.spdifInputs, CompactSpdifInput(s), frames, &layout);
            const ULONG inBytes = PacketBytes(status, layout);
            status = IsoOutLayout(s.i2sOutputs, s.spdifOutputs, frames, &layout);
            const ULONG outBytes = PacketBytes(status, layout);
            in = inBytes > in ? inBytes : in;
            out = outBytes > out ? outBytes : out;
        }
        PutLe16(config + 4 * family, in);
        PutLe16(config + 4 * family + 2, out);
    }
}
