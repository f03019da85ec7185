#include "machine/asio_session.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/zentor/zentor_api_context.h"
#include "peers/asio_host/asio_host.h"
#include "peers/asio_host/installed_drivers.h"
#include "peers/quintara/wav_file.h"
#include "platform/base/wide_string.h"
#include "platform/win32/consoleapi.h"
#include "platform/win32/user_process.h"
#include "zentor.h"

namespace machine {
namespace {

using peers::asio_host::AsioHost;
using peers::asio_host::Layout;

constexpr double kToneHz = 1000.0;
constexpr double kToneDbfs = -12.0;

std::string Stamp(LONGLONG ms) {
    std::string text = std::to_string(ms);
    return std::string(text.size() < 7 ? 7 - text.size() : 0, ' ') + text + " ms";
}

// What the host program saw.
struct HostReport {
    std::vector<std::string> lines;
    LONG rate = 0;
    std::vector<LONG> recorded;
    LONG recordedInput = 0;
    std::string recordedName;
    bool played = false;
};

// A program polls the driver's streaming state until it is `state`; false after `ms`.
bool WaitForStreamingState(Machine& machine, ULONG state, LONGLONG ms) {
    platform::win32::Image image;
    image.path = u"C:\\Tools\\asiowait.exe";
    machine.RegisterProgramImage(image);
    std::shared_ptr<platform::win32::Process> process;
    bool reached = false;
    auto body = [&reached, state, ms]() -> DWORD {
        ZentorApiContext context;
        if (context.Open(ZENTOR_INTERFACE_GUID_STRING) != 0)
            return 1;
        for (LONGLONG waited = 0; waited <= ms && !reached; waited += 50) {
            ZENTOR_STREAMING_STATE record{};
            reached = context.GetStreamingState(&record) == 0 && record.State == state;
            if (!reached)
                Sleep(50);
        }
        return 0;
    };
    if (machine.Win32().StartProcess({u"asiowait.exe", {}, body}, &process) == 0)
        process->WaitForExit();
    return reached;
}

std::string Narrow(std::u16string_view text) {
    return platform::base::ToUtf8(text);
}

// Peak (dBFS) and frequency (from rising zero crossings) of one channel of 24-bit samples.
std::string Measure(const std::vector<std::int32_t>& samples, size_t stride, size_t offset,
                    double rate) {
    std::int32_t peak = 0;
    size_t crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = offset; i + stride < samples.size(); i += stride) {
        peak = std::max(peak, std::abs(samples[i]));
        if (samples[i] < 0 && samples[i + stride] >= 0) {
            if (crossings == 0)
                first = i / stride;
            last = i / stride;
            ++crossings;
        }
    }
    if (peak == 0)
        return "silence";
    char text[96];
    const double hz = crossings > 1 ? rate * double(crossings - 1) / double(last - first) : 0.0;
    std::snprintf(text, sizeof text, "%.1f Hz, peak %.1f dBFS", hz,
                  20.0 * std::log10(peak / 8388608.0));
    return text;
}

HostReport RunHost(Machine& machine, LONGLONG playMs) {
    HostReport report;
    platform::win32::Image image;
    image.path = u"C:\\Tools\\asiohost.exe";
    machine.RegisterProgramImage(image);
    std::shared_ptr<platform::win32::Process> process;
    auto body = [&report, playMs]() -> DWORD {
        auto& lines = report.lines;
        CoInitialize(nullptr);
        const auto drivers = peers::asio_host::InstalledDrivers();
        for (const auto& driver : drivers)
            lines.push_back("found \"" + Narrow(driver.name) + "\" (" + Narrow(driver.description) +
                            ") under the ASIO key");
        if (drivers.empty()) {
            CoUninitialize();
            return 1;
        }
        {
            AsioHost host;
            if (host.Load(drivers[0].clsid) != S_OK) {
                lines.push_back("CoCreateInstance failed");
                CoUninitialize();
                return 1;
            }
            IASIO* asio = host.Driver();
            const ASIOBool ready = asio->init(nullptr);
            char name[32] = {}, error[124] = {};
            asio->getDriverName(name);
            asio->getErrorMessage(error);
            char text[300];
            std::snprintf(text, sizeof text, "init: %s; driver \"%s\", version 0x%x",
                          ready ? "ready" : error, name,
                          static_cast<unsigned>(asio->getDriverVersion()));
            lines.push_back(text);
            if (ready) {
                LONG inputs = 0, outputs = 0, in = 0, out = 0;
                asio->getChannels(&inputs, &outputs);
                asio->getLatencies(&in, &out);
                LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
                asio->getBufferSize(&minimum, &maximum, &preferred, &granularity);
                ASIOSampleRate rate = 0;
                asio->getSampleRate(&rate);
                report.rate = static_cast<LONG>(rate);
                ASIOClockSource clock{};
                LONG clocks = 1;
                asio->getClockSources(&clock, &clocks);
                std::snprintf(text, sizeof text,
                              "%d inputs, %d outputs; %ld Hz, clock \"%s\"; buffer sizes %d-%d, "
                              "preferred %d; latencies %d in, %d out",
                              inputs, outputs, static_cast<long>(rate), clock.name, minimum,
                              maximum, preferred, in, out);
                lines.push_back(text);
                for (const bool input : {true, false}) {
                    std::string names = input ? "inputs:" : "outputs:";
                    for (LONG i = 0; i < (input ? inputs : outputs); ++i) {
                        ASIOChannelInfo info{};
                        info.channel = i;
                        info.isInput = input ? ASIOTrue : ASIOFalse;
                        asio->getChannelInfo(&info);
                        names += std::string(i ? ", \"" : " \"") + info.name + "\"";
                    }
                    lines.push_back(names);
                }
                // A sine table of whole periods: the host's own signal.
                const LONG period = static_cast<LONG>(rate / kToneHz);
                std::vector<LONG> table(static_cast<size_t>(period > 0 ? period : 1));
                const double amplitude = std::pow(10.0, kToneDbfs / 20.0) * 2147483392.0;
                for (size_t i = 0; i < table.size(); ++i)
                    table[i] =
                        static_cast<LONG>(amplitude * std::sin(6.283185307179586 * double(i) /
                                                               double(table.size()))) &
                        ~0xFF;
                for (LONG output : {0, 1})
                    host.Play(output, [table](ULONGLONG n) { return table[n % table.size()]; });
                // The last input: under the service's layout, the loopback of what is played.
                report.recordedInput = inputs - 2 >= 0 ? inputs - 2 : 0;
                ASIOChannelInfo recordedInfo{};
                recordedInfo.channel = report.recordedInput;
                recordedInfo.isInput = ASIOTrue;
                asio->getChannelInfo(&recordedInfo);
                report.recordedName = recordedInfo.name;
                host.Record(report.recordedInput,
                            static_cast<size_t>(rate) * static_cast<size_t>(playMs) / 1000);
                if (host.CreateBuffers(Layout{{report.recordedInput}, {0, 1}}, preferred) ==
                        ASE_OK &&
                    host.Start() == ASE_OK) {
                    Sleep(static_cast<DWORD>(playMs));
                    host.Stop();
                    report.played = true;
                    std::snprintf(text, sizeof text,
                                  "played a %.0f Hz tone at %.0f dBFS on outputs 0 and 1 for %lld "
                                  "ms: %u buffer switches (%u before the device started)",
                                  kToneHz, kToneDbfs, static_cast<long long>(playMs),
                                  host.Switches(), host.SwitchesInStart());
                    lines.push_back(text);
                    report.recorded = host.Recorded(report.recordedInput);
                }
            }
        }
        CoUninitialize();
        return 0;
    };
    if (machine.Win32().StartProcess({u"asiohost.exe", {}, body}, &process) == 0)
        process->WaitForExit();

    return report;
}

} // namespace

