// WAV files for signal sources and output captures: integer PCM (format 1, or the
// extensible format with the PCM sub-format), 16, 24 or 32 bits, any channel count up to 32.
// Samples are held as 24-bit values (16-bit samples shifted up, 32-bit ones shifted down).
// Every size the file states is checked against the bytes that are really there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

namespace peers::quintara {

struct WavData {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    std::vector<std::int32_t> samples; // interleaved, 24-bit values

    std::uint64_t Frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

enum class WavError {
    None,
    CannotOpen,
    NotWave,     // no RIFF/WAVE header
    BadChunk,    // a chunk runs past the end of the file
    NoFormat,    // no usable "fmt " chunk before the data
    Unsupported, // not integer PCM of 16, 24 or 32 bits, or a bad channel count
    NoData,      // no "data" chunk
    WriteFailed,
};

WavError ParseWav(std::span<const std::uint8_t> file, WavData& out);
WavError ReadWav(const std::filesystem::path& path, WavData& out);

// Writes integer PCM; the sizes in the header are filled in by Close (or the destructor).
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter() { Close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    WavError Open(const std::filesystem::path& path, std::uint32_t sampleRate,
                  std::uint16_t channels, std::uint16_t bitsPerSample = 24);
    // Interleaved 24-bit values, a whole number of frames.
    WavError Write(std::span<const std::int32_t> samples);
    WavError Close();

private:
    std::ofstream file_;
    std::uint16_t channels_ = 0;
    std::uint16_t bits_ = 0;
    std::uint64_t dataBytes_ = 0;
    std::vector<std::uint8_t> scratch_;
};

} // namespace peers::quintara
