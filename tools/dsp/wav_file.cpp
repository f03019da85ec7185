/*
 * Converts between the bytes of a WAV file and samples held one vector per channel. Reading walks
 * the RIFF chunks: the fmt chunk fills a Format that must pass every check before the data chunk
 * can be split into channels, and the walk ends at that data chunk. The stereo overloads go
 * through the same parser and the same writer as the multichannel ones, differing only in a flag
 * on the way in and a two-channel wrapper on the way out. Failures come back as false with a
 * message, to which Read adds the path. Writing builds the whole file in memory first, then puts
 * it on disk in one go.
 */
#include "tools/dsp/wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace wav {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The top byte is widened to unsigned before the shift: a value of 0x80 or more moved up 24 bits
// would not fit in a signed int. The other three bytes fit.
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// Lowest byte first, whatever the host's own byte order: 0x00000028 goes out as 28 00 00 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// `seen` is set only once a fmt chunk has passed all its checks, so it also tells the data branch
// that the other fields are usable and not zero.
struct Format {
    bool seen = false;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
};

// `stereo`: only two channels are taken.
bool ParseFormat(const std::uint8_t* p, std::uint32_t size, bool stereo, Format& format,
                 std::string& error) {
    // The caller has already made sure that `size` bytes lie inside the file, so checking `size`
    // is enough to bound the reads below.
    if (size < 16) {
        error = "the fmt chunk is shorter than 16 bytes";
        return false;
    }
    // The byte rate at offset 8 is skipped and not compared with the other fields.
    std::uint16_t tag = Le16(p);
    format.channels = Le16(p + 2);
    format.rate = Le32(p + 4);
    const std::uint16_t blockAlign = Le16(p + 12);
    format.bits = Le16(p + 14);
    if (tag == kFormatExtensible) {
        // The sub-format GUID's first two bytes carry the format tag.
        if (size < 40) {
            error = "the extensible fmt chunk is shorter than 40 bytes";
            return false;
        }
        tag = Le16(p + 24);
    }
    if (tag != kFormatPcm) {
        error = "not integer PCM (format " + std::to_string(tag) + ")";
        return false;
    }
    if (stereo && format.channels != 2) {
        error = std::to_string(format.channels) + " channels; only stereo is supported";
        return false;
    }
    // Zero channels must be refused here: the data chunk's size is later divided by a frame size
    // that has the channel count as a factor.
    if (format.channels == 0 || format.channels > kMaxChannels) {
        error = std::to_string(format.channels) + " channels; at most " +
                std::to_string(kMaxChannels) + " are supported";
        return false;
    }
    if (format.bits != 24 && format.bits != 32) {
        error = std::to_string(format.bits) + "-bit samples; only 24-bit and 32-bit are supported";
        return false;
    }
    // The data loop works out its stride from channels and bits, so the file has to agree. Stereo
    // 24-bit needs 2 * 24 / 8 = 6; a file that keeps 24-bit samples in four-byte slots would say 8
    // and is refused.
    if (blockAlign != format.channels * format.bits / 8) {
        error = "block alignment " + std::to_string(blockAlign) + " does not match the format";
        return false;
    }
    if (format.rate == 0) {
        error = "sample rate 0";
        return false;
    }
    format.seen = true;
    return true;
}

// Returns at the first data chunk, so whatever follows it is not looked at. Chunks other than fmt
// and data are stepped over. `channels` is written only when the data chunk has been accepted, so
// a failure leaves it as it was.
bool ParseChannels(const std::vector<std::uint8_t>& bytes, bool stereo, Channels& channels,
                   std::string& error) {
    // The length in bytes 4 to 7 is not checked; the bounds come from the real size of the buffer.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    Format format;
    std::size_t pos = 12;
    // Fewer than eight bytes at the end cannot hold a chunk header and end the walk without an
    // error of their own.
    while (pos + 8 <= bytes.size()) {
        const std::uint8_t* header = bytes.data() + pos;
        const std::uint32_t size = Le32(header + 4);
        pos += 8;
        // Compared with what is left, not as pos + size, so that a huge size cannot overflow the
        // sum. The loop condition keeps pos within the buffer, so the subtraction does not wrap.
        if (size > bytes.size() - pos) {
            error = "chunk '" + std::string(reinterpret_cast<const char*>(header), 4) +
                    "' runs past the end of the file";
            return false;
        }
        const std::uint8_t* body = bytes.data() + pos;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (!ParseFormat(body, size, stereo, format, error))
                return false;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // Without a format the frame size would be 0 and the remainder below would divide by
            // zero.
            if (!format.seen) {
                error = "the data chunk comes before the fmt chunk";
                return false;
            }
            const std::uint32_t width = format.bits / 8;
            const std::uint32_t frameBytes = width * format.channels;
            if (size % frameBytes != 0) {
                error = "the data chunk holds a partial frame";
                return false;
            }
            const std::size_t frames = size / frameBytes;
            channels.rate = format.rate;
            channels.bits = format.bits;
            channels.samples.assign(format.channels, std::vector<std::int32_t>(frames));
            for (std::size_t i = 0; i < frames; ++i) {
                for (std::size_t c = 0; c < format.channels; ++c) {
                    // Samples are interleaved frame by frame. In 24-bit stereo, frame 2 of the
                    // right channel starts at (2 * 2 + 1) * 3 = byte 15.
                    const std::uint8_t* s = body + (format.channels * i + c) * width;
                    // A 24-bit sample goes into the top three bytes with the low byte zero, which
                    // puts its sign bit at bit 31 and needs no sign extension: the bytes 00 00 80
                    // become 0x80000000, the most negative value.
                    channels.samples[c][i] =
                        width == 3
                            ? static_cast<std::int32_t>(
                                  (s[0] << 8 | s[1] << 16 | static_cast<std::uint32_t>(s[2]) << 24))
                            : static_cast<std::int32_t>(Le32(s));
                }
            }
            return true;
        }
        // A chunk of 5 bytes moves on by 6. If the last chunk is odd and its pad byte is absent,
        // pos ends one past the buffer and the loop condition stops the walk.
        pos += size + (size & 1); // chunks are padded to even sizes
    }
    error = format.seen ? "no data chunk" : "no fmt chunk";
    return false;
}

} // namespace

