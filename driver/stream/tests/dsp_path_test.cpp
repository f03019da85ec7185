// The phono equaliser and the upmixer through the real driver, as the service and the control
// panel drive them: tones on the emulated phono input equalised on their way through the mixer
// to an output recorded as a WAV file and measured there; the equaliser's list and switch with
// "EnablePhonoEQ" across a machine restart; ASIO playback expanded by the upmixer into mixer
// inputs routed to the outputs (one block late, exactly periodic for ten seconds of a periodic
// input at the high rates, silent at once when switched off); its settings with "Exp2x6"
// across a restart, and a device whose set-up has no upmixer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "driver/dsp/fixed_point.h"
#include "driver/dsp/upmixer.h"
#include "driver/stream/tests/channel_fixture.h"
#include "peers/quintara/audio_capture.h"
#include "peers/quintara/signal_source.h"
#include "tools/dsp/analysis.h"
#include "tools/dsp/wav_file.h"
#include "zentor_device_records.h"

namespace stream_test {
namespace {

using control_test::Ioctl;
using control_test::IoResult;
using peers::quintara::MemoryCapture;
using peers::quintara::SineSource;

constexpr ULONG kI2s = ZENTOR_PORT_TYPE_I2S;
constexpr ULONG kOutputNode = 0; // the kind of I2S outputs as mixer outputs

QUINTARA_PHONO_EQ_ENTRY PhonoEntry(ULONG type, ULONG index, bool on) {
    QUINTARA_PHONO_EQ_ENTRY entry{};
    entry.ChannelId = QuintaraPhonoChannelId(type, index);
    entry.Flags = on ? QUINTARA_PHONO_EQ_ON : 0;
    return entry;
}

ZENTOR_MIXER_CROSSPOINT Route(ULONG output, ULONG input) {
    return {output, input, 0, ZENTOR_CROSSPOINT_FLAG_ROUTED, 0};
}

DWORD SetRate(HANDLE h, ULONG rate) {
    return Call(h, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate);
}

// The level of the tone of `hz` in the last `frames` samples, in dB relative to `reference`
// (24-bit values).
double ToneDb(const std::vector<std::int32_t>& samples, double rate, double hz, size_t frames,
              double reference) {
    const size_t first = samples.size() > frames ? samples.size() - frames : 0;
    std::vector<double> x(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end());
    return dspa::ToDb(dspa::FitTone(x, hz / rate).amplitude / reference);
}

class DspPathTest : public ChannelTest {
protected:
    // From Ready (prepared) to Running.
    static void Run(Service& service) {
        ASSERT_EQ(service.Command(kStart), 0u);
        auto run = service.Run();
        ASSERT_EQ(run->issued, kPending);
        ASSERT_EQ(run->Result(), 0u);
    }
    // Plugs an interface whose first output records into `played` and runs `body` as the
    // service.
    void AsService(const std::function<void(driver_test::QuintaraConfig&)>& configure,
                   const std::function<void(Service&, HANDLE)>& body) {
        PlugDevice(configure);
        RunAsService(body);
    }
};

// The equaliser's gain at two of its table points on the phono input, measured in the WAV file
// of the output the mixer routes the input to: within 0.2 dB of the table at every rate it
// runs at (above 48 kHz it decimates and interpolates around the filter, by 4 at 176.4 and
// 192 kHz).
struct PhonoCase {
    ULONG rate;
};

// Names the case in test listings.
void PrintTo(const PhonoCase& c, std::ostream* os) {
    *os << c.rate << " Hz";
}

class PhonoPath : public DspPathTest, public testing::WithParamInterface<PhonoCase> {};

TEST_P(PhonoPath, EqualisesThePhonoInputOnItsWayToTheMixer) {
    const ULONG rate = GetParam().rate;
    constexpr double kAmplitude = 0.063; // about -24 dBFS: +13.7 dB still fits
    const std::filesystem::path wavPath =
        machine_->Root() / ("phono_" + std::to_string(rate) + ".wav");
    auto wav = std::make_shared<peers::quintara::WavCapture>(wavPath, rate);
    ASSERT_EQ(wav->Error(), peers::quintara::WavError::None);
    AsService(
        [&](driver_test::QuintaraConfig& config) {
            config.signals.inputs.push_back({0, std::make_shared<SineSource>(100.0, kAmplitude)});
            config.signals.inputs.push_back({1, std::make_shared<SineSource>(10000.0, kAmplitude)});
            config.signals.outputs.push_back({0, wav});
        },
        [&](Service& service, HANDLE h) {
            service.BringDown();
            ASSERT_EQ(SetRate(h, rate), 0u);
            service.BringTo(kReady);
            const QUINTARA_PHONO_EQ_ENTRY on = PhonoEntry(kI2s, 0, true);
            ASSERT_EQ(Call(h, QUINTARA_IOCTL_SET_PHONO_EQ, &on, sizeof on), 0u);
            const ZENTOR_MIXER_CROSSPOINT routes[] = {
                Route(NodeAddress(kOutputNode, 0), NodeAddress(kNodeI2sInput, 0)),
                Route(NodeAddress(kOutputNode, 1), NodeAddress(kNodeI2sInput, 1))};
            ASSERT_EQ(
                Call(h, ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, routes, sizeof routes, nullptr, 0), 0u);
            Run(service);
            Sleep(600);
        });
    ASSERT_EQ(wav->Close(), peers::quintara::WavError::None);

    wav::Audio audio;
    std::string error;
    ASSERT_TRUE(wav::Read(wavPath.string(), audio, error)) << error;
    ASSERT_EQ(audio.rate, rate);
    ASSERT_GT(audio.left.size(), rate / 2);
    // The file holds the internal format; measure in 24-bit units against the input's.
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
    for (size_t i = 0; i < audio.left.size(); ++i) {
        left.push_back(audio.left[i] >> 8);
        right.push_back(audio.right[i] >> 8);
    }
    const double reference = kAmplitude * 0x7FFFFF;
    const size_t frames = rate / 4; // the last quarter second, long after the filter's delay
    EXPECT_NEAR(ToneDb(left, rate, 100.0, frames, reference), 13.68, 0.2);
    EXPECT_NEAR(ToneDb(right, rate, 10000.0, frames, reference), -13.83, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Rates, PhonoPath,
                         testing::Values(PhonoCase{44100}, PhonoCase{48000}, PhonoCase{88200},
                                         PhonoCase{96000}, PhonoCase{176400}, PhonoCase{192000}),
                         [](const testing::TestParamInfo<PhonoCase>& info) {
                             return std::to_string(info.param.rate);
                         });

// The list names the one phono-capable input; a request stops at the first entry that names
// another input (the ones before it stay applied); the switch is written to the port's key and
// a restarted machine's driver starts with it; switched off, the input is bit-exact again.
TEST_F(DspPathTest, PhonoSwitchIsListedCheckedAndKept) {
    AsService({}, [&](Service& service, HANDLE h) {
        service.BringTo(kReady);
        QUINTARA_PHONO_EQ_ENTRY list[2] = {};
        IoResult r = Ioctl(h, QUINTARA_IOCTL_GET_PHONO_EQ, nullptr, 0, list, sizeof list);
        ASSERT_EQ(r.error, 0u);
        ASSERT_EQ(r.bytes, sizeof list[0]);
        EXPECT_EQ(ULONGLONG{list[0].ChannelId}, QuintaraPhonoChannelId(kI2s, 0));
        EXPECT_EQ(list[0].Flags, 0);

        struct Refusal {
            std::vector<QUINTARA_PHONO_EQ_ENTRY> entries;
            UCHAR afterwards; // input 0's flags after the refused request
        };
        for (const Refusal& c : {
                 Refusal{{PhonoEntry(kI2s, 1, true)}, 0},                   // a line input
                 Refusal{{PhonoEntry(ZENTOR_PORT_TYPE_SPDIF, 0, true)}, 0}, // not I2S
                 Refusal{{PhonoEntry(kI2s, 7, true)}, 0},                   // no such input
                 Refusal{{PhonoEntry(kI2s, 0, true), PhonoEntry(kI2s, 1, false)},
                         QUINTARA_PHONO_EQ_ON}, // the first stays applied
             }) {
            EXPECT_EQ(Call(h, QUINTARA_IOCTL_SET_PHONO_EQ, c.entries.data(),
                           DWORD(c.entries.size() * sizeof c.entries[0])),
                      ZENTOR_STATUS_INVALID_PARAMETER);
            r = Ioctl(h, QUINTARA_IOCTL_GET_PHONO_EQ, nullptr, 0, list, sizeof list[0]);
            EXPECT_EQ(list[0].Flags, c.afterwards);
        }
    });
    EXPECT_EQ(DeviceSetting(u"\\I2S_I0", u"EnablePhonoEQ"), 1u);

    Unplug(port_);
    Restart();
    PlugDevice([](driver_test::QuintaraConfig& config) {
        config.signals.inputs.push_back(
            {0, std::make_shared<peers::quintara::CounterSource>(0x21)});
    });
    RunAsService([&](Service& service, HANDLE h) {
        service.BringTo(kRunning);
        QUINTARA_PHONO_EQ_ENTRY entry{};
        IoResult r = Ioctl(h, QUINTARA_IOCTL_GET_PHONO_EQ, nullptr, 0, &entry, sizeof entry);
        ASSERT_EQ(r.bytes, sizeof entry);
        EXPECT_EQ(entry.Flags, QUINTARA_PHONO_EQ_ON) << "read from the port's key";
        HwPort* input = Port(true, kI2s, 0);
        ASSERT_NE(input, nullptr);
        std::vector<LONG> ring(1 << 13);
        Bind(input, 0, ring);
        Sleep(50);
        Unbind(input);
        // Equalised: the counter's large constant part is raised far beyond its tag (to full
        // scale), so hardly a sample still carries it.
        size_t tagged = 0;
        size_t captured = ring.size();
        while (captured > 0 && ring[captured - 1] == 0)
            --captured;
        for (size_t n = 0; n < captured; ++n)
            tagged += (ring[n] >> 24) == 0x21;
        EXPECT_GT(captured, 2000u);
        EXPECT_LT(tagged, captured / 10);

        const QUINTARA_PHONO_EQ_ENTRY off = PhonoEntry(kI2s, 0, false);
        ASSERT_EQ(Call(h, QUINTARA_IOCTL_SET_PHONO_EQ, &off, sizeof off), 0u);
        std::fill(ring.begin(), ring.end(), 0);
        Bind(input, 0, ring);
        Sleep(50);
        Unbind(input);
        size_t n = 1;
        for (; n < ring.size() && ring[n] != 0; ++n)
            ASSERT_EQ(ring[n] >> 24, 0x21) << "sample " << n;
        EXPECT_GT(n, 2000u) << "the counter again, bit-exact";
    });
    EXPECT_EQ(DeviceSetting(u"\\I2S_I0", u"EnablePhonoEQ"), 0u);
}

// The upmixer expanding output 0's ASIO playback, a left impulse every `kPeriod` frames; the
// mixer routes its front left and centre outputs to output 1.
class UpmixerPath : public DspPathTest {
protected:
    static constexpr ULONG kPeriod = 4096;
    static constexpr LONG kImpulse = 0x40000000; // half scale

    void Expand(ULONG rate, ULONG streamMs) {
        AsService(
            [&](driver_test::QuintaraConfig& config) {
                config.signals.outputs.push_back({0, direct_});
                config.signals.outputs.push_back({1, expanded_});
            },
            [&](Service& service, HANDLE h) {
                service.BringDown();
                ASSERT_EQ(SetRate(h, rate), 0u);
                service.BringTo(kReady);
                const QUINTARA_UPMIXER_ROUTING routing = {kI2s, 0, kI2s, 0};
                ASSERT_EQ(Call(h, QUINTARA_IOCTL_SET_UPMIXER_ROUTING, &routing, sizeof routing),
                          0u);
                SetEnabled(h, true);
                const ZENTOR_MIXER_CROSSPOINT routes[] = {
                    Route(NodeAddress(kOutputNode, 2), NodeAddress(kNodeUpmixer, 0)),
                    Route(NodeAddress(kOutputNode, 3), NodeAddress(kNodeUpmixer, 2))};
                ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, routes, sizeof routes), 0u);
                Run(service);
                std::vector<LONG> ring(kPeriod);
                ring[100] = kImpulse;
                Bind(Port(false, kI2s, 0), 0, ring);
                Sleep(streamMs);
                if (switchOff_) {
                    SetEnabled(h, false);
                    Sleep(200);
                }
                Unbind(Port(false, kI2s, 0));
            });
    }
    static void SetEnabled(HANDLE h, bool on) {
        QUINTARA_UPMIXER_SETTINGS settings{};
        settings.Flags = on ? QUINTARA_UPMIXER_ENABLED : 0;
        ASSERT_EQ(Call(h, QUINTARA_IOCTL_SET_UPMIXER, &settings, sizeof settings), 0u);
    }
    // Frames of output 0 that carry the impulse.
    std::vector<size_t> Impulses() const {
        std::vector<size_t> at;
        for (size_t f = 0; f < direct_->Frames(); ++f)
            if (direct_->Left(f) != 0)
                at.push_back(f);
        return at;
    }

