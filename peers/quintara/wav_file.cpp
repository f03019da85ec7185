#include "peers/quintara/wav_file.h"

#include <cstring>
#include <iterator>

#include "peers/quintara/byte_order.h"

namespace peers::quintara {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint16_t kMaxChannels = 32;

bool ChunkIs(const std::uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

} // namespace

WavError ParseWav(std::span<const std::uint8_t> file, WavData& out) {
    out = {};
    if (file.size() < 12 || !ChunkIs(file.data(), "RIFF") || !ChunkIs(file.data() + 8, "WAVE"))
        return WavError::NotWave;
    bool haveFormat = false;
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const std::uint8_t* chunk = file.data() + pos;
        const std::uint64_t size = Le32(chunk + 4);
        const std::size_t body = pos + 8;
        const std::size_t available = file.size() - body;
        if (ChunkIs(chunk, "fmt ")) {
            if (size < 16 || size > available)
                return WavError::BadChunk;
            const std::uint8_t* f = file.data() + body;
            std::uint16_t format = Le16(f);
            out.channels = Le16(f + 2);
            out.sampleRate = Le32(f + 4);
            const std::uint16_t blockAlign = Le16(f + 12);
            out.bitsPerSample = Le16(f + 14);
            if (format == kFormatExtensible) {
                if (size < 40)
                    return WavError::BadChunk;
                format = Le16(f + 24); // the sub-format GUID starts with the format tag
            }
            if (format != kFormatPcm || out.channels == 0 || out.channels > kMaxChannels ||
                (out.bitsPerSample != 16 && out.bitsPerSample != 24 && out.bitsPerSample != 32) ||
                blockAlign != out.channels * (out.bitsPerSample / 8))
                return WavError::Unsupported;
            haveFormat = true;
        } else if (ChunkIs(chunk, "data")) {
            if (!haveFormat)
                return WavError::NoFormat;
            // A writer that stopped early leaves a size beyond the file: take the whole frames
            // there.
            const std::size_t bytesPerSample = out.bitsPerSample / 8u;
            const std::size_t frameBytes = bytesPerSample * out.channels;
            const std::uint64_t usable = std::min<std::uint64_t>(size, available);
            const std::size_t frames = static_cast<std::size_t>(usable / frameBytes);
            out.samples.resize(frames * out.channels);
            const std::uint8_t* s = file.data() + body;
            for (auto& v : out.samples) {
                if (bytesPerSample == 2)
                    v = static_cast<std::int16_t>(Le16(s)) * 256;
                else if (bytesPerSample == 3)
                    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[0]) << 8 |
                                                  static_cast<std::uint32_t>(s[1]) << 16 |
                                                  static_cast<std::uint32_t>(s[2]) << 24) >>
                        8;
                else
                    v = static_cast<std::int32_t>(Le32(s)) >> 8;
                s += bytesPerSample;
            }
            return WavError::None;
        } else if (size > available) {
            return WavError::BadChunk;
        }
        pos = body + static_cast<std::size_t>(size) + (size & 1);
    }
    return haveFormat ? WavError::NoData : WavError::NoFormat;
}

WavError ReadWav(const std::filesystem::path& path, WavData& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return WavError::CannotOpen;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    return ParseWav(bytes, out);
}

WavError WavWriter::Open(const std::filesystem::path& path, std::uint32_t sampleRate,
                         std::uint16_t channels, std::uint16_t bitsPerSample) {
    Close();
    if (channels == 0 || channels > kMaxChannels ||
        (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32))
        return WavError::Unsupported;
    file_.open(path, std::ios::binary | std::ios::trunc);
    if (!file_)
        return WavError::CannotOpen;
    channels_ = channels;
    bits_ = bitsPerSample;
    dataBytes_ = 0;
    std::uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, kFormatPcm);
    PutLe16(h + 22, channels);
    PutLe32(h + 24, sampleRate);
    PutLe32(h + 28, sampleRate * channels * (bitsPerSample / 8u));
    PutLe16(h + 32, static_cast<std::uint16_t>(channels * (bitsPerSample / 8u)));
    PutLe16(h + 34, bitsPerSample);
    std::memcpy(h + 36, "data", 4);
    file_.write(reinterpret_cast<const char*>(h), sizeof h);
    return file_ ? WavError::None : WavError::WriteFailed;
}

WavError WavWriter::Write(std::span<const std::int32_t> samples) {
    if (!file_.is_open())
        return WavError::WriteFailed;
    const std::size_t bytes = bits_ / 8u;
    scratch_.resize(samples.size() * bytes);
    std::uint8_t* p = scratch_.data();
    for (const std::int32_t v : samples) {
        const std::uint32_t word = static_cast<std::uint32_t>(v) << 8; // 24 bits at the top
        const std::uint32_t shifted = word >> (32 - bits_);
        for (std::size_t i = 0; i < bytes; ++i)
            *p++ = static_cast<std::uint8_t>(shifted >> (8 * i));
    }
    file_.write(reinterpret_cast<const char*>(scratch_.data()),
                static_cast<std::streamsize>(scratch_.size()));
    dataBytes_ += scratch_.size();
    return file_ ? WavError::None : WavError::WriteFailed;
}

WavError WavWriter::Close() {
    if (!file_.is_open())
        return WavError::None;
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes_, 0xFFFFFFDBu));
    std::uint8_t size[4];
    PutLe32(size, 36 + data);
    file_.seekp(4);
    file_.write(reinterpret_cast<const char*>(size), 4);
    PutLe32(size, data);
    file_.seekp(40);
    file_.write(reinterpret_cast<const char*>(size), 4);
    const bool ok = static_cast<bool>(file_);
    file_.close();
    return ok ? WavError::None : WavError::WriteFailed;
}

} // namespace peers::quintara
