// Test inputs for the integer kernels and a digest of what they produce: words that meet every
// edge of the arithmetic (full scale both ways, the saturation words, the 24-bit limits, small
// values, random words with any low bits) and an FNV-1a digest of output words, so that a test
// can pin a kernel's exact output over a varied input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "platform/kernel/wdm.h"

namespace dsp_test {

inline constexpr LONG kEdgeWords[] = {0,
                                      1,
                                      -1,
                                      0x7F,
                                      0x80,
                                      0xFF,
                                      0x100,
                                      -0x100,
                                      0x7FFFFF00,
                                      0x7FFFFFFF,
                                      -0x7FFFFFFF,
                                      static_cast<LONG>(0x80000000),
                                      static_cast<LONG>(0x80000100),
                                      0x7FFFFE00,
                                      0x40000000,
                                      -0x40000000,
                                      0x3FFFFFFF,
                                      -0x3FFFFFFF};

// A word: an edge (a quarter), any 32-bit word (a quarter) or 24-bit audio (a half).
inline LONG RandomWord(std::mt19937& rng) {
    const ULONG kind = rng() % 4;
    if (kind == 0)
        return kEdgeWords[rng() % std::size(kEdgeWords)];
    if (kind == 1)
        return static_cast<LONG>(rng());
    return static_cast<LONG>(rng() & 0xFFFFFF00u);
}

class Digest {
public:
    void Add(LONG word) {
        value_ ^= static_cast<std::uint32_t>(word);
        value_ *= 1099511628211ull;
    }
    void Add(const LONG* words, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            Add(words[i]);
    }
    std::uint64_t Value() const { return value_; }

private:
    std::uint64_t value_ = 14695981039346656037ull;
};

} // namespace dsp_test