    std::shared_ptr<MemoryCapture> direct_ = std::make_shared<MemoryCapture>();
    std::shared_ptr<MemoryCapture> expanded_ = std::make_shared<MemoryCapture>();
    bool switchOff_ = false;
};

// At 48 kHz the impulse leaves the front left and the centre exactly one 32-sample block after
// it played directly, unchanged; switched off through the request, the expanded outputs fall
// silent while the impulses go on.
TEST_F(UpmixerPath, ImpulseLeavesOneBlockLaterAndStopsWhenSwitchedOff) {
    switchOff_ = true;
    Expand(48000, 500);
    ASSERT_EQ(expanded_->Frames(), direct_->Frames());
    const std::vector<size_t> impulses = Impulses();
    ASSERT_GT(impulses.size(), 5u);
    size_t answered = 0;
    for (size_t f : impulses) {
        ASSERT_EQ(direct_->Left(f), kImpulse >> 8);
        if (f + 32 >= expanded_->Frames() || expanded_->Left(f + 32) == 0)
            break;
        EXPECT_EQ(expanded_->Left(f + 32), kImpulse >> 8) << "front left, frame " << f;
        EXPECT_EQ(expanded_->Right(f + 32), kImpulse >> 8) << "centre (L + R at 0 dB)";
        ++answered;
    }
    EXPECT_GE(answered, 4u);
    EXPECT_GE(impulses.size() - answered, 2u) << "impulses after the switch-off";
    // Nothing else ever reaches the expanded outputs: only the answers, then silence.
    size_t nonZero = 0;
    for (size_t f = 0; f < expanded_->Frames(); ++f)
        nonZero += expanded_->Left(f) != 0;
    EXPECT_EQ(nonZero, answered);
    for (size_t f = impulses[answered]; f < expanded_->Frames(); ++f)
        ASSERT_EQ(expanded_->Right(f), 0) << "frame " << f;
}

// At the rates that decimate by 2 and 4, ten seconds of the periodic impulse give exactly
// periodic expanded outputs: a lost or inserted frame anywhere would shift every period
// after it.
class UpmixerRates : public UpmixerPath, public testing::WithParamInterface<ULONG> {};

TEST_P(UpmixerRates, TenSecondsLoseAndInsertNoFrame) {
    const ULONG rate = GetParam();
    Expand(rate, 10000);
    ASSERT_EQ(expanded_->Frames(), direct_->Frames());
    const std::vector<size_t> impulses = Impulses();
    ASSERT_GT(impulses.size(), 10u * rate / kPeriod - 2);
    for (size_t i = 1; i < impulses.size(); ++i)
        ASSERT_EQ(impulses[i] - impulses[i - 1], kPeriod) << "the direct path, impulse " << i;
    // From the second impulse on (the filters have settled), period after period.
    LONG peak = 0;
    for (size_t f = impulses[1]; f + kPeriod < impulses.back(); ++f) {
        ASSERT_EQ(expanded_->Left(f + kPeriod), expanded_->Left(f)) << "frame " << f;
        ASSERT_EQ(expanded_->Right(f + kPeriod), expanded_->Right(f)) << "frame " << f;
        peak = std::max(peak, std::abs(expanded_->Left(f)));
    }
    EXPECT_GT(peak, (kImpulse >> 8) / 8) << "the expanded impulse is there";
}

INSTANTIATE_TEST_SUITE_P(HighRates, UpmixerRates, testing::Values(88200u, 176400u),
                         [](const testing::TestParamInfo<ULONG>& info) {
                             return std::to_string(info.param);
                         });

// The settings go back as sent (the clamps apply to what they derive) and to the device key's
// "Exp2x6"; a restarted machine's driver starts with them.
TEST_F(DspPathTest, UpmixerSettingsRoundTripThroughTheDeviceKey) {
    const QUINTARA_UPMIXER_SETTINGS sent = {-2500, -100, -1234, 900, 12, QUINTARA_UPMIXER_ENABLED,
                                            0};
    AsService({}, [&](Service&, HANDLE h) {
        QUINTARA_UPMIXER_SETTINGS got;
        std::memset(&got, 0x55, sizeof got);
        ASSERT_EQ(Call(h, QUINTARA_IOCTL_GET_UPMIXER, nullptr, 0, &got, sizeof got), 0u);
        const QUINTARA_UPMIXER_SETTINGS fresh = {};
        EXPECT_EQ(std::memcmp(&got, &fresh, sizeof got), 0) << "new: all 0 and disabled";
        ASSERT_EQ(Call(h, QUINTARA_IOCTL_SET_UPMIXER, &sent, sizeof sent), 0u);
    });
    EXPECT_EQ(DeviceValue(u"\\Exp2x6", u"Enabled"), 1u);
    EXPECT_EQ(DeviceValue(u"\\Exp2x6", u"VolC"), 0xF63Cu) << "the low 16 bits";
    EXPECT_EQ(DeviceValue(u"\\Exp2x6", u"VolLFE"), 0xFF9Cu);
    EXPECT_EQ(DeviceValue(u"\\Exp2x6", u"VolRL"), 0xFB2Eu);
    EXPECT_EQ(DeviceValue(u"\\Exp2x6", u"RvbLevel"), 900u);
    EXPECT_EQ(DeviceValue(u"\\Exp2x6", u"RvbDelay"), 12u);

    Unplug(port_);
    Restart();
    PlugDevice();
    RunAsService([&](Service& service, HANDLE h) {
        QUINTARA_UPMIXER_SETTINGS got{};
        ASSERT_EQ(Call(h, QUINTARA_IOCTL_GET_UPMIXER, nullptr, 0, &got, sizeof got), 0u);
        EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0);
        service.BringTo(kReady);
        const Upmixer* upmixer = Channels().GetUpmixer();
        ASSERT_NE(upmixer, nullptr);
        EXPECT_TRUE(upmixer->Enabled());
        EXPECT_EQ(upmixer->Expander().CentreGain(), DbToLinear(-2000));
        EXPECT_EQ(upmixer->Expander().LfeGain(), DbToLinear(0));
        EXPECT_EQ(upmixer->Expander().DelaySamples(), 480u) << "10 ms at 48 kHz";
    });
}

