#include "tools/dsp/dsp_command.h"

#include "driver/dsp/level_meter.h"
#include "driver/dsp/phono_filter.h"
#include "driver/dsp/sample_rate_converter.h"
#include "driver/dsp/surround_expander.h"
#include "tools/dsp/wav_file.h"
#include "zentor_rates.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int kExitFile = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: quintara-dsp src --from RATE --to RATE [--offset PPM] [--bits 24|32] IN.wav OUT.wav\n"
    "       quintara-dsp meter [--rate RATE] IN.wav\n"
    "       quintara-dsp phono --rate RATE [--bits 24|32] IN.wav OUT.wav\n"
    "       quintara-dsp upmix --rate RATE [--centre DB] [--lfe DB] [--rear DB] [--reverb DB]\n"
    "                          [--delay MS] [--bits 24|32] IN.wav OUT.wav   (6 channels out)\n"
    "rates: 44100 48000 88200 96000 176400 192000; WAV files: stereo, 24-bit or 32-bit PCM\n";

constexpr unsigned kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// Options (--name value) and positional arguments.
struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> files;
};

bool Split(const std::vector<std::string>& args, const std::vector<std::string>& known,
           Arguments& parsed, std::ostream& err) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            parsed.files.push_back(a);
            continue;
        }
        bool found = false;
        for (const std::string& k : known)
            found = found || a == "--" + k;
        if (!found) {
            err << "quintara-dsp: unknown option " << a << "\n";
            return false;
        }
        if (i + 1 >= args.size()) {
            err << "quintara-dsp: " << a << " needs a value\n";
            return false;
        }
        parsed.options[a.substr(2)] = args[++i];
    }
    return true;
}

bool ParseRate(const std::string& name, const std::string& text, unsigned& rate,
               std::ostream& err) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    bool known = false;
    for (unsigned r : kRates)
        known = known || r == value;
    if (ec != std::errc() || end != text.data() + text.size() || !known) {
        err << "quintara-dsp: --" << name << " " << text
            << " is not one of 44100 48000 88200 96000 176400 192000\n";
        return false;
    }
    rate = value;
    return true;
}

// The file's rate must be the one the command was told.
bool CheckRate(const wav::Audio& audio, const std::string& path, unsigned rate, const char* option,
               std::ostream& err) {
    if (audio.rate != rate) {
        err << "quintara-dsp: " << path << " is " << audio.rate << " Hz, not " << rate << " Hz ("
            << option << ")\n";
        return false;
    }
    return true;
}

// The stereo input; with a rate, the file must have it. Returns the exit code.
int ReadInput(const std::string& path, unsigned rate, const char* option, wav::Audio& in,
              std::ostream& err) {
    std::string error;
    if (!wav::Read(path, in, error)) {
        err << "quintara-dsp: " << error << "\n";
        return kExitFile;
    }
    if (rate != 0 && !CheckRate(in, path, rate, option, err))
        return kExitFile;
    return 0;
}

template <typename File>
bool WriteOutput(const std::string& path, const File& file, std::ostream& err) {
    std::string error;
    if (!wav::Write(path, file, error)) {
        err << "quintara-dsp: " << error << "\n";
        return false;
    }
    return true;
}

// --NAME as a number within [low, high] (`value` unchanged without the option).
bool ParseNumber(Arguments& a, const std::string& name, double low, double high, const char* what,
                 double& value, std::ostream& err) {
    if (!a.options.contains(name))
        return true;
    const std::string& text = a.options[name];
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) {
        err << "quintara-dsp: --" << name << " " << text << " is not " << what << "\n";
        return false;
    }
    value = v;
    return true;
}

// --bits 24|32 (0 without the option: the input's width).
bool ParseBits(Arguments& a, int& bits, std::ostream& err) {
    if (!a.options.contains("bits"))
        return true;
    bits = a.options["bits"] == "24" ? 24 : a.options["bits"] == "32" ? 32 : 0;
    if (bits == 0) {
        err << "quintara-dsp: --bits must be 24 or 32\n";
        return false;
    }
    return true;
}

std::uint16_t OutputBits(int bits, const wav::Audio& in) {
    return static_cast<std::uint16_t>(bits != 0 ? bits : in.bits);
}

