// Reads a fuzz input as a sequence of values: the first bytes pick what a target does, the
// rest is the data it hands the code under test. Reading past the end gives zeros (and an
// empty rest), so every input is a valid program for the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return position_ >= size_; }
    std::size_t Remaining() const { return size_ - position_; }

    std::uint8_t U8();
    std::uint16_t U16(); // little-endian
    std::uint32_t U32(); // little-endian
    bool Bool() { return (U8() & 1) != 0; }
    // A value in [0, count) (count > 0).
    std::uint32_t Below(std::uint32_t count) { return U32() % count; }
    // Up to `count` bytes (fewer at the end).
    std::span<const std::uint8_t> Bytes(std::size_t count);
    // `count` bytes, zero-filled past the end.
    std::vector<std::uint8_t> Padded(std::size_t count);
    // Everything that is left.
    std::span<const std::uint8_t> Rest() { return Bytes(Remaining()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace fuzz