// A device whose hardware set-up does not ask for the upmixer refuses its three requests.
class NoUpmixer : public DspPathTest {
protected:
    void SetUp() override {
        driver_test::DriverMachineTest::SetUp();
        InstallSettings settings;
        settings.extraDeviceKeyText = "\n[HKR\\HwSetup\\Settings]\n\"Flags\"=dword:00000000\n";
        InstallDriver(settings);
    }
};

TEST_F(NoUpmixer, ItsRequestsAreNotSupported) {
    AsService({}, [&](Service& service, HANDLE h) {
        service.BringTo(kReady);
        EXPECT_EQ(Channels().GetUpmixer(), nullptr);
        QUINTARA_UPMIXER_SETTINGS settings{};
        const QUINTARA_UPMIXER_ROUTING routing = {kI2s, 0, kI2s, 0};
        EXPECT_EQ(Call(h, QUINTARA_IOCTL_GET_UPMIXER, nullptr, 0, &settings, sizeof settings),
                  ZENTOR_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(Call(h, QUINTARA_IOCTL_SET_UPMIXER, &settings, sizeof settings),
                  ZENTOR_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(Call(h, QUINTARA_IOCTL_SET_UPMIXER_ROUTING, &routing, sizeof routing),
                  ZENTOR_STATUS_NOT_SUPPORTED);
    });
    EXPECT_EQ(DeviceValue(u"\\Exp2x6", u"Enabled"), ~0u) << "nothing written";
}

} // namespace
} // namespace stream_test
