// The FPGA configuration port behind the boot loader's bulk OUT endpoint. The host starts a
// download with request 0x08, sends the bitstream in chunks with the bit order of every byte
// reversed (bit 7 first on the wire), pads a short last chunk with 0xFF, and ends with
// request 0x09. The FPGA takes the bitstream whose marker is at its start, checks it, and
// ignores 0xFF padding behind it; anything else behind it is a corrupt bitstream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "peers/quintara/firmware_image.h"

namespace peers::quintara {

class FpgaLoader {
public:
    static constexpr std::size_t kMaxBitstreamBytes = 8u << 20;
    static constexpr std::size_t kMaxChunksKept = 4096;

    void Begin();
    bool Receiving() const { return receiving_; }
    void Take(std::span<const std::uint8_t> chunk);

    struct Result {
        bool accepted = false;
        ImageMarker marker;
        std::string reason; // why a bitstream was not accepted
    };
    Result End();

    // The sizes of the chunks of the last download, as they arrived (the first 4096).
    const std::vector<std::uint32_t>& ChunkSizes() const { return chunks_; }
    std::uint64_t BytesReceived() const { return received_; }

    static std::uint8_t ReverseBits(std::uint8_t b);

private:
    bool receiving_ = false;
    bool overflow_ = false;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> chunks_;
    std::uint64_t received_ = 0;
};

} // namespace peers::quintara