// Calls run(first, count) for consecutive pieces of `frames` frames as `parts` equal parts of
// a second at `rate` bring them: the interface's microframes (8000 a second) or the driver's
// milliseconds (1000).
template <typename Run>
void ForEachPart(std::size_t frames, unsigned rate, unsigned parts, Run run) {
    std::size_t done = 0;
    for (std::uint64_t k = 1; done < frames; ++k) {
        const std::size_t end = std::min<std::size_t>(frames, k * rate / parts);
        run(done, static_cast<ULONG>(end - done));
        done = end;
    }
}

int RunSrc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Arguments a;
    if (!Split(args, {"from", "to", "offset", "bits"}, a, err))
        return kExitUsage;
    if (a.files.size() != 2 || !a.options.contains("from") || !a.options.contains("to")) {
        err << kUsage;
        return kExitUsage;
    }
    unsigned from = 0;
    unsigned to = 0;
    if (!ParseRate("from", a.options["from"], from, err) ||
        !ParseRate("to", a.options["to"], to, err))
        return kExitUsage;
    double ppm = 0;
    int bits = 0;
    if (!ParseNumber(a, "offset", -50000, 50000, "a number of ppm within 50000", ppm, err) ||
        !ParseBits(a, bits, err))
        return kExitUsage;
    wav::Audio in;
    if (const int exit = ReadInput(a.files[0], from, "--from", in, err); exit != 0)
        return exit;

    auto converter = std::make_unique<SampleRateConverter>();
    converter->Init(from, to);
    converter->SetRatioOffset(static_cast<LONG>(std::lround(ppm * 1e-6 * (1 << 30))));
    wav::Audio result;
    result.rate = to;
    result.bits = OutputBits(bits, in);
    // Packet-sized pieces, as the driver converts them.
    constexpr std::size_t kPiece = 24;
    LONG left[SampleRateConverter::MaxOutputFrames(kPiece)];
    LONG right[SampleRateConverter::MaxOutputFrames(kPiece)];
    for (std::size_t done = 0; done < in.left.size(); done += kPiece) {
        const auto n = static_cast<ULONG>(std::min(kPiece, in.left.size() - done));
        const ULONG produced = converter->Process(in.left.data() + done, in.right.data() + done, n,
                                                  left, right, std::size(left));
        result.left.insert(result.left.end(), left, left + produced);
        result.right.insert(result.right.end(), right, right + produced);
    }
    if (!WriteOutput(a.files[1], result, err))
        return kExitFile;
    out << a.files[1] << ": " << result.left.size() << " frames at " << to << " Hz from "
        << in.left.size() << " frames at " << from << " Hz\n";
    return 0;
}

std::string Decibels(SHORT level) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", level / 100.0);
    return text;
}

int RunMeter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Arguments a;
    if (!Split(args, {"rate"}, a, err))
        return kExitUsage;
    if (a.files.size() != 1) {
        err << kUsage;
        return kExitUsage;
    }
    unsigned rate = 0;
    if (a.options.contains("rate") && !ParseRate("rate", a.options["rate"], rate, err))
        return kExitUsage;
    wav::Audio in;
    if (const int exit = ReadInput(a.files[0], rate, "--rate", in, err); exit != 0)
        return exit;
    // One feed per millisecond, as the driver's per-millisecond step feeds its meters.
    LevelMeter meters[2];
    SHORT peak[2] = {LevelMeter::kFloor, LevelMeter::kFloor};
    ForEachPart(in.left.size(), in.rate, 1000, [&](std::size_t first, ULONG n) {
        meters[0].Feed(in.left.data() + first, n);
        meters[1].Feed(in.right.data() + first, n);
        for (int side = 0; side < 2; ++side)
            peak[side] = std::max(peak[side], meters[side].Level());
    });
    out << "left:  " << Decibels(meters[0].Level()) << " (highest " << Decibels(peak[0]) << ")\n";
    out << "right: " << Decibels(meters[1].Level()) << " (highest " << Decibels(peak[1]) << ")\n";
    return 0;
}

// The rate and the two files of the phono and upmix commands, with their extra options.
bool ParseRateAndFiles(const std::vector<std::string>& args, std::vector<std::string> known,
                       Arguments& a, unsigned& rate, int& bits, std::ostream& err) {
    known.push_back("rate");
    known.push_back("bits");
    if (!Split(args, known, a, err))
        return false;
    if (a.files.size() != 2 || !a.options.contains("rate")) {
        err << kUsage;
        return false;
    }
    return ParseRate("rate", a.options["rate"], rate, err) && ParseBits(a, bits, err);
}

