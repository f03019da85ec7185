// The application firmware's scratch store: a small byte store that the host reads with
// vendor request 0x10 and writes with 0x11, the request's index selecting the first byte.
// Each request moves 1 to 32 bytes; one that runs past the end moves the bytes up to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace peers::quintara {

class ScratchStore {
public:
    static constexpr std::size_t kBytes = 1024;
    static constexpr std::size_t kMaxRequestBytes = 32;

    // Bytes moved; 0 for an index at or past the end.
    std::size_t Read(std::uint16_t index, std::span<std::uint8_t> out) const;
    std::size_t Write(std::uint16_t index, std::span<const std::uint8_t> in);
    void Clear() { bytes_.fill(0); }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, kBytes> bytes_{};
};

} // namespace peers::quintara
