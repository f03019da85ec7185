#include "machine/ks_session.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "peers/ks_audio/ks_audio.h"
#include "peers/quintara/quintara_config.h"
#include "platform/base/wide_string.h"

namespace machine {
namespace {

constexpr ULONG kRate = 48000;
constexpr ULONG kSampleBytes = 4; // ZENTOR_KS_FORMAT_32BIT: the audio in the top 24 bits
constexpr size_t kBufferBytes = 2 * 240 * kSampleBytes; // 5 ms of stereo
constexpr LONGLONG kPlayMs = 300;

std::string Text(const WCHAR* name, size_t chars) {
    std::u16string text;
    for (size_t i = 0; i < chars && name[i] != 0; ++i)
        text.push_back(name[i]);
    return platform::base::ToUtf8(text);
}

const char* KindOf(ULONG type) {
    switch (type) {
    case ZENTOR_KS_ENDPOINT_CAPTURE:
        return "recording";
    case ZENTOR_KS_ENDPOINT_RENDER:
    case ZENTOR_KS_ENDPOINT_RENDER_KIND1:
        return "playback";
    case ZENTOR_KS_ENDPOINT_CAPTURE_KIND2:
        return "MIDI in";
    case ZENTOR_KS_ENDPOINT_RENDER_KIND2:
        return "MIDI out";
    default:
        return "other";
    }
}

// The endpoint with that name, or none (handle 0).
ZENTOR_KS_ENDPOINT Named(const ZENTOR_KS_ENDPOINT_LIST& list, const std::string& name) {
    for (ULONG i = 0; i < list.Count && i < ZENTOR_KS_MAX_ENDPOINTS; ++i)
        if (Text(list.Entries[i].Name, ZENTOR_KS_NAME_CHARS) == name)
            return list.Entries[i];
    return {};
}

// The tone as 32-bit stereo frames, both sides alike, from byte `offset` of the stream on.
void WriteTone(std::uint8_t* bytes, size_t count, std::uint64_t offset) {
    const double amplitude = std::pow(10.0, kKsToneDbfs / 20.0) * 2147483647.0;
    for (size_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i;
        const std::uint64_t frame = at / (2 * kSampleBytes);
        const double phase = 2.0 * std::numbers::pi * kKsToneHz * double(frame) / kRate;
        const auto sample = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(std::lround(amplitude * std::sin(phase))) & ~0xFF);
        bytes[i] = static_cast<std::uint8_t>(sample >> (8 * (at % kSampleBytes)));
    }
}

double PeakDbfs(const std::vector<std::uint8_t>& recorded) {
    std::int64_t peak = 0;
    for (size_t at = 0; at + kSampleBytes <= recorded.size(); at += kSampleBytes) {
        std::int32_t sample = 0;
        for (size_t b = 0; b < kSampleBytes; ++b)
            sample |= std::int32_t(recorded[at + b]) << (8 * b);
        peak = std::max<std::int64_t>(peak, sample < 0 ? -std::int64_t(sample) : sample);
    }
    return peak == 0 ? -200.0 : 20.0 * std::log10(double(peak) / 2147483648.0);
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char part[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : " ", b);
        text += part;
    }
    return text.empty() ? "nothing" : text;
}

void MidiRoundTrip(Machine& machine, PluggedInterface& device, peers::ks_audio::KsAudioDevice& ks,
                   const ZENTOR_KS_ENDPOINT_LIST& list, KsReport* report) {
    auto out = ks.OpenMidi(Named(list, "MIDI Out").Handle);
    auto in = ks.OpenMidi(Named(list, "MIDI In").Handle);
    if (out == nullptr || in == nullptr)
        return;
    out->Run();
    in->Run();
    in->Provide(4, 64);
    report->midiSent = {0x90, 0x3C, 0x64}; // note on, middle C
    out->Send(report->midiSent);
    machine.RunUntil([&] { return out->Sent() == 1; }, 500);
    machine.RunFor(5); // the bytes leave the interface's MIDI output at the wire's pace
    device.Device().Plane().Sync();
    {
        auto parts = device.Device().Plane().Lock();
        for (const auto& b : parts->messages.MidiOut(0).Wire())
            report->midiOnTheCable.push_back(b.value);
        parts->messages.MidiInput(parts.Now(), 0, report->midiOnTheCable);
    }
    machine.RunUntil([&] { return !in->Received().empty(); }, 500);
    if (!in->Received().empty())
        report->midiReceived = in->Received().front();
    out->Close();
    in->Close();
}

} // namespace

