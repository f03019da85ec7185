#include "peers/quintara/stream_format.h"

#include "zentor_rates.h"

namespace peers::quintara {

std::uint32_t RateOfAlternateSetting(std::uint8_t alternateSetting, bool family48k) {
    // A family has a 44.1 kHz and a 48 kHz member, or one member only (DSD).
    std::uint32_t any = 0;
    for (const auto& e : kZentorRateTable) {
        if (e.AlternateSetting != alternateSetting)
            continue;
        if ((e.Rate % 48000 == 0) == family48k)
            return e.Rate;
        any = e.Rate;
    }
    return any;
}

StreamFormat DeriveStreamFormat(std::uint8_t alternateSetting, const RegisterFile& registers) {
    StreamFormat f;
    const std::uint16_t control = registers.Read(reg::kControl);
    const std::uint16_t ports = registers.Read(reg::kPortEnables);
    const std::uint16_t spdif = registers.Read(reg::kSpdifEnables);
    const std::uint16_t dsd = registers.Read(reg::kDsdPorts);
    f.alternateSetting = alternateSetting;
    f.rate = RateOfAlternateSetting(alternateSetting,
                                    (registers.Read(reg::kClocks) & reg::kClocks48kFamily) != 0);
    f.dataOn = (control & reg::kControlStreaming) != 0;
    f.spdifThrough = (control & reg::kControlSpdifThrough) != 0;
    f.compactSpdifIn = (control & reg::kControlCompactSpdifIn) != 0;
    if (const ZENTOR_RATE_ENTRY* e = ZentorFindRate(f.rate)) {
        f.framesPerSecond = ZentorFrameRate(f.rate);
        f.maxFramesPerMicroframe = e->MaxFramesPerMicroframe;
    }

    auto lay = [&](std::vector<PortSlot>& slots, unsigned enableShift, bool spdifOn,
                   std::uint32_t spdifQuadlets) {
        std::uint32_t offset = 0;
        for (unsigned p = 0; p < kPortsPerDirection; ++p) {
            if (((ports >> (enableShift + p)) & 1) == 0)
                continue;
            const PortKind kind = ((dsd >> p) & 1) != 0 ? PortKind::Dsd : PortKind::I2s;
            slots.push_back({kind, static_cast<std::uint8_t>(p), offset, 2});
            offset += 2;
        }
        if (spdifOn) {
            slots.push_back({PortKind::Spdif, 0, offset, spdifQuadlets});
            offset += spdifQuadlets;
        }
        return offset;
    };
    f.inBlockQuadlets = lay(f.inputs, 0, (spdif & reg::kSpdifInput0) != 0,
                            f.compactSpdifIn ? 2 : 2 * kSpdifPairsPerBlock);
    f.outBlockQuadlets = lay(f.outputs, 8, (spdif & reg::kSpdifOutput0) != 0, 2);
    return f;
}

} // namespace peers::quintara
