#include "driver/dsp/spdif_framer.h"

namespace {

constexpr ULONG kValidity = 1u << 24; // "not suitable for conversion"
constexpr ULONG kStatusShift = 26;
constexpr ULONG kPreambleB = 0x30000000;
constexpr ULONG kPreambleM = 0x10000000;

void Set(ULONG* words, ULONG bit) {
    words[bit / 32] |= 1u << (bit % 32);
}

// Bits 24-27 of the consumer status (bit 24 first) for a rate; "1000" for any other rate.
ULONG FsBits(ULONG rate) {
    switch (rate) {
    case 32000:
        return 0b0011;
    case 44100:
        return 0b0000;
    case 48000:
        return 0b0010;
    case 88200:
        return 0b1000;
    case 96000:
        return 0b1010;
    case 176400:
        return 0b1100;
    case 192000:
        return 0b1110;
    default:
        return 0b0001;
    }
}

} // namespace

SpdifFramer::Words SpdifFramer::Build(Format format) const {
    Words w = {};
    w.format = format;
    for (ULONG side = 0; side < 2; ++side) {
        ULONG* status = w.status[side];
        Set(status, 2); // copying permitted
        if (format == kNonPcm) {
            Set(status, 1);  // non-audio
            Set(status, 25); // 48 kHz
            w.base[side] = kValidity;
            continue;
        }
        Set(status, 20 + side); // channel number: left 1, right 2
        const ULONG fs = FsBits(rate_);
        for (ULONG b = 0; b < 4; ++b)
            if (fs & 1u << b)
                Set(status, 24 + b);
        Set(status, 32); // maximum word length 24 bits
        Set(status, 33); // word length 24 bits ("101" in bits 33-35)
        Set(status, 35);
    }
    return w;
}

void SpdifFramer::Start(Format format) {
    live_ = staging_ = Build(format);
    pending_ = false;
    frame_ = 0;
}

void SpdifFramer::Stage(Format format) {
    staging_ = Build(format);
    pending_ = true;
}

void SpdifFramer::FrameRun(const LONG* left, const LONG* right, ULONG count, ULONG* quadlets,
                           ULONG stride) {
    for (ULONG i = 0; i < count; ++i, quadlets += stride) {
        ULONG l = static_cast<ULONG>(left[i]);
        ULONG r = static_cast<ULONG>(right[i]);
        if (pending_) {
            if (frame_ == 0) {
                live_ = staging_;
                pending_ = false;
            } else {
                l = r = 0;
            }
        }
        const ULONG k = frame_;
        const ULONG word = k / 32;
        const ULONG bit = k % 32;
        const ULONG leftStatus = (live_.status[0][word] >> bit) & 1;
        const ULONG rightStatus = (live_.status[1][word] >> bit) & 1;
        quadlets[0] = WithParity(leftStatus << kStatusShift | l >> 8 | live_.base[0]) |
                      (k == 0 ? kPreambleB : kPreambleM);
        quadlets[1] = WithParity(rightStatus << kStatusShift | r >> 8 | live_.base[1]);
        frame_ = k + 1 == kBlockFrames ? 0 : k + 1;
    }
}
