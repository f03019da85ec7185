/*
 * Takes values off the front of a fuzz input through one shared position that moves only forward
 * and stops at the end, so the order of calls decides which bytes each value gets.
 */
#include "fuzz/support/fuzz_input.h"

#include <algorithm>

namespace fuzz {

std::uint8_t Input::U8() {
    return Empty() ? 0 : data_[position_++];
}

std::uint16_t Input::U16() {
    // Read in its own statement so the low byte is taken first: bytes 34 12 give 0x1234.
    const std::uint16_t low = U8();
    return static_cast<std::uint16_t>(low | (U8() << 8));
}

std::uint32_t Input::U32() {
    const std::uint32_t low = U16();
    return low | (static_cast<std::uint32_t>(U16()) << 16);
}

std::span<const std::uint8_t> Input::Bytes(std::size_t count) {
    const std::size_t n = std::min(count, Remaining());
    std::span<const std::uint8_t> bytes(data_ + position_, n);
    position_ += n;
    return bytes;
}

std::vector<std::uint8_t> Input::Padded(std::size_t count) {
    const auto bytes = Bytes(count);
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    out.resize(count, 0);
    return out;
}

} // namespace fuzz
