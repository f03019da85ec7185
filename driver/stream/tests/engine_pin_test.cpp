// The glue between the streaming engine and the channels' clients, pinned end to end: the
// real IN and OUT streams run with the emulated interface (noise on every input) and feed
// I2S, phono and virtual ports whose clients are scripted KS drivers (streams of one pair,
// streams over two ports, a port attached twice, staging areas shorter than a packet, KS
// drivers that run dry) and ASIO rings (odd sizes, rings that share samples within a port and
// across ports), with a mixer of the test's own between gather and playback and the upmixer's
// inputs on one port or two. Every millisecond the digest takes what the clients can see at
// that moment (every ASIO ring, each KS stream's buffer counters and the bytes of the buffer
// it holds, the mixer's fifos); at the end each KS driver's whole view and what the interface
// played. The digests were taken before the glue's delivery was regrouped: whatever order the
// engine hands samples on in, these bytes and moments must stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/dsp/saturating_sum.h"
#include "driver/stream/port_types.h"
#include "driver/stream/tests/ks_script.h"
#include "driver/stream/tests/stream_fixture.h"
#include "peers/quintara/audio_capture.h"
#include "peers/quintara/signal_source.h"

namespace stream_test {
namespace {

using namespace sample_pin;

// Output and bus halves take the saturating sum of an input's capture and an output's
// gathered playback; now and then one takes fewer or more frames than the millisecond has.
class TestMixer : public OutputProcessing {
public:
    void ProcessMillisecond(ULONG frames, const KernelForms&) override {
        ++calls_;
        ULONG target = 0;
        for (std::vector<HwPort*>* group : {&outputs, &buses})
            for (HwPort* port : *group) {
                for (ULONG side = 0; side < 2; ++side, ++target) {
                    SampleFifo& a = inputs[target % inputs.size()]->Half(side).mixerIn;
                    SampleFifo& b = outputs[(target + 1) % outputs.size()]->Half(side).mixerIn;
                    SampleFifo& to = port->Half(side).mixerOut;
                    ULONG count = frames;
                    if (calls_ % 7 == target % 5)
                        count = frames > 2 ? frames - 2 : 0;
                    else if (calls_ % 11 == target % 3)
                        count = frames + 3;
                    for (ULONG i = 0; i < count; ++i) {
                        const LONG x = i < a.Fill() ? a.Data()[i] : 0;
                        const LONG y = i < b.Fill() ? b.Data()[i] : 0;
                        to.Push(SaturatingSum24(x, y));
                    }
                }
            }
    }