bool RegisterAsioDriver(Machine& machine, std::ostream& out) {
    const auto* image = machine.Win32().Images().Find(kAsioImage);
    if (image == nullptr || machine.Win32().Images().Find(kRegsvrImage) == nullptr)
        return false;
    const std::u16string library = image->path;
    std::shared_ptr<platform::win32::Process> regsvr;
    if (machine.StartProcess(kRegsvrImage, u"\"" + library + u"\"", &regsvr) != 0)
        return false;
    regsvr->WaitForExit();
    std::string text = Narrow(platform::win32::ConsoleOutput(regsvr));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    out << "  " << Stamp(machine.NowMs()) << " regsvr32: " << text << "\n";
    return regsvr->ExitCode() == 0;
}

bool RunAsioSession(Machine& machine, const DemoSignals& signals, LONGLONG playMs,
                    const std::filesystem::path& wavPath, std::ostream& out) {
    if (machine.Win32().Images().Find(kAsioImage) == nullptr ||
        machine.Win32().Images().Find(kRegsvrImage) == nullptr)
        return false;
    out << "ASIO (the driver library registered with regsvr32, then an ASIO host):\n";
    RegisterAsioDriver(machine, out);
    const size_t before = signals.outputs.empty() ? 0 : signals.outputs[0]->Frames();
    out << "  " << Stamp(machine.NowMs()) << " an ASIO host starts:\n";
    const HostReport report = RunHost(machine, playMs);
    for (const std::string& line : report.lines)
        out << "    " << line << "\n";
    const size_t after = signals.outputs.empty() ? 0 : signals.outputs[0]->Frames();
    out << "  " << Stamp(machine.NowMs()) << " the host has gone\n";
    // The driver's idle notice follows 3 s after its ASIO client, and the service stops.
    if (WaitForStreamingState(machine, ZENTOR_STREAMING_STATE_READY, 6000))
        out << "  " << Stamp(machine.NowMs()) << " streaming Ready (idle)\n";
    if (!report.played || signals.outputs.empty())
        return true;
    std::vector<std::int32_t> recorded;
    for (LONG word : report.recorded)
        recorded.push_back(word >> 8);
    out << "  the host recorded input " << report.recordedInput << " (\"" << report.recordedName
        << "\"): " << Measure(recorded, 1, 0, report.rate) << "\n";
    const auto& samples = signals.outputs[0]->Samples();
    const std::vector<std::int32_t> played(samples.begin() + static_cast<long>(2 * before),
                                           samples.begin() + static_cast<long>(2 * after));
    out << "  the interface received on I2S output 0: " << played.size() / 2 << " frames; left "
        << Measure(played, 2, 0, report.rate) << ", right " << Measure(played, 2, 1, report.rate)
        << "\n";
    peers::quintara::WavWriter wav;
    if (wav.Open(wavPath, static_cast<std::uint32_t>(report.rate), 2) ==
            peers::quintara::WavError::None &&
        wav.Write(played) == peers::quintara::WavError::None &&
        wav.Close() == peers::quintara::WavError::None)
        out << "  written to " << wavPath.string() << "\n";
    else
        out << "  could not be written to " << wavPath.string() << "\n";
    return true;
}

} // namespace machine