int RunPhono(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Arguments a;
    unsigned rate = 0;
    int bits = 0;
    if (!ParseRateAndFiles(args, {}, a, rate, bits, err))
        return kExitUsage;
    wav::Audio in;
    if (const int exit = ReadInput(a.files[0], rate, "--rate", in, err); exit != 0)
        return exit;
    // Packets of one microframe's frames, as the capture path filters them.
    const ULONG packet = ZentorFindRate(rate)->MaxFramesPerMicroframe;
    auto filter = std::make_unique<PhonoFilter>();
    filter->SetRate(rate, packet);
    wav::Audio result{rate, OutputBits(bits, in), std::vector<std::int32_t>(in.left.size()),
                      std::vector<std::int32_t>(in.left.size())};
    ForEachPart(in.left.size(), rate, 8000, [&](std::size_t first, ULONG n) {
        for (std::size_t i = first; i < first + n; ++i)
            filter->Push(in.left[i], in.right[i]);
        filter->Run();
        for (std::size_t i = first; i < first + n; ++i)
            filter->Pop(&result.left[i], &result.right[i]);
    });
    if (!WriteOutput(a.files[1], result, err))
        return kExitFile;
    out << a.files[1] << ": " << result.left.size() << " frames at " << rate
        << " Hz, phono equalised\n";
    return 0;
}

int RunUpmix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Arguments a;
    unsigned rate = 0;
    int bits = 0;
    if (!ParseRateAndFiles(args, {"centre", "lfe", "rear", "reverb", "delay"}, a, rate, bits, err))
        return kExitUsage;
    // The settings as a client sets them (0.01 dB; the delay in ms); the upmixer clamps them.
    double centre = 0;
    double lfe = 0;
    double rear = 0;
    double reverb = 0;
    double delay = 0;
    if (!ParseNumber(a, "centre", -100, 100, "a gain in dB within 100", centre, err) ||
        !ParseNumber(a, "lfe", -100, 100, "a gain in dB within 100", lfe, err) ||
        !ParseNumber(a, "rear", -100, 100, "a gain in dB within 100", rear, err) ||
        !ParseNumber(a, "reverb", -100, 100, "a gain in dB within 100", reverb, err) ||
        !ParseNumber(a, "delay", 0, 100, "a delay in ms within 100", delay, err))
        return kExitUsage;
    wav::Audio in;
    if (const int exit = ReadInput(a.files[0], rate, "--rate", in, err); exit != 0)
        return exit;
    const auto centiBels = [](double db) { return static_cast<SHORT>(std::lround(db * 100)); };
    auto expander = std::make_unique<SurroundExpander>();
    expander->SetParameters({centiBels(centre), centiBels(lfe), centiBels(rear), centiBels(reverb),
                             static_cast<SHORT>(std::lround(delay))});
    expander->SetRate(rate);
    wav::Channels result{rate, OutputBits(bits, in), {}};
    result.samples.assign(SurroundExpander::kOutputs, std::vector<std::int32_t>(in.left.size()));
    // One millisecond at a time, as the per-millisecond step runs it.
    ForEachPart(in.left.size(), rate, 1000, [&](std::size_t first, ULONG n) {
        LONG* outputs[SurroundExpander::kOutputs];
        for (ULONG c = 0; c < SurroundExpander::kOutputs; ++c)
            outputs[c] = result.samples[c].data() + first;
        expander->Process(in.left.data() + first, in.right.data() + first, n, outputs);
    });
    if (!WriteOutput(a.files[1], result, err))
        return kExitFile;
    out << a.files[1] << ": " << in.left.size() << " frames at " << rate
        << " Hz, 6 channels (front left, front right, centre, LFE, rear left, rear right)\n";
    return 0;
}

} // namespace

int RunDspCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    if (args[0] == "src")
        return RunSrc(args, out, err);
    if (args[0] == "meter")
        return RunMeter(args, out, err);
    if (args[0] == "phono")
        return RunPhono(args, out, err);
    if (args[0] == "upmix")
        return RunUpmix(args, out, err);
    err << "quintara-dsp: unknown command " << args[0] << "\n" << kUsage;
    return kExitUsage;
}