bool Parse(const std::vector<std::uint8_t>& bytes, Channels& channels, std::string& error) {
    return ParseChannels(bytes, false, channels, error);
}

// The stereo flag makes the parser refuse anything but two channels, so samples[0] and samples[1]
// exist here. On failure `audio` is left untouched.
bool Parse(const std::vector<std::uint8_t>& bytes, Audio& audio, std::string& error) {
    Channels channels;
    if (!ParseChannels(bytes, true, channels, error))
        return false;
    audio.rate = channels.rate;
    audio.bits = channels.bits;
    audio.left = std::move(channels.samples[0]);
    audio.right = std::move(channels.samples[1]);
    return true;
}

bool Read(const std::string& path, Audio& audio, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // The extra parentheses round the first iterator keep this from being read as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (!Parse(bytes, audio, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The frame count is taken from the first channel and used to index all of them, so no channel may
// be shorter than it. `bits` has to be 24 or 32, as the sample width follows from it.
std::vector<std::uint8_t> Serialise(const Channels& channels) {
    const std::uint32_t width = channels.bits / 8;
    const auto count = static_cast<std::uint16_t>(channels.samples.size());
    const std::size_t frames = channels.samples.empty() ? 0 : channels.samples[0].size();
    const auto dataBytes = static_cast<std::uint32_t>(frames * count * width);
    // More than two channels: the extensible format, whose channel mask names the speakers.
    const bool extensible = count > 2;
    const std::uint32_t fmtBytes = extensible ? 40 : 16;
    std::vector<std::uint8_t> out;
    // 28 is the 12-byte RIFF header plus two 8-byte chunk headers.
    out.reserve(28 + fmtBytes + dataBytes);
    PutTag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes, hence 20 where the reserve has
    // 28.
    Put32(out, 20 + fmtBytes + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, fmtBytes);
    Put16(out, extensible ? kFormatExtensible : kFormatPcm);
    Put16(out, count);
    Put32(out, channels.rate);
    // Bytes per second: 48000 Hz stereo at 24 bits gives 48000 * 2 * 3 = 288000.
    Put32(out, channels.rate * count * width);
    Put16(out, static_cast<std::uint16_t>(count * width));
    Put16(out, channels.bits);
    if (extensible) {
        // Size of the extension that follows: 2 bytes of valid bits, 4 of mask and 16 of GUID.
        // With this field and the basic 16 bytes it makes the 40 given as the chunk size.
        Put16(out, 22);
        Put16(out, channels.bits);     // valid bits
        // One low bit per channel: six channels give 0x3F.
        Put32(out, (1u << count) - 1); // speakers in the standard order
        // The PCM sub-format GUID.
        const std::uint8_t pcm[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                      0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        out.insert(out.end(), pcm, pcm + sizeof pcm);
    }
    PutTag(out, "data");
    Put32(out, dataBytes);
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& channel : channels.samples) {
            const auto v = static_cast<std::uint32_t>(channel[i]);
            // Bytes 1 to 3 are written and the lowest is dropped, without rounding: 0x12345678
            // goes out as 56 34 12. This mirrors the placing in ParseChannels, so 24-bit audio
            // survives a round trip unchanged.
            if (width == 3) {
                for (int b = 1; b < 4; ++b)
                    out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
            } else {
                Put32(out, v);
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> Serialise(const Audio& audio) {
    return Serialise(Channels{audio.rate, audio.bits, {audio.left, audio.right}});
}

namespace {

// A failed open needs no check of its own: it sets the stream's fail state, which is still set at
// the test below. The close comes before that test so that an error in flushing the last bytes is
// caught too.
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                std::string& error) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace

bool Write(const std::string& path, const Channels& channels, std::string& error) {
    return WriteBytes(path, Serialise(channels), error);
}

bool Write(const std::string& path, const Audio& audio, std::string& error) {
    return WriteBytes(path, Serialise(audio), error);
}

} // namespace wav
