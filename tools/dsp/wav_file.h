// Stereo WAV files of 24-bit or 32-bit integer PCM, as the DSP tool reads and writes them.
// Samples are held in the driver's internal format: a signed 32-bit word with the audio in
// its top 24 bits (a 32-bit file keeps all its bits; the driver's DSP uses the top 24).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wav {

struct Audio {
    std::uint32_t rate = 0;
    std::uint16_t bits = 0; // 24 or 32
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
};

// Parses a whole file's bytes. On failure returns false with `error` saying what is wrong.
bool Parse(const std::vector<std::uint8_t>& bytes, Audio& audio, std::string& error);
bool Read(const std::string& path, Audio& audio, std::string& error);

std::vector<std::uint8_t> Serialise(const Audio& audio);
bool Write(const std::string& path, const Audio& audio, std::string& error);

} // namespace wav