void InstallKsAudio(Machine& machine, const std::u16string& enumeratorName) {
    peers::ks_audio::CreateDriver(machine.Kernel());
    machine.Pnp().AddDriverPackage(peers::ks_audio::Package(peers::quintara::kQuintaraVendorId,
                                                            peers::quintara::kQuintaraProductId,
                                                            enumeratorName.c_str()));
}

void RunKsSession(Machine& machine, PluggedInterface& device, KsReport* report) {
    auto ks = peers::ks_audio::BoundDevice();
    report->bound = ks != nullptr;
    if (ks == nullptr)
        return;
    const ZENTOR_KS_ENDPOINT_LIST list = ks->Endpoints();
    for (ULONG i = 0; i < list.Count && i < ZENTOR_KS_MAX_ENDPOINTS; ++i)
        report->endpoints.push_back(Text(list.Entries[i].Name, ZENTOR_KS_NAME_CHARS) + " (" +
                                    KindOf(list.Entries[i].Type) + ")");
    report->render = "Out 3/4";
    report->capture = "In 1/2";
    auto render = ks->OpenRender(Named(list, report->render).Handle, kRate, ZENTOR_KS_FORMAT_32BIT,
                                 WriteTone, kBufferBytes);
    auto capture = ks->OpenCapture(Named(list, report->capture).Handle, kRate,
                                   ZENTOR_KS_FORMAT_32BIT, kBufferBytes);
    report->rendered = render != nullptr && render->Attach(2);
    report->captured = capture != nullptr && capture->Attach(2);
    machine.RunFor(kPlayMs);
    if (render != nullptr) {
        report->bytesPlayed = render->Played();
        render->Close();
    }
    if (capture != nullptr) {
        const std::vector<std::uint8_t> recorded = capture->Recorded();
        report->framesRecorded = recorded.size() / (2 * kSampleBytes);
        report->recordedPeakDbfs = PeakDbfs(recorded);
        capture->Close();
    }
    MidiRoundTrip(machine, device, *ks, list, report);
}

void PrintKsReport(const KsReport& report, std::ostream& out) {
    out << "KS (the Windows sound endpoints' driver, a stand-in, on the driver's KS child):\n";
    if (!report.bound) {
        out << "  not bound to the KS child\n";
        return;
    }
    out << "  endpoints:";
    for (size_t i = 0; i < report.endpoints.size(); ++i)
        out << (i == 0 ? " " : ", ") << report.endpoints[i];
    out << "\n";
    char line[160];
    std::snprintf(
        line, sizeof line, "  playback on \"%s\": %s, a %.0f Hz tone at %.1f dBFS, %llu frames\n",
        report.render.c_str(), report.rendered ? "attached" : "refused", kKsToneHz, kKsToneDbfs,
        static_cast<unsigned long long>(report.bytesPlayed / (2 * kSampleBytes)));
    out << line;
    std::snprintf(line, sizeof line, "  recording on \"%s\": %s, %llu frames, peak %.1f dBFS\n",
                  report.capture.c_str(), report.captured ? "attached" : "refused",
                  static_cast<unsigned long long>(report.framesRecorded), report.recordedPeakDbfs);
    out << line;
    out << "  MIDI: sent " << Hex(report.midiSent) << " to \"MIDI Out\"; the interface put "
        << Hex(report.midiOnTheCable) << " on the cable to its MIDI in; \"MIDI In\" received "
        << Hex(report.midiReceived) << "\n";
}

} // namespace machine
