#include "machine/streaming_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "lib/zentor/zentor_api_context.h"
#include "peers/quintara/signal_source.h"
#include "peers/quintara/spdif_transmitter.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/windows.h"
#include "zentor.h"
#include "zentor_guid.h"
#include "zentor_ioctl.h"
#include "zentor_records.h"
#include "zentor_status.h"

namespace machine {
namespace {

constexpr char16_t kProgram[] = u"quintara-streaming.exe";
// How long the machine waits for the session to reach Running (its start-up phases take up to
// 4000 ms each).
constexpr LONGLONG kRunningWaitMs = 20000;

std::string Answer(DWORD code) {
    if (code == 0)
        return "done";
    const char* name = ZentorStatusName(code);
    if (std::string(name) != "???")
        return name;
    return "Win32 error " + std::to_string(code);
}

// Names a sound device: "In 1/2", "Out 3/4", ...
void NameSoundDevice(ZENTOR_SOUND_DEVICE_ENTRY& entry, const std::string& name) {
    for (size_t i = 0; i < name.size() && i + 1 < ZENTOR_CHANNEL_NAME_CHARS; ++i)
        entry.Name[i] = static_cast<WCHAR>(name[i]);
}

// The device's channels as the service would configure them: an ASIO channel and a sound
// device for every port of the installed 48 kHz layout (I2S inputs 0-1, outputs 0-2), the
// MIDI ports, and I2S input 0 routed to I2S output 0 in the mixer, so that what comes in is
// heard.
void LoadDemoConfiguration(ZentorApiContext& server, StreamingReport* report) {
    ZENTOR_DEVICE_LIST list{};
    DWORD result = server.IoControl(ZENTOR_IOCTL_GET_DEVICE_LIST, nullptr, 0, &list, sizeof list);
    if (result == 0 && list.Count == 0)
        result = ZENTOR_STATUS_NO_DEVICES;
    if (result == 0) {
        const ULONGLONG id = list.Devices[0].DeviceId;
        result = server.IoControl(ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id, nullptr, 0);
    }
    report->steps.push_back("bind to the interface: " + Answer(result));
    if (result != 0)
        return;
    ZENTOR_ASIO_CHANNEL_CONFIG asio{};
    ZENTOR_SOUND_DEVICE_CONFIG sound{};
    for (ULONG port = 0; port < 3; ++port)
        for (bool input : {true, false}) {
            if (input && port == 2)
                continue;
            for (ULONG side = 0; side < 2; ++side) {
                ZENTOR_ASIO_CHANNEL_ENTRY& e =
                    input ? asio.Inputs[asio.InputCount++] : asio.Outputs[asio.OutputCount++];
                e.PortType = ZENTOR_PORT_TYPE_I2S;
                e.PortIndex = port;
                e.SubChannel = side;
            }
            ZENTOR_SOUND_DEVICE_ENTRY& d =
                input ? sound.Capture[sound.CaptureCount++] : sound.Render[sound.RenderCount++];
            d.PortType = ZENTOR_PORT_TYPE_I2S;
            d.PairCount = 1;
            d.PortIndex[0] = port;
            d.EndpointId = (input ? 0x100 : 0x200) + port;
            NameSoundDevice(d, (input ? "In " : "Out ") + std::to_string(2 * port + 1) + "/" +
                                   std::to_string(2 * port + 2));
        }
    for (bool input : {true, false}) {
        ZENTOR_SOUND_DEVICE_ENTRY& midi =
            input ? sound.Capture[sound.CaptureCount++] : sound.Render[sound.RenderCount++];
        midi.PortType = ZENTOR_PORT_TYPE_MIDI;
        midi.PairCount = 1;
        midi.Kind = 2;
        midi.MidiDirection = 1; // one pin at a time
        NameSoundDevice(midi, input ? "MIDI In" : "MIDI Out");
    }
    report->steps.push_back(
        "load the ASIO channels: " +
        Answer(server.IoControl(ZENTOR_IOCTL_SET_ASIO_CHANNELS, &asio, sizeof asio, nullptr, 0)));
    report->steps.push_back(
        "load the sound devices: " +
        Answer(server.IoControl(ZENTOR_IOCTL_SET_SOUND_DEVICES, &sound, sizeof sound, nullptr, 0)));
    ZENTOR_MIXER_CROSSPOINT routes[2] = {};
    for (ULONG side = 0; side < 2; ++side)
        routes[side] = {side << 8, side << 8, 0, ZENTOR_CROSSPOINT_FLAG_ROUTED, 0};
    report->steps.push_back("route input 0 to output 0: " +
                            Answer(server.IoControl(ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, routes,
                                                    sizeof routes, routes, sizeof routes)));
}

// The program's body: the server's side of one streaming session.
DWORD Session(LONGLONG ms, StreamingReport* report) {
    ZentorApiContext server;
    DWORD result = server.Open(ZENTOR_INTERFACE_GUID_STRING);
    report->steps.push_back("open the control device: " + Answer(result));
    if (result != 0)
        return result;
    result = server.RegisterClient(ZENTOR_CLIENT_SERVER);
    report->steps.push_back("take the server role: " + Answer(result));
    if (result != 0)
        return result;
    LoadDemoConfiguration(server, report);
    auto command = [&](ULONG code, const char* what) {
        const ZENTOR_STREAMING_COMMAND request{code, 0};
        const DWORD answer =
            server.IoControl(ZENTOR_IOCTL_STREAMING_COMMAND, &request, sizeof request, nullptr, 0);
        report->steps.push_back(std::string(what) + ": " + Answer(answer));
        return answer;
    };
    if (command(ZENTOR_STREAMING_CMD_PREPARE, "prepare") == 0 &&
        command(ZENTOR_STREAMING_CMD_START, "start") == 0) {
        const LONGLONG started = static_cast<LONGLONG>(GetTickCount64());
        report->running = command(ZENTOR_STREAMING_CMD_RUN, "run and wait") == 0;
        report->runningAtMs = static_cast<LONGLONG>(GetTickCount64()) - started;
        if (report->running) {
            // Streams for `ms`, and on until the machine's own part while running has ended.
            report->streaming = true;
            const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(ms);
            while (GetTickCount64() < until || !report->partDone)
                Sleep(10);
        }
    }
    ZENTOR_SPDIF_IN_STATUS spdifIn{};
    if (server.IoControl(ZENTOR_IOCTL_GET_SPDIF_IN_STATUS, &spdifIn, sizeof spdifIn, &spdifIn,
                         sizeof spdifIn) == 0)
        report->spdifIn = spdifIn;
    ZENTOR_SPDIF_OUT_STATUS spdifOut{};
    if (server.IoControl(ZENTOR_IOCTL_GET_SPDIF_OUT_STATUS, &spdifOut, sizeof spdifOut, &spdifOut,
                         sizeof spdifOut) == 0)
        report->spdifOut = spdifOut;
    ZENTOR_STREAMING_STATE state{};
    if (server.GetStreamingState(&state) == 0) {
        report->state = state.State;
        report->rate = state.CurrentRate;
    }
    ZENTOR_STREAM_ERROR_COUNTERS counters{};
    if (server.IoControl(ZENTOR_IOCTL_GET_STREAM_ERROR_COUNTERS, nullptr, 0, &counters,
                         sizeof counters) == 0) {
        report->counterJumps = counters.InFrameCounterJumps;
        report->errorFlags = counters.InErrorFlags;
    }
    std::vector<UCHAR> snapshot(sizeof(ZENTOR_STATISTICS));
    const ULONG keep = 0;
    if (server.IoControl(ZENTOR_IOCTL_GET_STATISTICS, &keep, sizeof keep, snapshot.data(),
                         static_cast<DWORD>(snapshot.size())) == 0)
        report->statistics = std::move(snapshot);
    command(ZENTOR_STREAMING_CMD_STOP, "stop");
    command(ZENTOR_STREAMING_CMD_UNPREPARE, "unprepare");
    return 0;
}

} // namespace

bool RunStreamingSession(Machine& machine, LONGLONG ms, StreamingReport* report,
                         const std::function<void()>& whileRunning) {
    if (machine.Win32().Images().Find(kProgram) == nullptr) {
        platform::win32::Image image;
        image.path = std::u16string(u"C:\\Program Files\\Quintara\\") + kProgram;
        machine.RegisterProgramImage(image);
    }
    std::shared_ptr<platform::win32::Process> process;
    if (machine.Win32().StartProcess(
            platform::win32::ProcessStart{
                kProgram, {}, [ms, report] { return Session(ms, report); }},
            &process) != 0 ||
        process == nullptr)
        return false;
    machine.RunUntil([&] { return report->streaming.load() || process->Exited(); }, kRunningWaitMs);
    if (report->streaming && whileRunning)
        whileRunning();
    report->partDone = true;
    process->WaitForExit();
    return true;
}

void AttachDemoSignals(PlugConfig& config, DemoSignals* signals) {
    const double amplitude = peers::quintara::SineSource::DbfsToAmplitude(signals->levelDbfs);
    for (unsigned channel = 0; channel < 2; ++channel)
        config.signals.inputs.push_back({channel, std::make_shared<peers::quintara::SineSource>(
                                                      signals->frequencyHz, amplitude)});
    peers::quintara::SpdifTransmitterConfig player;
    player.sampleRate = 48000;
    config.signals.spdifIn = std::make_shared<peers::quintara::SpdifTransmitter>(player);
    config.signals.spdifIn->SetPcmSources(
        std::make_shared<peers::quintara::SineSource>(signals->spdifFrequencyHz, amplitude),
        std::make_shared<peers::quintara::SineSource>(signals->spdifFrequencyHz, amplitude));
    signals->outputs.clear();
    for (unsigned port = 0; port < 3; ++port) {
        signals->outputs.push_back(std::make_shared<peers::quintara::MemoryCapture>());
        config.signals.outputs.push_back({port, signals->outputs.back()});
    }
}

namespace {

// The S/PDIF receiver's state and the stream's format, in words.
const char* ReceiverText(ULONG state) {
    switch (state) {
    case ZENTOR_SPDIF_RECEIVER_NO_INPUT:
        return "no input";
    case ZENTOR_SPDIF_RECEIVER_SIGNAL:
        return "a signal, not locked";
    case ZENTOR_SPDIF_RECEIVER_LOCKED:
        return "locked";
    default:
        return "not read";
    }
}

const char* FormatText(ULONG format) {
    switch (format) {
    case ZENTOR_SPDIF_FORMAT_PCM:
        return "PCM";
    case ZENTOR_SPDIF_FORMAT_NON_PCM:
        return "non-PCM";
    default:
        return "no format yet";
    }
}

// The peak of a recording in dBFS, or nothing for silence.
std::string PeakText(const peers::quintara::MemoryCapture& capture) {
    std::int32_t peak = 0;
    for (std::int32_t sample : capture.Samples())
        peak = std::max(peak, sample < 0 ? -sample : sample);
    if (peak == 0)
        return "silence";
    char text[32];
    std::snprintf(text, sizeof text, "peak %.1f dBFS", 20.0 * std::log10(peak / 8388608.0));
    return text;
}

} // namespace

void PrintStreamingReport(const StreamingReport& report, PluggedInterface& device,
                          const DemoSignals& signals, std::ostream& out) {
    out << "Streaming (a program of the machine in the server role):\n";
    for (const std::string& step : report.steps)
        out << "  " << step << "\n";
    if (report.running)
        out << "  running " << report.runningAtMs << " ms after the run command\n";
    out << "  driver: state " << ZentorStreamingStateName(report.state) << " at " << report.rate
        << " Hz before the stop, IN counter jumps " << report.counterJumps << ", IN error flags "
        << report.errorFlags << "\n";
    char spdif[160];
    std::snprintf(spdif, sizeof spdif,
                  "  S/PDIF input 0 (a player sends a %.0f Hz sine): %s, %s, %u Hz; S/PDIF output "
                  "0: %s\n",
                  signals.spdifFrequencyHz, ReceiverText(report.spdifIn.ReceiverState),
                  FormatText(report.spdifIn.Format), static_cast<unsigned>(report.spdifIn.Rate),
                  FormatText(report.spdifOut.Format));
    out << spdif;
    const auto stats = [&] {
        auto parts = device.Device().Plane().Lock();
        return parts->audio.Stats();
    }();
    out << "  interface: " << stats.inPackets << " IN packets (" << stats.inDataBlocks
        << " frames, " << stats.inFramesLost << " lost), " << stats.outPackets << " OUT packets ("
        << stats.outDataBlocks << " frames), " << stats.dacFramesPlayed << " frames played, "
        << stats.dacUnderruns << " underruns\n";
    // What the interface found wrong in the OUT packets (stale or unwritten data shows here).
    out << "  malformed OUT data: " << stats.outBadSignature << " bad signatures, "
        << stats.outLengthErrors << " wrong lengths, " << stats.outTooManyBlocks
        << " with too many frames, " << stats.outQuadletErrors << " unmarked I2S quadlets\n";
    out << "  per port (the interface's view):\n";
    char sine[64];
    std::snprintf(sine, sizeof sine, "a %.0f Hz sine at %.1f dBFS", signals.frequencyHz,
                  signals.levelDbfs);
    out << "    I2S input 0: " << stats.inDataBlocks << " frames sent, " << sine << "\n";
    out << "    I2S input 1: " << stats.inDataBlocks << " frames sent, silence\n";
    for (size_t port = 0; port < signals.outputs.size(); ++port) {
        auto access = device.Device().Plane().Lock();
        out << "    I2S output " << port << ": " << signals.outputs[port]->Frames()
            << " frames played, " << PeakText(*signals.outputs[port])
            << (port == 0 ? " (input 0 through the mixer)" : "")
            << (port == 1 ? " (a KS playback stream, when the KS part ran)" : "") << "\n";
    }
}

} // namespace machine
