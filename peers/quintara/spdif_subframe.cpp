#include "peers/quintara/spdif_subframe.h"

#include <bit>

namespace peers::quintara {

namespace {

// Preamble cells for a preceding line level of 0 (inverted after a level of 1).
constexpr std::uint8_t kCellsB = 0b11101000;
constexpr std::uint8_t kCellsM = 0b11100010;
constexpr std::uint8_t kCellsW = 0b11100100;

// Slots 4-31 as a 28-bit value, slot 4 in bit 0.
std::uint32_t DataSlots(const Subframe& s) {
    return (s.audio & 0xFFFFFF) | (s.validity ? 1u << 24 : 0) | (s.user ? 1u << 25 : 0) |
           (s.channelStatus ? 1u << 26 : 0) | (s.parity ? 1u << 27 : 0);
}

} // namespace

bool EvenParityBit(const Subframe& s) {
    Subframe t = s;
    t.parity = false;
    return (std::popcount(DataSlots(t)) & 1) != 0;
}

bool ParityOk(const Subframe& s) {
    return (std::popcount(DataSlots(s)) & 1) == 0;
}

void SetParity(Subframe& s) {
    s.parity = EvenParityBit(s);
}

std::uint32_t ToQuadlet(const Subframe& s) {
    std::uint32_t code = 2; // no preamble of the three
    if (s.preamble != Preamble::Invalid)
        code = static_cast<std::uint32_t>(s.preamble);
    return DataSlots(s) | code << 28;
}

Subframe FromQuadlet(std::uint32_t q) {
    Subframe s;
    s.audio = q & 0xFFFFFF;
    s.validity = (q >> 24) & 1;
    s.user = (q >> 25) & 1;
    s.channelStatus = (q >> 26) & 1;
    s.parity = (q >> 27) & 1;
    const std::uint32_t code = q >> 28;
    s.preamble = code == 3   ? Preamble::B
                 : code == 1 ? Preamble::M
                 : code == 0 ? Preamble::W
                             : Preamble::Invalid;
    return s;
}

std::uint64_t SpdifLineEncoder::Encode(const Subframe& s) {
    std::uint64_t cells = 0;
    int pos = 63;
    auto put = [&](bool cell) {
        if (cell)
            cells |= std::uint64_t{1} << pos;
        --pos;
        level_ = cell;
    };
    auto slot = [&](bool bit) {
        const bool first = !level_;
        put(first);
        put(bit ? !first : first);
    };
    std::uint8_t pattern = 0;
    switch (s.preamble) {
    case Preamble::B:
        pattern = kCellsB;
        break;
    case Preamble::M:
        pattern = kCellsM;
        break;
    case Preamble::W:
        pattern = kCellsW;
        break;
    case Preamble::Invalid:
        break;
    }
    if (pattern != 0) {
        const bool invert = level_;
        for (int i = 7; i >= 0; --i)
            put((((pattern >> i) & 1) != 0) != invert);
    } else {
        for (int i = 0; i < 4; ++i)
            slot(false);
    }
    const std::uint32_t data = DataSlots(s);
    for (int i = 0; i < 28; ++i)
        slot(((data >> i) & 1) != 0);
    return cells;
}

LineDecoded SpdifLineDecoder::Decode(std::uint64_t cells) {
    LineDecoded d;
    auto cell = [cells](int i) { return ((cells >> (63 - i)) & 1) != 0; };
    // A subframe starts with a transition from the level the previous one left.
    if (started_ && cell(0) == level_)
        d.biphaseError = true;
    const bool invert = cell(0) == false; // normalise to "preceded by level 0"
    std::uint8_t head = 0;
    for (int i = 0; i < 8; ++i)
        head = static_cast<std::uint8_t>(head << 1 | ((cell(i) != invert) ? 1 : 0));
    switch (head) {
    case kCellsB:
        d.subframe.preamble = Preamble::B;
        break;
    case kCellsM:
        d.subframe.preamble = Preamble::M;
        break;
    case kCellsW:
        d.subframe.preamble = Preamble::W;
        break;
    default:
        d.subframe.preamble = Preamble::Invalid;
        d.preambleError = true;
        break;
    }
    std::uint32_t data = 0;
    for (int i = 0; i < 28; ++i) {
        const int c = 8 + 2 * i;
        if (cell(c) == cell(c - 1))
            d.biphaseError = true;
        if (cell(c) != cell(c + 1))
            data |= 1u << i;
    }
    d.subframe.audio = data & 0xFFFFFF;
    d.subframe.validity = (data >> 24) & 1;
    d.subframe.user = (data >> 25) & 1;
    d.subframe.channelStatus = (data >> 26) & 1;
    d.subframe.parity = (data >> 27) & 1;
    level_ = cell(63);
    started_ = true;
    return d;
}

} // namespace peers::quintara
