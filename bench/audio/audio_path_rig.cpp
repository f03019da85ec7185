/*
 * Builds a simulated machine with the driver, a plugged interface and a host program, and brings
 * audio streaming up so that the probe can measure it. Open installs the driver, plugs the
 * interface, starts the host and then opens the KS streams. The host process runs Host, which
 * sends the settings through Configure, sets up ASIO and then acknowledges buffer switches until
 * Close sets stop_. hostPhase_ links the two sides: 0 while starting, 1 once streaming, -1 after a
 * failure, whose reason is put in hostFailure_ first.
 */
#include "bench/audio/audio_path_rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "fuzz/support/control_calls.h"
#include "include/zentor.h"
#include "machine/ks_session.h"
#include "peers/installer/hw_setup_defaults.h"
#include "peers/installer/installer.h"
#include "peers/ks_audio/ks_audio.h"
#include "peers/quintara/signal_source.h"
#include "peers/quintara/spdif_transmitter.h"
#include "platform/kernel/verifier.h"
#include "platform/win32/memoryapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/windows.h"
#include "quintara_dsp_records.h"
#include "zentor_rates.h"

namespace audio_bench {
namespace {

using fuzz::Call;

constexpr char16_t kHostImage[] = u"C:\\Bench\\audiohost.exe";
constexpr ULONG kMaxAsio = ZENTOR_MAX_CONFIG_ENTRIES;

// Widens each char by itself, which is right for ASCII text only.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Cuts the text to chars - 1 characters and ends it with a zero, so a long name still leaves a
// terminated field; chars must be at least 1.
void Name(WCHAR* field, size_t chars, const std::string& text) {
    const std::u16string wide = Wide(text);
    const size_t n = std::min(wide.size(), chars - 1);
    std::copy_n(wide.begin(), n, field);
    field[n] = 0;
}

// The ASIO list: every channel of every port (the DSD ports at the DSD rates) and of every
// virtual bus, as far as the list holds.
void AsioChannels(const PortLayout& l, ZENTOR_ASIO_CHANNEL_CONFIG& config) {
    const ULONG i2s = l.dsd ? ZENTOR_PORT_TYPE_DSD : ZENTOR_PORT_TYPE_I2S;
    const auto add = [](ZENTOR_ASIO_CHANNEL_ENTRY* list, ULONG& count, ULONG type, ULONG port,
                        ULONG sub) {
        // A full list drops the remaining channels silently; the count never passes the array's
        // end.
        if (count == kMaxAsio)
            return;
        ZENTOR_ASIO_CHANNEL_ENTRY& e = list[count++];
        e.PortType = type;
        e.PortIndex = port;
        e.SubChannel = sub;
        // The count has already gone up here, so the first channel is "Ch 1".
        Name(e.Name, ZENTOR_CHANNEL_NAME_CHARS, "Ch " + std::to_string(count));
    };
    // A DSD port is one ASIO channel (its bit stream), a PCM port two.
    for (ULONG sub = 0; sub < (l.dsd ? 1u : 2u); ++sub) {
        // The first channels of all ports come before the second ones. In the stress layout at 48
        // kHz the inputs are 8 + 1 + 4 ports, so entries 0 to 12 are first channels and port 0's
        // second channel is entry 13, "Ch 14".
        for (ULONG p = 0; p < l.i2sIn; ++p)
            add(config.Inputs, config.InputCount, i2s, p, sub);
        for (ULONG p = 0; p < l.spdifIn; ++p)
            add(config.Inputs, config.InputCount, ZENTOR_PORT_TYPE_SPDIF, p, sub);
        for (ULONG p = 0; p < l.virtualBuses; ++p)
            add(config.Inputs, config.InputCount, ZENTOR_PORT_TYPE_VIRTUAL, p, sub);
        for (ULONG p = 0; p < l.i2sOut; ++p)
            add(config.Outputs, config.OutputCount, i2s, p, sub);
        for (ULONG p = 0; p < l.spdifOut; ++p)
            add(config.Outputs, config.OutputCount, ZENTOR_PORT_TYPE_SPDIF, p, sub);
    }
}

// One sound device per stereo port and virtual bus (PCM rates only).
void SoundDevices(const PortLayout& l, ZENTOR_SOUND_DEVICE_CONFIG& config) {
    const auto add = [](ZENTOR_SOUND_DEVICE_ENTRY* list, ULONG& count, ULONG type, ULONG port,
                        ULONG kind, const std::string& name) {
        if (count == ZENTOR_MAX_CONFIG_ENTRIES)
            return;
        ZENTOR_SOUND_DEVICE_ENTRY& e = list[count];
        e.PortType = type;
        e.PairCount = 1;
        e.PortIndex[0] = port;
        e.Kind = kind;
        Name(e.Name, ZENTOR_CHANNEL_NAME_CHARS, name);
        // The id is the entry's index in its own list, so a render and a capture device can have
        // the same id. The count goes up only here, after the entry is filled.
        e.EndpointId = count++;
    };
    // Leaves both lists empty at the DSD rates, for which Open opens no KS streams either.
    if (l.dsd)
        return;
    for (ULONG p = 0; p < l.i2sOut; ++p)
        add(config.Render, config.RenderCount, ZENTOR_PORT_TYPE_I2S, p, 0,
            "Play " + std::to_string(p));
    for (ULONG p = 0; p < l.spdifOut; ++p)
        add(config.Render, config.RenderCount, ZENTOR_PORT_TYPE_SPDIF, p, 1, "Digital play");
    for (ULONG p = 0; p < l.i2sIn; ++p)
        add(config.Capture, config.CaptureCount, ZENTOR_PORT_TYPE_I2S, p, 0,
            "Record " + std::to_string(p));
    for (ULONG p = 0; p < l.spdifIn; ++p)
        add(config.Capture, config.CaptureCount, ZENTOR_PORT_TYPE_SPDIF, p, 0, "Digital in");
    for (ULONG p = 0; p < l.virtualBuses; ++p)
        add(config.Capture, config.CaptureCount, ZENTOR_PORT_TYPE_VIRTUAL, p, 0,
            "Bus " + std::to_string(p));
}

// The mixer nodes of one selector (0 outputs; 1 hardware inputs, 2 playback, 3 upmixer).
std::vector<ULONG> MixerNodes(HANDLE server, ULONG selector) {
    // A failed call gives an empty list, the same as a selector without nodes.
    ULONG nodes[64] = {};
    DWORD bytes = 0;
    if (Call(server, ZENTOR_IOCTL_GET_MIXER_NODES, &selector, sizeof selector, nodes, sizeof nodes,
             &bytes) != 0)
        return {};
    // The reply's length gives the number of nodes, four bytes each: 136 bytes are 34 nodes. The
    // cap keeps the copy inside the array.
    return std::vector<ULONG>(nodes, nodes + std::min<DWORD>(bytes / 4, 64));
}

// A tone of its own on each PCM input channel, about -12 dBFS.
std::shared_ptr<peers::quintara::ChannelSource> Tone(unsigned channel) {
    // The frequency rises by 220 Hz per channel: channel 0 has 220 Hz, channel 3 has 880 Hz. A
    // channel that ends up in the wrong place can be told by its pitch.
    return std::make_shared<peers::quintara::SineSource>(220.0 * (channel + 1), 0.25);
}

// The KS streams' signal: a 32-bit stereo tone of 96 frames, copied from one period made
// once (the stand-in fills its buffers inside the driver's completions: it must be cheap).
void KsTone(std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
    static const std::vector<std::uint8_t> period = [] {
        std::vector<std::uint8_t> p(96 * 8);
        for (std::size_t at = 0; at < p.size(); ++at) {
            // The whole-number division gives the frame, eight bytes each, so both channels of a
            // frame get the same phase and the same sample.
            const double phase = 2.0 * std::numbers::pi * double(at / 8) / 96.0;
            // The low byte is cleared, which leaves 24 significant bits at the top of the 32. At
            // frame 24 the sine is 1: 0.2 of full scale is 0x19999999, stored as 0x19999900.
            const auto sample = static_cast<std::uint32_t>(
                static_cast<std::int32_t>(std::lround(0.2 * 2147483647.0 * std::sin(phase))) &
                ~0xFF);
            // Picks the sample's bytes lowest first: 0x19999900 is written as 00 99 99 19.
            p[at] = static_cast<std::uint8_t>(sample >> (8 * (at % 4)));
        }
        return p;
    }();
    for (std::size_t i = 0; i < count;) {
        // The position follows from the stream's byte offset alone, so no state is kept between
        // calls and several streams can share the function. With a period of 768 bytes, offset 760
        // and count 16, the first pass copies the last 8 bytes and the second goes on from byte 0.
        const std::size_t at = (offset + i) % period.size();
        const std::size_t n = std::min(count - i, period.size() - at);
        std::memcpy(bytes + i, period.data() + at, n);
        i += n;
    }
}

// Owns the open streams and closes them when the last reference goes, which is how Close ends them
// through ks_.
struct KsStreams {
    std::vector<std::shared_ptr<peers::ks_audio::WaveStream>> streams;
    ~KsStreams() {
        for (auto& s : streams)
            s->Close();
    }
};

// The stress layout of the rate as device-key defaults (.reg text relative to the key): the
// rate's record names it, and the first I2S input is phono-capable.
std::string StressSetup(ULONG rate, const PortLayout& l) {
    // Used without a check: Open has already refused a rate that the table does not hold.
    const ZENTOR_RATE_ENTRY* row = ZentorFindRate(rate);
    const auto dword = [](const char* name, ULONG value) {
        char line[64];
        // The .reg form wants eight hexadecimal digits: 12 becomes dword:0000000c.
        std::snprintf(line, sizeof line, "\"%s\"=dword:%08lx\n", name, (unsigned long)value);
        return std::string(line);
    };
    // Two levels of keys: HwSetup\48000 holds the dividers and the name "Stress", and the ports
    // stand under HwSetup\Stress. The leading newline keeps the first key apart from the text it
    // is appended to.
    std::string text = "\n[HKR\\HwSetup\\" + std::to_string(rate) + "]\n\"SetupId\"=\"Stress\"\n" +
                       dword("MCLK_CLKIN_DIV", row->DefaultMclkClkinDiv) +
                       dword("BCLK_MCLK_DIV", row->DefaultBclkMclkDiv);
    const auto port = [&](const std::string& name, ULONG type, ULONG flags) {
        text +=
            "[HKR\\HwSetup\\Stress\\" + name + "]\n" + dword("Type", type) + dword("Flags", flags);
    };
    const ULONG type = l.dsd ? peers::installer::kPortTypeDsd : peers::installer::kPortTypeI2s;
    // Port 0 gets the phono flag because Configure turns the equaliser on for that port; at the
    // DSD rates it does not, and no port is flagged.
    for (ULONG p = 0; p < l.i2sIn; ++p)
        port("I2S_I" + std::to_string(p), type,
             p == 0 && !l.dsd ? peers::installer::kPhonoCapable : 0);
    for (ULONG p = 0; p < l.i2sOut; ++p)
        port("I2S_O" + std::to_string(p), type, 0);
    for (ULONG p = 0; p < l.spdifIn; ++p)
        port("SPDIF_I" + std::to_string(p), peers::installer::kPortTypeSpdif, 0);
    for (ULONG p = 0; p < l.spdifOut; ++p)
        port("SPDIF_O" + std::to_string(p), peers::installer::kPortTypeSpdif, 0);
    return text;
}

// Returns false so that a caller can report and leave in one statement. The failure pointer must
// not be null.
bool Fail(std::string* failure, const std::string& what) {
    *failure = what;
    return false;
}

} // namespace

AudioPathRig::AudioPathRig() = default;

// Also clears up after an Open that failed half way, since Open leaves what it has built in place.
AudioPathRig::~AudioPathRig() {
    Close();
}

// Returns false with the reason in failure. Each step relies on the ones before it: the package
// must be known before the interface is plugged, the device started before the host opens it, and
// the host's sound devices configured before KS streams are opened on them.
bool AudioPathRig::Open(const AudioSetup& setup, std::string* failure) {
    setup_ = setup;
    layout_ = LayoutFor(setup.rate, setup.load);
    // Checked before the machine is made, and StressSetup depends on it.
    if (ZentorFindRate(setup.rate) == nullptr)
        return Fail(failure, "not a rate of the table");
    machine_ = machine::Machine::Create();
    machine_->RegisterDriverImage(kDriverImageName, DriverEntry);
    peers::installer::InstallOptions installation;
    installation.bootCounter = 0; // a machine that has booted the interface before
    const peers::installer::InstallResult installed = peers::installer::Install(installation);
    if (!NT_SUCCESS(installed.status))
        return Fail(failure, "the driver could not be installed");
    platform::kernel::DriverPackage package;
    package.hardwareIds = installed.package.hardwareIds;
    package.service = installed.package.serviceName;
    package.hardwareKey = installed.package.deviceKeyDefaults;
    // Appended to the installer's own defaults, so the stress layout adds keys to the installed
    // ones.
    if (setup.load == Load::Stress)
        package.hardwareKey += StressSetup(setup.rate, layout_);
    machine_->Pnp().AddDriverPackage(std::move(package));
    machine::InstallKsAudio(*machine_, installation.ksEnumeratorName);
    platform::win32::Image host;
    host.path = kHostImage;
    machine_->RegisterProgramImage(host);
    if (!PlugInterface(failure))
        return false;
    if (!StartHost(failure))
        return false;
    if (setup.ks && !layout_.dsd && !OpenKsStreams(failure))
        return false;
    // The streams settle (KS buffers queued, the converter's tracking locked) before
    // anything is measured. The machine's end turns the audits back on.
    platform::kernel::SetVerifierAudits(setup.audits);
    machine_->RunFor(300);
    return true;
}

// Plugs the simulated interface with its input signals and output sinks, and runs the machine
// until the driver has started the device.
bool AudioPathRig::PlugInterface(std::string* failure) {
    peers::quintara::QuintaraConfig config;
    config.stage = peers::quintara::boot_stage::kApplication;
    // The largest layout's inputs all carry tones (the installation's layout uses the first).
    for (unsigned c = 0; c < 2 * 16; ++c)
        config.signals.inputs.push_back({c, Tone(c)});
    // Without a source rate the S/PDIF input stays unconnected. At a device rate of 48000 the
    // source runs at 88200, so the converter has work to do on every sample.
    if (layout_.spdifSourceRate != 0) {
        peers::quintara::SpdifTransmitterConfig tx;
        tx.sampleRate = layout_.spdifSourceRate;
        tx.ppm = 50; // another clock: the converter tracks a real offset
        auto transmitter = std::make_shared<peers::quintara::SpdifTransmitter>(tx);
        transmitter->SetPcmSources(std::make_shared<peers::quintara::SineSource>(1000.0, 0.5),
                                   std::make_shared<peers::quintara::SineSource>(1500.0, 0.5));
        config.signals.spdifIn = transmitter;
    }
    // The place in the set-up's list is the port number: the first output given listens to port 0.
    for (unsigned port = 0; port < setup_.outputs.size(); ++port)
        config.signals.outputs.push_back({port, setup_.outputs[port]});
    interface_ = machine_->Plug(config);
    if (interface_ == nullptr)
        return Fail(failure, "the interface could not be plugged");
    if (!machine_->RunUntil(
            [&] {
                auto& pnp = machine_->Kernel().Pnp();
                // Find may have nothing to give while the device is still being brought up, so the
                // result is tested before its state is read.
                const auto info = pnp.Find(machine_->InstancePathOf(*interface_));
                return info && info->state == platform::kernel::DeviceState::Started;
            },
            10000))
        return Fail(failure, "the driver did not start the interface");
    return true;
}

// Starts Host as a process of the simulated machine and runs the machine until the host reports
// streaming or a failure.
bool AudioPathRig::StartHost(std::string* failure) {
    const DWORD error = machine_->Win32().StartProcess(
        platform::win32::ProcessStart{u"audiohost.exe", {}, [this] { return Host(); }}, &host_);
    if (error != 0 || !host_)
        return Fail(failure, "the host program could not be started");
    // Any phase but 0 ends the wait, so a host that fails is reported at once and not after the
    // whole time limit.
    if (!machine_->RunUntil([&] { return hostPhase_.load() != 0; }, 30000))
        return Fail(failure, "streaming did not come up in time");
    // The text can be read here because the host writes it before it sets the phase to -1.
    if (hostPhase_.load() < 0)
        return Fail(failure, hostFailure_);
    return true;
}

// Sends the whole configuration and starts streaming; returns 0, or an error with the reason in
// hostFailure_. The rate, buffers, buses, channel lists and sound devices go before prepare, and
// the effects and the mixer between prepare and start. On a failure it undoes nothing: Host's
// finish stops and unprepares.
DWORD AudioPathRig::Configure(HANDLE server) {
    const auto fail = [&](const std::string& what, DWORD error) {
        hostFailure_ = what + " failed (" + std::to_string(error) + ")";
        // An error code of 0 becomes 1, as the caller takes 0 for success.
        return error != 0 ? error : 1u;
    };
    ULONG rate = setup_.rate;
    if (const DWORD e = Call(server, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate))
        return fail("the sample rate", e);
    const ZENTOR_BUFFER_SIZE_SETTING size{setup_.bufferIndex, 1, 0};
    if (const DWORD e = Call(server, ZENTOR_IOCTL_SET_BUFFER_SIZE, &size, sizeof size))
        return fail("the buffer size", e);
    ZENTOR_VIRTUAL_CHANNEL_CONFIG buses{};
    // Four buses at the PCM rates and none at the DSD rates, where the call still goes out with a
    // count of 0.
    buses.Count = layout_.virtualBuses;
    for (ULONG i = 0; i < buses.Count; ++i)
        buses.Entries[i].PortType = ZENTOR_PORT_TYPE_VIRTUAL;
    if (const DWORD e = Call(server, ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS, &buses, sizeof buses))
        return fail("the virtual buses", e);
    auto asio = std::make_unique<ZENTOR_ASIO_CHANNEL_CONFIG>();
    *asio = {};
    // AsioChannels and SoundDevices append at the counts they find, so both structures must be
    // zeroed before they are filled.
    AsioChannels(layout_, *asio);
    if (const DWORD e = Call(server, ZENTOR_IOCTL_SET_ASIO_CHANNELS, asio.get(), sizeof *asio))
        return fail("the ASIO channels", e);
    auto sound = std::make_unique<ZENTOR_SOUND_DEVICE_CONFIG>();
    *sound = {};
    SoundDevices(layout_, *sound);
    if (const DWORD e = Call(server, ZENTOR_IOCTL_SET_SOUND_DEVICES, sound.get(), sizeof *sound))
        return fail("the sound devices", e);
    if (const DWORD e = fuzz::Command(server, ZENTOR_STREAMING_CMD_PREPARE))
        return fail("prepare", e);

    // The effects and the mixer are left out at the DSD rates, so the mixer figures in state_ are
    // not set here then.
    if (!layout_.dsd) {
        QUINTARA_PHONO_EQ_ENTRY phono{};
        phono.ChannelId = QuintaraPhonoChannelId(ZENTOR_PORT_TYPE_I2S, 0);
        phono.Flags = QUINTARA_PHONO_EQ_ON;
        if (const DWORD e = Call(server, QUINTARA_IOCTL_SET_PHONO_EQ, &phono, sizeof phono))
            return fail("the phono equaliser", e);
        // Both ends of the routing name I2S port 0, the port whose phono equaliser was just turned
        // on.
        const QUINTARA_UPMIXER_ROUTING routing{ZENTOR_PORT_TYPE_I2S, 0, ZENTOR_PORT_TYPE_I2S, 0};
        if (const DWORD e =
                Call(server, QUINTARA_IOCTL_SET_UPMIXER_ROUTING, &routing, sizeof routing))
            return fail("the upmixer routing", e);
        QUINTARA_UPMIXER_SETTINGS upmixer{};
        upmixer.RvbLevel = -600;
        upmixer.RvbDelay = 10;
        upmixer.Flags = QUINTARA_UPMIXER_ENABLED;
        if (const DWORD e = Call(server, QUINTARA_IOCTL_SET_UPMIXER, &upmixer, sizeof upmixer))
            return fail("the upmixer", e);
        // Every crosspoint, at -20 dB so that the sums stay in range.
        const std::vector<ULONG> outputs = MixerNodes(server, 0);
        // The three input selectors are joined into one list. The nodes are asked of the driver,
        // not worked out from the layout, so they match what it has prepared.
        std::vector<ULONG> inputs;
        for (ULONG selector = 1; selector <= 3; ++selector)
            for (ULONG node : MixerNodes(server, selector))
                inputs.push_back(node);
        state_.mixerInputs = ULONG(inputs.size());
        state_.mixerOutputs = ULONG(outputs.size());
        // One call per output sets its whole row: with 42 inputs and 34 outputs that is 34 calls
        // of 42 crosspoints, 1428 in all. A weight of -2000 is -20 dB, a factor of 0.1, so a tone
        // of amplitude 0.25 adds at most 0.025 to a sum.
        for (ULONG out : outputs) {
            std::vector<ZENTOR_MIXER_CROSSPOINT> row;
            for (ULONG in : inputs)
                row.push_back(
                    {out, in, -2000,
                     UCHAR(ZENTOR_CROSSPOINT_FLAG_ROUTED | ZENTOR_CROSSPOINT_FLAG_WEIGHT_VALID),
                     0});
            // No inputs, also after a failed node query, means no call. The crosspoint count in
            // state_ then stays 0, which shows that the mixer was not loaded.
            if (row.empty())
                continue;
            if (const DWORD e = Call(server, ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, row.data(),
                                     DWORD(row.size() * sizeof row[0])))
                return fail("the crosspoints", e);
            // Counted after the call has succeeded, so the figure holds accepted crosspoints only.
            state_.crosspoints += ULONG(row.size());
        }
    }
    if (const DWORD e = fuzz::Command(server, ZENTOR_STREAMING_CMD_START))
        return fail("start", e);
    // The run command may stay pending, and the driver may use this structure until it completes,
    // so the function must not return before then.
    OVERLAPPED run{};
    ZENTOR_STREAMING_COMMAND record{ZENTOR_STREAMING_CMD_RUN, 0};
    DWORD e = fuzz::Issue(server, ZENTOR_IOCTL_STREAMING_COMMAND, &record, sizeof record, nullptr,
                          0, &run);
    if (e == ERROR_IO_PENDING) {
        DWORD bytes = 0;
        // Waits for the end of the request; the error is read only when the wait reports a
        // failure.
        e = GetOverlappedResult(server, &run, &bytes, TRUE) ? 0u : GetLastError();
    }
    CloseHandle(run.hEvent);
    if (e != 0)
        return fail("run", e);
    return 0;
}

// The host program's main function. It uses separate handles for the configuration, the level
// meters and ASIO, because the client roles are registered per handle. Every way out goes through
// finish.
DWORD AudioPathRig::Host() {
    HANDLE server = fuzz::OpenServer(true);
    HANDLE meters = fuzz::OpenControl(false);
    HANDLE asio = fuzz::OpenControl(false);
    std::vector<void*> memory;
    // An auto-reset event: a wait that succeeds also clears it, so the loop at the end needs no
    // reset of its own.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ZENTOR_ASIO_SHARED_PAGE* page = nullptr;
    bool asioStarted = false;
    // Takes everything down in an order that matters: ASIO stops while its handle is still open,
    // streaming stops and is unprepared through the server handle, and only then are the event and
    // the buffers released, whose addresses the driver was given.
    const auto finish = [&](DWORD result) {
        if (asioStarted)
            Call(asio, ZENTOR_IOCTL_ASIO_STOP);
        CloseHandle(asio);
        CloseHandle(meters);
        // Sent after a failed Configure too, however far it came; the results are ignored because
        // nothing more can be done about them here.
        for (ULONG command : {ZENTOR_STREAMING_CMD_STOP, ZENTOR_STREAMING_CMD_UNPREPARE})
            fuzz::Command(server, command);
        CloseHandle(server);
        CloseHandle(event);
        for (void* m : memory)
            VirtualFree(m, 0, MEM_RELEASE);
        // Only a failure before streaming sets -1. It comes last, so when StartHost sees it the
        // reason is written and the clean-up is done.
        if (result != 0 && hostPhase_.load() == 0)
            hostPhase_ = -1;
        return result;
    };
    if (server == INVALID_HANDLE_VALUE || meters == INVALID_HANDLE_VALUE ||
        asio == INVALID_HANDLE_VALUE) {
        hostFailure_ = "the control device could not be opened";
        return finish(1);
    }
    if (const DWORD e = Configure(server))
        return finish(e);
    // The registration lasts as long as the handle, which finish closes, so a meter client is
    // present during the whole measurement.
    ULONG role = ZENTOR_CLIENT_LEVEL_METERS;
    Call(meters, ZENTOR_IOCTL_REGISTER_CLIENT, &role, sizeof role);

    // Without ASIO the page stays null, no channel is enabled and the loop at the end merely waits
    // for stop_.
    if (setup_.asio) {
        const auto fail = [&](const std::string& what, DWORD error) {
            hostFailure_ = "ASIO: " + what + " failed (" + std::to_string(error) + ")";
            return finish(error != 0 ? error : 1u);
        };
        role = ZENTOR_CLIENT_ASIO;
        if (const DWORD e = Call(asio, ZENTOR_IOCTL_REGISTER_CLIENT, &role, sizeof role))
            return fail("the client role", e);
        ZENTOR_CHANNEL_ID_LIST lists[2] = {};
        if (const DWORD e =
                Call(asio, ZENTOR_IOCTL_ASIO_GET_CHANNEL_IDS, nullptr, 0, lists, sizeof lists))
            return fail("the channel list", e);
        ZENTOR_ASIO_RATE_INFO info{};
        if (const DWORD e =
                Call(asio, ZENTOR_IOCTL_ASIO_GET_RATE_INFO, nullptr, 0, &info, sizeof info))
            return fail("the rate information", e);
        const ULONG frames = info.BufferFrames;
        // Fresh pages from VirtualAlloc are zeroed, so the counters in the shared page start at 0.
        page = static_cast<ZENTOR_ASIO_SHARED_PAGE*>(
            VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        // Noted at once, so that finish frees it whichever later step fails.
        memory.push_back(page);
        std::vector<ULONGLONG> ids;
        for (const auto& list : lists)
            for (ULONG i = 0; i < std::min<ULONG>(list.Count, ZENTOR_MAX_CHANNEL_IDS); ++i) {
                const ULONGLONG id = list.Ids[i]; // by value: the packed field is unaligned
                ids.push_back(id);
            }
        // The order is enable every channel, set up the switch, attach a buffer to each channel,
        // then start.
        for (ULONGLONG id : ids)
            if (const DWORD e = Call(asio, ZENTOR_IOCTL_ASIO_ENABLE_CHANNEL, &id, sizeof id))
                return fail("a channel", e);
        const ZENTOR_ASIO_BUFFER_SWITCH_SETUP switching{reinterpret_cast<ULONG_PTR>(page),
                                                        reinterpret_cast<ULONG_PTR>(event), frames};
        if (const DWORD e =
                Call(asio, ZENTOR_IOCTL_ASIO_SETUP_BUFFER_SWITCH, &switching, sizeof switching))
            return fail("the buffer switch", e);
        for (ULONGLONG id : ids) {
            // Two halves of 32-bit samples, one for each side of the buffer switch: 480 frames
            // take 3840 bytes.
            void* buffer =
                VirtualAlloc(nullptr, 2 * 4 * frames, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            memory.push_back(buffer);
            // Outputs play a ramp; inputs are overwritten by the driver.
            LONG* samples = static_cast<LONG*>(buffer);
            // The ramp covers both halves without a break. It rises by 65536 a frame, and the mask
            // keeps it positive and clears the low byte: frame 1 is 0x10000, and frame 32768 is
            // back at 0.
            for (ULONG f = 0; f < 2 * frames; ++f)
                samples[f] = LONG((f * 0x10000u) & 0x7FFFFF00u);
            // 4 * frames is the length of one half in bytes, and 4 that of one sample.
            const ZENTOR_ASIO_BUFFER_ATTACH attach{id, 4 * frames, 4,
                                                   reinterpret_cast<ULONG_PTR>(buffer)};
            if (const DWORD e = Call(asio, ZENTOR_IOCTL_ASIO_ATTACH_BUFFER, &attach, sizeof attach))
                return fail("a buffer", e);
        }
        state_.asioChannels = ULONG(ids.size());
        if (const DWORD e = Call(asio, ZENTOR_IOCTL_ASIO_START))
            return fail("start", e);
        // Set only after the start succeeded, so finish sends a stop only for a stream that runs.
        asioStarted = true;
    }
    // The S/PDIF input locks within a second of streaming.
    for (int i = 0; i < 60 && layout_.spdifIn > 0; ++i) {
        // Up to 60 polls of 50 ms, three seconds in all. A missing lock is no failure: the host
        // goes on, and state_ keeps the last status for the caller to judge.
        ZENTOR_SPDIF_IN_STATUS status{};
        Call(server, ZENTOR_IOCTL_GET_SPDIF_IN_STATUS, &status, sizeof status, &status,
             sizeof status);
        state_.spdifState = status.ReceiverState;
        state_.spdifRate = status.Rate;
        if (status.ReceiverState == ZENTOR_SPDIF_RECEIVER_LOCKED)
            break;
        Sleep(50);
    }
    // Set after all of the host's writes to state_, since it lets StartHost return.
    hostPhase_ = 1;
    // The ASIO driver's thread: every switch is taken and acknowledged.
    while (!stop_.load()) {
        // The time limit lets the loop see stop_ even when no switch comes. The counter is changed
        // atomically because the driver works with the same page.
        if (WaitForSingleObject(event, 50) == WAIT_OBJECT_0 && page != nullptr)
            std::atomic_ref<ULONG>(page->AcknowledgedCounter).fetch_add(1);
    }
    return finish(0);
}

// Opens the KS streams on the endpoints the driver reports, render streams fed by KsTone. It needs
// the host's sound devices in place, so it runs after StartHost.
bool AudioPathRig::OpenKsStreams(std::string* failure) {
    auto ks = peers::ks_audio::BoundDevice();
    if (ks == nullptr)
        return Fail(failure, "the KS stand-in is not bound");
    auto streams = std::make_shared<KsStreams>();
    // Handed over before the first stream is opened, so that after a refusal Close still closes
    // those already open.
    ks_ = streams;
    const ZENTOR_KS_ENDPOINT_LIST list = ks->Endpoints();
    // Two streams on each wave endpoint, buffers of 5 ms.
    const size_t bufferBytes = 8 * ((setup_.rate / 200 + 7) / 8 * 8);
    // The buffer size is eight bytes a frame, with the frames rounded up to a multiple of 8: at
    // 44100 the 220 frames become 224, or 1792 bytes; at 48000 the 240 stay, or 1920 bytes.
    for (ULONG i = 0; i < list.Count && i < ZENTOR_KS_MAX_ENDPOINTS; ++i) {
        const ZENTOR_KS_ENDPOINT& e = list.Entries[i];
        const bool capture = e.Type == ZENTOR_KS_ENDPOINT_CAPTURE;
        const bool render =
            e.Type == ZENTOR_KS_ENDPOINT_RENDER || e.Type == ZENTOR_KS_ENDPOINT_RENDER_KIND1;
        // Endpoints of other types are passed over and do not count in ksStreams.
        if (!capture && !render)
            continue;
        for (int n = 0; n < 2; ++n) {
            auto stream = capture ? ks->OpenCapture(e.Handle, setup_.rate, ZENTOR_KS_FORMAT_32BIT,
                                                    bufferBytes)
                                  : ks->OpenRender(e.Handle, setup_.rate, ZENTOR_KS_FORMAT_32BIT,
                                                   KsTone, bufferBytes);
            if (stream == nullptr || !stream->Attach(2))
                return Fail(failure, "a KS stream was refused");
            stream->KeepRecording(false);
            streams->streams.push_back(stream);
        }
    }
    state_.ksStreams = ULONG(streams->streams.size());
    return true;
}

// Takes the rig down in the reverse order of Open. Without a machine it returns at once, so the
// destructor may follow an explicit call.
void AudioPathRig::Close() {
    if (!machine_)
        return;
    // Off first, so that completions during the teardown do not reach the figures.
    probe_.Measure(false);
    // The streams are closed while the machine and the driver still exist.
    ks_.reset();
    stop_ = true;
    // Setting stop_ is not enough: the host is a process of the simulated machine, so the machine
    // must run for it to see the flag and finish its clean-up before the shutdown.
    if (host_)
        machine_->RunUntil([&] { return host_->Exited(); }, 10000);
    host_.reset();
    machine_->Shutdown();
    machine_.reset();
}

} // namespace audio_bench
