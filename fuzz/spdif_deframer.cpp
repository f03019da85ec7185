// The S/PDIF input's deframer on the subframe pairs of the device's packets: a stream of
// well-formed pairs from the output's framer (so the lock, the rate measurement and the
// conversion are reached) with the input choosing the rates, how many pairs each packet
// carries and which quadlets are replaced by its own bytes. Whatever arrives, the rings stay
// within their capacity, the reported status within its values, and silence or audio comes
// out for every frame.
#include <cstdint>

#include "driver/dsp/spdif_deframer.h"
#include "driver/dsp/spdif_framer.h"
#include "fuzz/support/fuzz_input.h"

namespace {

constexpr ULONG kDeviceRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
constexpr ULONG kInputRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    static SpdifDeframer deframer; // 100 KB: not on the stack
    const ULONG deviceRate = kDeviceRates[in.Below(8)];
    if (!deframer.SetRate(deviceRate))
        __builtin_trap();
    SpdifFramer framer;
    framer.SetRate(kInputRates[in.Below(7)]);
    framer.Start(in.Bool() ? SpdifFramer::kNonPcm : SpdifFramer::kPcm);
    const ULONG frames = (deviceRate + 7999) / 8000;
    ULONG sample = 0;
    while (!in.Empty()) {
        // A packet: up to two pairs per frame, some of them replaced by the input's bytes.
        const ULONG pairs = in.Below(2 * frames + 1);
        const std::uint8_t damage = in.U8();
        for (ULONG p = 0; p < pairs; ++p) {
            ULONG q[2];
            sample += 0x1357;
            framer.Frame(static_cast<LONG>(sample << 8), -static_cast<LONG>(sample << 8), q);
            if ((damage & 0x80) != 0 && p == (damage & 0x0F)) {
                q[0] = in.U32();
                q[1] = in.U32();
            }
            deframer.Deframe(q[0], q[1]);
        }
        deframer.Process(frames);
        for (ULONG f = 0; f < frames; ++f) {
            LONG left;
            LONG right;
            deframer.Pop(&left, &right);
            if (deframer.GetState() != SpdifDeframer::kPcmLocked && (left | right) != 0)
                __builtin_trap(); // silence unless locked to PCM
        }
        if (deframer.RingFill() > deframer.RingCapacity() || deframer.ReceiverState() < 1 ||
            deframer.ReceiverState() > 3 || deframer.Format() > 2)
            __builtin_trap();
    }
    return 0;
}
