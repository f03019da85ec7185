// One S/PDIF subframe (IEC 60958): 32 time slots, slots 0-3 the preamble (B: left channel,
// first frame of a 192-frame block; M: left channel; W: right channel), slots 4-27 the
// 24-bit audio word least significant bit first, then validity V, user data U, channel
// status C and parity P (slots 4-31 hold an even number of ones).
//
// Two representations: the quadlet of the isochronous packets (bits 0-23 audio, 24 V, 25 U,
// 26 C, 27 P, 28-29 preamble code 3 = B, 1 = M, 0 = W) and the line signal, biphase-mark
// coded into 64 cells per subframe (two cells per slot, a transition at every slot boundary
// and one in the middle of a 1; the preambles break that rule so that a receiver finds
// them). The 64 cells are held in a u64, the first cell in bit 63.
#pragma once

#include <cstdint>

namespace peers::quintara {

enum class Preamble : std::uint8_t { W = 0, M = 1, B = 3, Invalid = 0xFF };

struct Subframe {
    Preamble preamble = Preamble::W;
    std::uint32_t audio = 0; // 24 bits
    bool validity = false;
    bool user = false;
    bool channelStatus = false;
    bool parity = false;

    bool operator==(const Subframe&) const = default;
};

// The parity bit that makes slots 4-31 even.
bool EvenParityBit(const Subframe& s);
bool ParityOk(const Subframe& s);
void SetParity(Subframe& s);

inline constexpr std::uint32_t kEmptySpdifSlot = 0x40000000; // an IN slot without a subframe

std::uint32_t ToQuadlet(const Subframe& s);
// Bits 28-29 give the preamble; code 2 or any of bits 30-31 set gives Preamble::Invalid.
Subframe FromQuadlet(std::uint32_t quadlet);

class SpdifLineEncoder {
public:
    // The 64 cells of one subframe, continuing from the line level the previous one left.
    // An invalid preamble is sent as four ordinary zero slots (no code violation).
    std::uint64_t Encode(const Subframe& s);

private:
    bool level_ = false;
};

struct LineDecoded {
    Subframe subframe;
    bool preambleError = false; // slots 0-3 are none of B, M, W
    bool biphaseError = false;  // a slot boundary without a transition
};

class SpdifLineDecoder {
public:
    LineDecoded Decode(std::uint64_t cells);

private:
    bool level_ = false;
    bool started_ = false;
};

} // namespace peers::quintara
