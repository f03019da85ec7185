// The S/PDIF output's framer: each pair of internal samples becomes two subframe quadlets of
// the consumer format (audio in bits 0-23, validity 24, user 25, channel status 26, parity 27
// making bits 0-27 even, preamble code in 28-29: 3 B at a block start, 1 M, 0 W for the right
// subframe). The channel status of both sides is sent one bit per frame over 192-frame blocks.
// A new status is staged and taken at the next block start; the output is muted until then,
// so a receiver never sees a block that mixes two statuses. Integer only.
#pragma once

#include "platform/kernel/wdm.h"

class SpdifFramer {
public:
    static constexpr ULONG kBlockFrames = 192;
    static constexpr ULONG kStatusWords = kBlockFrames / 32;

    enum Format : ULONG { kNotStarted = 0, kPcm = 1, kNonPcm = 2 };

    // The rate the PCM channel status names.
    void SetRate(ULONG rate) { rate_ = rate; }
    ULONG Rate() const { return rate_; }
    // A new block at frame 0 with the status of `format` in effect at once.
    void Start(Format format);
    // Stages the status of `format`: the output is muted up to the next block start, where
    // it takes effect.
    void Stage(Format format);

    // Frames one pair into quadlets[0] (left) and quadlets[1] (right).
    void Frame(LONG left, LONG right, ULONG* quadlets) { FrameRun(&left, &right, 1, quadlets, 2); }
    // Frames `count` pairs, one after the other, into the quadlet pairs `stride` quadlets
    // apart from `quadlets` on.
    void FrameRun(const LONG* left, const LONG* right, ULONG count, ULONG* quadlets, ULONG stride);

    // The format in effect (kNotStarted before the first start).
    Format Current() const { return live_.format; }
    bool LoadPending() const { return pending_; }
    ULONG FrameInBlock() const { return frame_; }

    // Bit 27 set when bits 0-26 hold an odd number of ones.
    static ULONG WithParity(ULONG quadlet) {
        return (quadlet & ~0x08000000u) | Parity(quadlet & 0x07FFFFFF) << 27;
    }
    // 1 when `bits` holds an odd number of ones: folded to four bits, then looked up in a
    // 16-bit table of the four-bit parities.
    static ULONG Parity(ULONG bits) {
        bits ^= bits >> 16;
        bits ^= bits >> 8;
        bits ^= bits >> 4;
        return 0x6996u >> (bits & 0xF) & 1;
    }

private:
    struct Words {
        Format format;
        ULONG base[2];
        ULONG status[2][kStatusWords]; // bit k of the block: bit k % 32 of word k / 32
    };
    Words Build(Format format) const;

    ULONG rate_ = 48000;
    Words live_ = {};
    Words staging_ = {};
    bool pending_ = false;
    ULONG frame_ = 0;
};
