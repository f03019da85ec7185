// The quintara-dsp command over real files, as a user runs it.
#include "tools/dsp/analysis.h"
#include "tools/dsp/dsp_command.h"
#include "tools/dsp/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>

namespace {

class DspCommand : public testing::Test {
protected:
    std::string Path(const std::string& name) { return testing::TempDir() + "/" + name; }

    void WriteTone(const std::string& path, std::uint32_t rate, std::uint16_t bits, double hz,
                   double dbfs, double seconds) {
        wav::Audio a;
        a.rate = rate;
        a.bits = bits;
        a.left = dspa::Tone(rate, hz, dbfs, static_cast<size_t>(rate * seconds));
        for (std::int32_t s : a.left)
            a.right.push_back(-s);
        std::string error;
        ASSERT_TRUE(wav::Write(path, a, error)) << error;
    }

    int Run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return RunDspCommand(args, out, err);
    }

    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(DspCommand, SrcConvertsAToneToTheNewRate) {
    WriteTone(Path("tone44.wav"), 44100, 24, 1000, -1, 1.0);
    ASSERT_EQ(
        Run({"src", "--from", "44100", "--to", "96000", Path("tone44.wav"), Path("tone96.wav")}), 0)
        << err.str();
    EXPECT_NE(out.str().find("96000 frames at 96000 Hz"), std::string::npos) << out.str();
    wav::Audio result;
    std::string error;
    ASSERT_TRUE(wav::Read(Path("tone96.wav"), result, error)) << error;
    EXPECT_EQ(result.rate, 96000u);
    EXPECT_EQ(result.bits, 24);
    ASSERT_EQ(result.left.size(), 96000u);
    std::vector<double> left;
    for (size_t i = 4800; i < result.left.size(); ++i)
        left.push_back((result.left[i] >> 8) / 8388608.0);
    EXPECT_NEAR(dspa::ToDb(dspa::FitTone(left, 1000.0 / 96000).amplitude), -1.0, 0.01);
    EXPECT_LT(dspa::ThdPlusNoiseDb(left, 96000, 1000, 20, 20000), -96);
    EXPECT_LT(result.right[50000] ^ result.left[50000], 0); // the right channel stays inverted
}

TEST_F(DspCommand, SrcWritesThirtyTwoBitsWhenAsked) {
    WriteTone(Path("tone48.wav"), 48000, 24, 1000, -6, 0.1);
    ASSERT_EQ(Run({"src", "--bits", "32", "--from", "48000", "--to", "48000", Path("tone48.wav"),
                   Path("same.wav")}),
              0)
        << err.str();
    wav::Audio in;
    wav::Audio result;
    std::string error;
    ASSERT_TRUE(wav::Read(Path("tone48.wav"), in, error));
    ASSERT_TRUE(wav::Read(Path("same.wav"), result, error));
    EXPECT_EQ(result.bits, 32);
    ASSERT_EQ(result.left.size(), in.left.size());
    for (size_t i = 12; i < in.left.size(); ++i)
        ASSERT_EQ(result.left[i], in.left[i - 12]) << i; // equal rates: 12 frames late
}

TEST_F(DspCommand, MeterPrintsTheLevels) {
    WriteTone(Path("full.wav"), 48000, 32, 997, 0, 0.5);
    ASSERT_EQ(Run({"meter", "--rate", "48000", Path("full.wav")}), 0) << err.str();
    EXPECT_NE(out.str().find("left:  -0.0"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("right: -0.0"), std::string::npos) << out.str();
}

// The level of the tone in `samples` after `skip`, in dBFS.
double Level(const std::vector<std::int32_t>& samples, size_t skip, double cycles) {
    std::vector<double> v;
    for (size_t i = skip; i < samples.size(); ++i)
        v.push_back((samples[i] >> 8) / 8388607.0);
    return dspa::ToDb(dspa::FitTone(v, cycles).amplitude);
}

TEST_F(DspCommand, PhonoEqualisesAsTheCapturePathDoes) {
    // Left 1 kHz, right 10 kHz, both at -20 dBFS: -0.15 and -13.83 dB through the equaliser.
    for (std::uint32_t rate : {44100u, 96000u, 176400u, 192000u}) {
        WriteTone(Path("in.wav"), rate, 24, 1000, -20, 0.5);
        wav::Audio in;
        std::string error;
        ASSERT_TRUE(wav::Read(Path("in.wav"), in, error));
        in.right = dspa::Tone(rate, 10000, -20, in.right.size());
        ASSERT_TRUE(wav::Write(Path("in.wav"), in, error));
        ASSERT_EQ(Run({"phono", "--rate", std::to_string(rate), "--bits", "32", Path("in.wav"),
                       Path("riaa.wav")}),
                  0)
            << err.str();
        EXPECT_NE(out.str().find("phono equalised"), std::string::npos) << out.str();
        wav::Audio result;
        ASSERT_TRUE(wav::Read(Path("riaa.wav"), result, error)) << error;
        EXPECT_EQ(result.bits, 32);
        ASSERT_EQ(result.left.size(), in.left.size());
        EXPECT_NEAR(Level(result.left, rate / 10, 1000.0 / rate), -20.15, 0.05) << rate;
        EXPECT_NEAR(Level(result.right, rate / 10, 10000.0 / rate), -33.83, 0.05) << rate;
    }
}

TEST_F(DspCommand, UpmixWritesSixChannels) {
    WriteTone(Path("st.wav"), 44100, 24, 1000, -12, 0.5);
    ASSERT_EQ(Run({"upmix", "--rate", "44100", "--centre", "-6", "--delay", "10", Path("st.wav"),
                   Path("six.wav")}),
              0)
        << err.str();
    EXPECT_NE(out.str().find("6 channels"), std::string::npos) << out.str();
    wav::Audio in;
    std::string error;
    ASSERT_TRUE(wav::Read(Path("st.wav"), in, error));
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream f(Path("six.wav"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    wav::Channels six;
    ASSERT_TRUE(wav::Parse(bytes, six, error)) << error;
    ASSERT_EQ(six.samples.size(), 6u);
    EXPECT_EQ(six.rate, 44100u);
    EXPECT_EQ(six.bits, 24);
    ASSERT_EQ(six.samples[0].size(), in.left.size());
    // The fronts are the input one block (32 frames) late; the centre is left + right, here 0
    // (the right channel is the inverted left); the rears carry the input 10 ms later.
    for (size_t i = 32; i < in.left.size(); ++i) {
        ASSERT_EQ(six.samples[0][i], in.left[i - 32]) << i;
        ASSERT_EQ(six.samples[1][i], in.right[i - 32]) << i;
        ASSERT_EQ(six.samples[2][i], 0) << i;
    }
    // Until the reverb's first line returns (2640 frames) the rears are the dry input alone.
    for (size_t i = 0; i < 32 + 2640; ++i) {
        ASSERT_EQ(six.samples[4][i], i < 32 + 440 ? 0 : in.left[i - 32 - 440]) << i;
        ASSERT_EQ(six.samples[5][i], i < 32 + 440 ? 0 : in.right[i - 32 - 440]) << i;
    }
}

TEST_F(DspCommand, BadArgumentsAndFilesGiveAClearErrorAndAnExitCode) {
    WriteTone(Path("t48.wav"), 48000, 24, 1000, -1, 0.01);
    const std::vector<std::uint8_t> junk = {'R', 'I', 'F', 'F', 0, 0};
    {
        std::FILE* f = std::fopen(Path("junk.wav").c_str(), "wb");
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    } cases[] = {
        {{}, 2, "usage"},
        {{"mix"}, 2, "unknown command mix"},
        {{"src", "--from", "44100", Path("t48.wav"), Path("o.wav")}, 2, "usage"},
        {{"src", "--from", "32000", "--to", "48000", Path("t48.wav"), Path("o.wav")},
         2,
         "--from 32000 is not one of"},
        {{"src", "--from", "48000", "--to", "48k", Path("t48.wav"), Path("o.wav")}, 2, "--to 48k"},
        {{"src", "--from", "48000", "--to", "96000", "--bits", "16", Path("t48.wav"),
          Path("o.wav")},
         2,
         "--bits must be"},
        {{"src", "--from", "48000", "--to", "96000", "--offset", "x", Path("t48.wav"),
          Path("o.wav")},
         2,
         "--offset x"},
        {{"src", "--from", "48000", "--to", "96000", "--gain", "1", Path("t48.wav"), Path("o.wav")},
         2,
         "unknown option --gain"},
        {{"src", "--from", "48000", "--to"}, 2, "--to needs a value"},
        {{"src", "--from", "44100", "--to", "96000", Path("t48.wav"), Path("o.wav")},
         1,
         "is 48000 Hz, not 44100 Hz"},
        {{"src", "--from", "48000", "--to", "96000", Path("missing.wav"), Path("o.wav")},
         1,
         "cannot open"},
        {{"src", "--from", "48000", "--to", "96000", Path("junk.wav"), Path("o.wav")},
         1,
         "not a RIFF WAVE file"},
        {{"src", "--from", "48000", "--to", "96000", Path("t48.wav"), Path("no-such-dir/o.wav")},
         1,
         "cannot write"},
        {{"meter", Path("t48.wav"), Path("t48.wav")}, 2, "usage"},
        {{"meter", "--rate", "96000", Path("t48.wav")}, 1, "is 48000 Hz, not 96000 Hz"},
        {{"meter", Path("junk.wav")}, 1, "junk.wav: not a RIFF WAVE file"},
        {{"phono", Path("t48.wav"), Path("o.wav")}, 2, "usage"},
        {{"phono", "--rate", "48000", Path("t48.wav")}, 2, "usage"},
        {{"phono", "--rate", "44100", Path("t48.wav"), Path("o.wav")},
         1,
         "is 48000 Hz, not 44100 Hz"},
        {{"phono", "--rate", "48000", "--bits", "8", Path("t48.wav"), Path("o.wav")},
         2,
         "--bits must be"},
        {{"upmix", "--rate", "48000", "--lfe", "x", Path("t48.wav"), Path("o.wav")},
         2,
         "--lfe x is not a gain in dB"},
        {{"upmix", "--rate", "48000", "--delay", "-1", Path("t48.wav"), Path("o.wav")},
         2,
         "--delay -1 is not a delay"},
        {{"upmix", "--rate", "96000", Path("t48.wav"), Path("o.wav")},
         1,
         "is 48000 Hz, not 96000 Hz"},
        {{"upmix", "--rate", "48000", Path("junk.wav"), Path("o.wav")}, 1, "not a RIFF WAVE file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), c.exit) << c.message;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
}

} // namespace
