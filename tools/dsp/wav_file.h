// WAV files of 24-bit or 32-bit integer PCM, as the DSP tool reads and writes them: stereo
// (Audio), or any number of channels up to 8 (Channels; the upmixer writes six). Samples are
// held in the driver's internal format: a signed 32-bit word with the audio in its top 24 bits
// (a 32-bit file keeps all its bits; the driver's DSP uses the top 24).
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

// One sample vector per channel, all of the same length.
struct Channels {
    std::uint32_t rate = 0;
    std::uint16_t bits = 0; // 24 or 32
    std::vector<std::vector<std::int32_t>> samples;
};
inline constexpr std::size_t kMaxChannels = 8;

// Parses a whole file's bytes. On failure returns false with `error` saying what is wrong
// (Audio: a file of other than two channels is refused).
bool Parse(const std::vector<std::uint8_t>& bytes, Channels& channels, std::string& error);
bool Parse(const std::vector<std::uint8_t>& bytes, Audio& audio, std::string& error);
bool Read(const std::string& path, Audio& audio, std::string& error);

// Stereo as plain PCM; more channels in the extensible format with the speaker positions of
// their order (front left, front right, centre, LFE, rear left, rear right, ...).
std::vector<std::uint8_t> Serialise(const Channels& channels);
std::vector<std::uint8_t> Serialise(const Audio& audio);
bool Write(const std::string& path, const Channels& channels, std::string& error);
bool Write(const std::string& path, const Audio& audio, std::string& error);

} // namespace wav