    std::vector<HwPort*> inputs;
    std::vector<HwPort*> outputs;
    std::vector<HwPort*> buses;

private:
    ULONG calls_ = 0;
};

struct Variant {
    ULONG packetsPerTransfer;
    bool upmixerOnTwoPorts;
    bool asioRingAcrossPorts;
    std::uint64_t digest;
};

class EnginePinTest : public StreamMachineTest,
                      public testing::WithParamInterface<Variant>,
                      private AsioSwitchClient {
protected:
    void TearDown() override {
        StopStreams();
        if (listed_) {
            const KIRQL irql = LockSpin();
            clock_->Engine().UnlistAsioHostLocked(this);
            UnlockSpin(irql);
        }
        if (in_)
            in_->LinkPorts(nullptr, 0, nullptr, 0);
        if (out_) {
            out_->LinkPorts(nullptr, 0, nullptr, 0);
            out_->SetProcessing(nullptr);
        }
        ks_.reset();
        ports_.clear(); // their buffers are the machine's pool
        upLeft_.Free();
        upRight_.Free();
        StreamMachineTest::TearDown();
    }

    template <class Port>
    Port* Owned(Port* port, ULONG fpm) {
        ports_.emplace_back(port);
        EXPECT_EQ(port->AllocateBuffers(8 * fpm, {}), STATUS_SUCCESS);
        return port;
    }
    std::vector<LONG>& Ring(ULONG samples, Samples* fill = nullptr) {
        rings_.push_back(std::make_unique<std::vector<LONG>>(samples));
        std::vector<LONG>& ring = *rings_.back();
        if (fill != nullptr)
            for (LONG& s : ring)
                s = LONG(fill->Next());
        return ring;
    }
    void Bind(HwPort* port, ULONG side, std::vector<LONG>& ring, ULONG from, ULONG samples) {
        EXPECT_TRUE(port->Half(side).asio.Bind(ring.data() + from, samples));
    }

    bool LinkPorts(ULONG fpm) {
        ks_ = std::make_unique<KsWorld>(&digest_);
        KsWorld& ks = *ks_;
        auto* in0 = Owned(new (kTagObject) I2sChannel(nullptr, 0, 0, true), fpm);
        auto* in1 = Owned(new (kTagObject) PhonoI2sChannel(nullptr, 1, 2), fpm);
        auto* in2 = Owned(new (kTagObject) I2sChannel(nullptr, 2, 4, true), fpm);
        EXPECT_EQ(in1->SetSampleRate(48000), STATUS_SUCCESS);
        in1->SetPhonoEnabled(true);
        EXPECT_EQ(in2->SetMappingMode(3), STATUS_SUCCESS);
        HwPort* outs[3];
        for (ULONG i = 0; i < 3; ++i)
            outs[i] = Owned(new (kTagObject) I2sChannel(nullptr, i, 2 * i, false), fpm);
        HwPort* buses[2] = {Owned(new (kTagObject) VirtualChannel(nullptr, 0), fpm),
                            Owned(new (kTagObject) VirtualChannel(nullptr, 1), fpm)};

        // Capture: streams of one pair, of two pairs over two ports, with a channel left out,
        // with a staging area shorter than a packet.
        SoundDeviceStreams* a = ks.Device({{kKsSample32, 2, {0, 1}, 2, fpm, {1920, 1000}, 9},
                                           {kKsSample16, 2, {1, 0}, 2, fpm, {960, 402}, 23}});
        SoundDeviceStreams* b =
            ks.Device({{kKsSample24Packed, 2, {0, 1}, 2, fpm, {1440, 721}, 17}});
        SoundDeviceStreams* c =
            ks.Device({{kKsSample32, 4, {0, 1, 2, 3}, 4, fpm, {3000, 1100}, 13}});
        SoundDeviceStreams* d = ks.Device({{kKsSample32, 2, {0, 1}, 2, fpm, {2000, 77}, 11},
                                           {kKsSample16Stereo, 2, {0, 1}, 2, fpm, {640, 52}, 29}});
        SoundDeviceStreams* e = ks.Device({{kKsSample16, 4, {3, 2, 1, 0}, 4, fpm, {800, 333}, 19}});
        SoundDeviceStreams* f = ks.Device({{kKsSample32, 2, {0, 1}, 2, 4, {1920}, 31}});
        SoundDeviceStreams* g = ks.Device({{kKsSample32, 2, {0, kNone}, 2, fpm, {1600, 96}, 7}});
        // Playback: the same kinds, and a port on both pairs of one sound device.
        SoundDeviceStreams* p = ks.Device({{kKsSample32, 2, {0, 1}, 2, fpm, {1920, 1000}, 9},
                                           {kKsSample16, 2, {1, 0}, 2, fpm, {960, 402}, 23}});
        SoundDeviceStreams* q =
            ks.Device({{kKsSample32, 4, {0, 1, 2, 3}, 4, fpm, {3000, 1100}, 13}});
        SoundDeviceStreams* r =
            ks.Device({{kKsSample24Packed, 2, {1, 0}, 2, fpm, {1440, 721}, 17}});
        SoundDeviceStreams* s =
            ks.Device({{kKsSample16, 4, {2, 3, 0, 1}, 4, fpm, {500, 1200}, 21}});
        SoundDeviceStreams* t = ks.Device({{kKsSample32, 2, {0, 1}, 2, 4, {1920}, 31},
                                           {kKsSample32, 2, {kNone, 1}, 2, fpm, {1200, 64}, 6}});
        bool ok = in0->AttachKs(a, 0) && in0->AttachKs(g, 0) && in1->AttachKs(b, 0) &&
                  in2->AttachKs(c, 0) && in0->AttachKs(c, 2) && in2->AttachKs(f, 0) &&
                  buses[0]->AttachKs(d, 0) && buses[0]->AttachKs(e, 0) &&
                  buses[1]->AttachKs(e, 2) && outs[0]->AttachKs(p, 0) && outs[1]->AttachKs(q, 0) &&
                  outs[2]->AttachKs(q, 2) && outs[2]->AttachKs(r, 0) && outs[1]->AttachKs(s, 0) &&
                  outs[1]->AttachKs(s, 2) && outs[1]->AttachKs(t, 0);

        // ASIO rings of odd sizes; in2's two halves share samples, and in1's right ring lies
        // inside in0's left one or apart. Playback rings hold edge samples.
        std::vector<LONG>& shared = Ring(120);
        Bind(in0, 0, shared, 0, 97);
        if (GetParam().asioRingAcrossPorts)
            Bind(in1, 1, shared, 40, 50);
        else
            Bind(in1, 1, Ring(50), 0, 50);
        std::vector<LONG>& in0Right = Ring(63);
        Bind(in0, 1, in0Right, 0, 50);
        Bind(in0, 1, in0Right, 50, 13);
        Bind(in1, 0, Ring(7), 0, 7);
        std::vector<LONG>& in2Both = Ring(40);
        Bind(in2, 0, in2Both, 0, 31);
        Bind(in2, 1, in2Both, 9, 31);
        Bind(buses[0], 0, Ring(29), 0, 29);
        Bind(buses[1], 1, Ring(300), 0, 300);
        Samples fill(41);
        Bind(outs[0], 0, Ring(61, &fill), 0, 61);
        std::vector<LONG>& out1Right = Ring(53, &fill);
        Bind(outs[1], 1, out1Right, 0, 48);
        Bind(outs[1], 1, out1Right, 48, 5);
        Bind(outs[2], 0, Ring(130, &fill), 0, 130);

        ok = ok && NT_SUCCESS(upLeft_.Allocate(8 * fpm)) && NT_SUCCESS(upRight_.Allocate(8 * fpm));
        upmixer_ = {&upLeft_, &upRight_};
        outs[0]->SetUpmixerInputs(&upmixer_);
        if (GetParam().upmixerOnTwoPorts)
            outs[1]->SetUpmixerInputs(&upmixer_);

        HwPort* ins[] = {in0, in1, in2};
        mixer_.inputs.assign(std::begin(ins), std::end(ins));
        mixer_.outputs.assign(std::begin(outs), std::end(outs));
        mixer_.buses.assign(std::begin(buses), std::end(buses));
        ok = ok && in_->LinkPorts(ins, 3, nullptr, 0) == STATUS_SUCCESS &&
             out_->LinkPorts(outs, 3, buses, 2) == STATUS_SUCCESS;
        out_->SetProcessing(&mixer_);
        const KIRQL irql = LockSpin();
        clock_->Engine().ListAsioHostLocked(this);
        listed_ = true;
        UnlockSpin(irql);
        return ok;
    }

    // What the clients can see after each millisecond.
    void SwitchLocked(ULONG frames) override {
        ++milliseconds_;
        digest_.Add(LONG(frames));
        for (const auto& ring : rings_)
            AddRing(digest_, *ring);
        for (const auto& port : ports_)
            for (ULONG side = 0; side < 2; ++side) {
                AddFifo(digest_, port->Half(side).mixerIn);
                AddFifo(digest_, port->Half(side).mixerOut);
            }
        AddFifo(digest_, upLeft_);
        AddFifo(digest_, upRight_);
        for (size_t i = 0; i < ks_->Count(); ++i) {
            const KsStreamLink& link = *ks_->Link(i);
            digest_.Add(LONG(link.BuffersProcessed()));
            digest_.Add(LONG(link.BufferMisses()));
            digest_.Add(LONG(link.BufferBytesUsed()));
        }
    }

    Digest digest_;
    std::unique_ptr<KsWorld> ks_;
    std::vector<std::unique_ptr<HwPort>> ports_;
    std::vector<std::unique_ptr<std::vector<LONG>>> rings_;
    SampleFifo upLeft_;
    SampleFifo upRight_;
    UpmixerInputs upmixer_{};
    TestMixer mixer_;
    bool listed_ = false;
    ULONG milliseconds_ = 0;
};

TEST_P(EnginePinTest, WhatTheClientsSeeIsBitExactAsPinned) {
    std::vector<std::shared_ptr<peers::quintara::MemoryCapture>> played;
    StreamSetup setup;
    setup.rate = 48000;
    setup.i2sIn = 3;
    setup.i2sOut = 3;
    setup.packetsPerTransfer = GetParam().packetsPerTransfer;
    setup.signals = false;
    setup.configure = [&](QuintaraConfig& config) {
        for (unsigned channel = 0; channel < 6; ++channel)
            config.signals.inputs.push_back(
                {channel, std::make_shared<peers::quintara::NoiseSource>(channel + 1, 1.0)});
        for (unsigned port = 0; port < 3; ++port) {
            played.push_back(std::make_shared<peers::quintara::MemoryCapture>());
            config.signals.outputs.push_back({port, played.back()});
        }
    };
    setup.linkPorts = [this](StreamRig&, ULONG fpm) { return LinkPorts(fpm); };
    Plug(setup);
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunFor(300);
    StopStreams();
    EXPECT_GT(milliseconds_, 250u);
    ks_->AddEnd();
    {
        auto access = device_->Plane().Lock();
        for (const auto& capture : played) {
            EXPECT_GT(capture->Frames(), 250u * 48);
            EXPECT_NE(std::count(capture->Samples().begin(), capture->Samples().end(), 0),
                      std::ptrdiff_t(capture->Samples().size()));
            digest_.Add(LONG(capture->Frames()));
            digest_.Add(capture->Samples().data(), capture->Samples().size());
        }
    }
    EXPECT_EQ(digest_.Value(), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(Transfers, EnginePinTest,
                         testing::Values(Variant{8, false, true, 0xdff5a7f5ae9d292full},
                                         Variant{32, true, false, 0x28945f4dc64e750dull}),
                         [](const testing::TestParamInfo<Variant>& info) {
                             return std::to_string(info.param.packetsPerTransfer) + "_packets" +
                                    (info.param.upmixerOnTwoPorts ? "_upmixer_on_two" : "") +
                                    (info.param.asioRingAcrossPorts ? "_ring_across_ports" : "");
                         });

} // namespace
} // namespace stream_test
