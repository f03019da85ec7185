#include "tools/dsp/dsp_command.h"

#include "driver/dsp/level_meter.h"
#include "driver/dsp/sample_rate_converter.h"
#include "tools/dsp/wav_file.h"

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
    if (a.options.contains("offset")) {
        const std::string& text = a.options["offset"];
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ppm);
        if (ec != std::errc() || end != text.data() + text.size() || std::abs(ppm) > 50000) {
            err << "quintara-dsp: --offset " << text << " is not a number of ppm within 50000\n";
            return kExitUsage;
        }
    }
    int bits = 0;
    if (a.options.contains("bits")) {
        bits = a.options["bits"] == "24" ? 24 : a.options["bits"] == "32" ? 32 : 0;
        if (bits == 0) {
            err << "quintara-dsp: --bits must be 24 or 32\n";
            return kExitUsage;
        }
    }
    wav::Audio in;
    std::string error;
    if (!wav::Read(a.files[0], in, error)) {
        err << "quintara-dsp: " << error << "\n";
        return kExitFile;
    }
    if (!CheckRate(in, a.files[0], from, "--from", err))
        return kExitFile;

    auto converter = std::make_unique<SampleRateConverter>();
    converter->Init(from, to);
    converter->SetRatioOffset(static_cast<LONG>(std::lround(ppm * 1e-6 * (1 << 30))));
    wav::Audio result;
    result.rate = to;
    result.bits = static_cast<std::uint16_t>(bits != 0 ? bits : in.bits);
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
    if (!wav::Write(a.files[1], result, error)) {
        err << "quintara-dsp: " << error << "\n";
        return kExitFile;
    }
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
    std::string error;
    if (!wav::Read(a.files[0], in, error)) {
        err << "quintara-dsp: " << error << "\n";
        return kExitFile;
    }
    if (rate != 0 && !CheckRate(in, a.files[0], rate, "--rate", err))
        return kExitFile;
    // One feed per millisecond, as the driver's per-millisecond step feeds its meters.
    LevelMeter meters[2];
    SHORT peak[2] = {LevelMeter::kFloor, LevelMeter::kFloor};
    std::size_t done = 0;
    for (std::uint64_t ms = 1; done < in.left.size(); ++ms) {
        const std::size_t end = std::min<std::size_t>(in.left.size(), ms * in.rate / 1000);
        const auto n = static_cast<ULONG>(end - done);
        meters[0].Feed(in.left.data() + done, n);
        meters[1].Feed(in.right.data() + done, n);
        for (int side = 0; side < 2; ++side)
            peak[side] = std::max(peak[side], meters[side].Level());
        done = end;
    }
    out << "left:  " << Decibels(meters[0].Level()) << " (highest " << Decibels(peak[0]) << ")\n";
    out << "right: " << Decibels(meters[1].Level()) << " (highest " << Decibels(peak[1]) << ")\n";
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
    err << "quintara-dsp: unknown command " << args[0] << "\n" << kUsage;
    return kExitUsage;
}
