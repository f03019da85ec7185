// Reading and writing the stereo integer WAV files of the DSP tool.
#include "tools/dsp/wav_file.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

wav::Audio Sample(std::uint16_t bits) {
    wav::Audio a;
    a.rate = 96000;
    a.bits = bits;
    a.left = {0x12345600, -0x100, 0x7FFFFF00, static_cast<std::int32_t>(0x80000000)};
    a.right = {0, 0x100, -0x12345600, 0x00000100};
    if (bits == 32) {
        a.left[0] = 0x12345678; // a 32-bit file keeps its low bits
        a.right[0] = -7;
    }
    return a;
}

TEST(WavFile, RoundTripsTwentyFourAndThirtyTwoBitStereo) {
    for (std::uint16_t bits : {24, 32}) {
        const wav::Audio a = Sample(bits);
        const std::vector<std::uint8_t> bytes = wav::Serialise(a);
        EXPECT_EQ(bytes.size(), 44u + 4 * 2 * bits / 8);
        wav::Audio b;
        std::string error;
        ASSERT_TRUE(wav::Parse(bytes, b, error)) << error;
        EXPECT_EQ(b.rate, 96000u);
        EXPECT_EQ(b.bits, bits);
        EXPECT_EQ(b.left, a.left);
        EXPECT_EQ(b.right, a.right);
    }
}

TEST(WavFile, ReadsExtensibleFormatAndSkipsOtherChunks) {
    std::vector<std::uint8_t> bytes = wav::Serialise(Sample(24));
    // fmt as WAVE_FORMAT_EXTENSIBLE (40 bytes, sub-format PCM) and a "LIST" chunk of odd size
    // (padded) before the data.
    std::vector<std::uint8_t> ext(bytes.begin(), bytes.begin() + 12);
    const std::uint8_t fmt[] = {'f', 'm', 't', ' ', 40, 0, 0, 0, 0xFE, 0xFF, 2, 0};
    ext.insert(ext.end(), fmt, fmt + sizeof fmt);
    ext.insert(ext.end(), bytes.begin() + 24, bytes.begin() + 36); // rate .. bits
    const std::uint8_t extension[] = {22, 0, 24,   0, 3,    0, 0, 0,    1, 0,    0,    0,
                                      0,  0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    ext.insert(ext.end(), extension, extension + sizeof extension);
    const std::uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    ext.insert(ext.end(), list, list + sizeof list);
    ext.insert(ext.end(), bytes.begin() + 36, bytes.end());
    wav::Audio b;
    std::string error;
    ASSERT_TRUE(wav::Parse(ext, b, error)) << error;
    EXPECT_EQ(b.left, Sample(24).left);
}

TEST(WavFile, MalformedFilesAreRefusedWithAReason) {
    const std::vector<std::uint8_t> good = wav::Serialise(Sample(24));
    struct Case {
        const char* what;
        size_t offset; // where to patch (or the new size when truncating)
        std::vector<std::uint8_t> patch;
        bool truncate;
        const char* reason;
    } cases[] = {
        {"too short", 10, {}, true, "not a RIFF WAVE file"},
        {"not WAVE", 8, {'A', 'V', 'I', ' '}, false, "not a RIFF WAVE file"},
        {"float format", 20, {3, 0}, false, "not integer PCM"},
        {"mono", 22, {1, 0}, false, "only stereo"},
        {"16-bit", 34, {16, 0}, false, "only 24-bit and 32-bit"},
        {"bad alignment", 32, {4, 0}, false, "block alignment"},
        {"rate 0", 24, {0, 0, 0, 0}, false, "sample rate 0"},
        {"short fmt", 16, {12, 0, 0, 0}, false, "shorter than 16"},
        {"data past the end", 40, {0xFF, 0xFF, 0, 0}, false, "past the end"},
        {"partial frame", 40, {23, 0, 0, 0}, false, "partial frame"},
        {"no data", 36, {}, true, "no data chunk"},
        {"data before fmt", 12, {'d', 'a', 't', 'a'}, false, "before the fmt"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        if (c.truncate)
            bytes.resize(c.offset);
        else
            std::memcpy(bytes.data() + c.offset, c.patch.data(), c.patch.size());
        wav::Audio a;
        std::string error;
        EXPECT_FALSE(wav::Parse(bytes, a, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST(WavFile, RoundTripsSixChannelsInTheExtensibleFormat) {
    wav::Channels c{44100, 24, {}};
    for (int k = 0; k < 6; ++k)
        c.samples.push_back({(k + 1) << 8, -(k + 1) << 8, 0x7FFFFF00});
    const std::vector<std::uint8_t> bytes = wav::Serialise(c);
    ASSERT_EQ(bytes.size(), 68u + 3 * 6 * 3);
    EXPECT_EQ(bytes[20] | bytes[21] << 8, 0xFFFE);              // extensible
    EXPECT_EQ(bytes[22], 6);                                    // channels
    EXPECT_EQ(bytes[40] | bytes[41] << 8, 0x3F);                // front, centre, LFE, rear
    EXPECT_EQ(bytes[44] | bytes[45] << 8, 1);                   // PCM sub-format
    EXPECT_EQ(bytes[68] | bytes[69] << 8 | bytes[70] << 16, 1); // first sample, 24 bits
    wav::Channels back;
    std::string error;
    ASSERT_TRUE(wav::Parse(bytes, back, error)) << error;
    EXPECT_EQ(back.rate, 44100u);
    EXPECT_EQ(back.samples, c.samples);
    // As stereo it is refused.
    wav::Audio stereo;
    EXPECT_FALSE(wav::Parse(bytes, stereo, error));
    EXPECT_NE(error.find("6 channels; only stereo"), std::string::npos) << error;
    // More than eight channels are refused.
    std::vector<std::uint8_t> nine = bytes;
    nine[22] = 9;
    EXPECT_FALSE(wav::Parse(nine, back, error));
    EXPECT_NE(error.find("at most 8"), std::string::npos) << error;
}

TEST(WavFile, MissingFileIsReported) {
    wav::Audio a;
    std::string error;
    EXPECT_FALSE(wav::Read(testing::TempDir() + "/no-such-file.wav", a, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

} // namespace
