// The upmixer in a channel set of its own (no device): created by a hardware set-up that asks
// for it, its queues per rate, the routed output port's gather into its inputs, the six
// outputs one block later, switching it off, moving the routing, and its settings record.
#include "driver/dsp/upmixer.h"

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/status.h"
#include "driver/dsp/fixed_point.h"
#include "driver/stream/channel_set_manager.h"
#include "driver/tests/kernel_machine.h"
#include "zentor_records.h"

namespace {

constexpr ZENTOR_HW_PORT_ENTRY kI2s = {ZENTOR_PORT_TYPE_I2S, 0};
constexpr ULONG kUpmixerFlag = 0x80000000u;

ZENTOR_HW_SETUP_BLOCK Block(ULONG rate, ULONG settingsFlags) {
    ZENTOR_HW_SETUP_BLOCK block{};
    block.Count = 1;
    ZENTOR_HW_RATE_SETUP& r = block.Rates[0];
    r.Rate = rate;
    r.I2sIn[0] = {ZENTOR_PORT_TYPE_I2S, 0x80000000u}; // phono-capable
    r.I2sOut[0] = kI2s;
    r.I2sOut[1] = kI2s;
    const ZENTOR_RATE_ENTRY* row = ZentorFindRate(rate);
    r.MclkClkinDiv = row->DefaultMclkClkinDiv;
    r.BclkMclkDiv = row->DefaultBclkMclkDiv;
    block.SettingsFlags = settingsFlags;
    return block;
}

class UpmixerTest : public driver_test::KernelMachineTest {
protected:
    void SetUp() override { channels_ = std::make_unique<ChannelSetManager>(); }
    void TearDown() override {
        channels_.reset();
        KernelMachineTest::TearDown();
    }
    // The channel set at `rate` with an upmixer routed from I2S output `output`.
    Upmixer* Prepare(ULONG rate, ULONG output = 0) {
        EXPECT_EQ(channels_->LoadHwSetup(Block(rate, kUpmixerFlag)), STATUS_SUCCESS);
        EXPECT_EQ(channels_->SelectRate(rate), STATUS_SUCCESS);
        Upmixer* upmixer = channels_->GetUpmixer();
        EXPECT_NE(upmixer, nullptr);
        if (upmixer != nullptr)
            upmixer->SetRouting({ZENTOR_PORT_TYPE_I2S, output, ZENTOR_PORT_TYPE_I2S, 0});
        return upmixer;
    }
    HwPort* Output(ULONG index) {
        return channels_->FindChannel(false, index, ZENTOR_PORT_TYPE_I2S);
    }
    // One millisecond of the OUT stream's step for the upmixer: the ports' buffers reset, the
    // ASIO playback of `frames` frames gathered, the upmixer run. The six outputs' samples.
    std::vector<std::vector<LONG>> Millisecond(Upmixer& upmixer, ULONG frames) {
        for (ULONG i = 0; i < channels_->ChannelCount(); ++i)
            channels_->ChannelAt(i)->ResetMillisecond();
        for (ULONG i = 0; i < channels_->ChannelCount(); ++i)
            if (!channels_->ChannelAt(i)->Input())
                channels_->ChannelAt(i)->Gather(frames);
        if (upmixer.Enabled())
            upmixer.Process(frames);
        std::vector<std::vector<LONG>> out(SurroundExpander::kOutputs);
        for (ULONG c = 0; c < SurroundExpander::kOutputs; ++c) {
            const SampleFifo& fifo = upmixer.Output(c);
            out[c].assign(fifo.Data(), fifo.Data() + fifo.Fill());
        }
        return out;
    }
    void Enable(Upmixer& upmixer, bool on, SHORT volC = 0) {
        QUINTARA_UPMIXER_SETTINGS s{};
        s.VolC = volC;
        s.Flags = on ? QUINTARA_UPMIXER_ENABLED : 0;
        upmixer.SetSettings(s);
    }

    std::unique_ptr<ChannelSetManager> channels_;
};

TEST_F(UpmixerTest, OnlyASetUpThatAsksForItHasOne) {
    ASSERT_EQ(channels_->LoadHwSetup(Block(48000, 0)), STATUS_SUCCESS);
    EXPECT_EQ(channels_->GetUpmixer(), nullptr);
    ASSERT_EQ(channels_->LoadHwSetup(Block(48000, kUpmixerFlag)), STATUS_SUCCESS);
    Upmixer* upmixer = channels_->GetUpmixer();
    ASSERT_NE(upmixer, nullptr);
    // A later block keeps the same upmixer.
    ASSERT_EQ(channels_->LoadHwSetup(Block(48000, kUpmixerFlag)), STATUS_SUCCESS);
    EXPECT_EQ(channels_->GetUpmixer(), upmixer);
    // New: disabled, every setting 0; its outputs are mixer inputs of kind 4.
    const QUINTARA_UPMIXER_SETTINGS s = upmixer->Settings();
    EXPECT_EQ(s.Flags, 0);
    EXPECT_EQ(s.VolC | s.VolLFE | s.VolRL | s.RvbLevel | s.RvbDelay, 0);
    for (ULONG i = 0; i < SurroundExpander::kOutputs; ++i)
        EXPECT_EQ(upmixer->OutputNode(i)->address, NodeAddress(kNodeUpmixer, i));
}

TEST_F(UpmixerTest, TheRoutedPlaybackLeavesItsOutputsOneBlockLater) {
    Upmixer* upmixer = Prepare(48000);
    ASSERT_NE(upmixer, nullptr);
    EXPECT_EQ(upmixer->Output(0).Capacity(), 8u * 7);
    Enable(*upmixer, true);
    std::vector<LONG> left(48);
    std::vector<LONG> right(48);
    left[5] = 0x12345600;
    right[6] = -0x100000;
    ASSERT_TRUE(Output(0)->Half(0).asio.Bind(left.data(), 48));
    ASSERT_TRUE(Output(0)->Half(1).asio.Bind(right.data(), 48));
    // Playback on the port the routing does not name is not expanded.
    std::vector<LONG> other(48, 0x300000);
    ASSERT_TRUE(Output(1)->Half(0).asio.Bind(other.data(), 48));
    const auto first = Millisecond(*upmixer, 48);
    ASSERT_EQ(first[0].size(), 48u);
    EXPECT_EQ(first[0][5 + 32], 0x12345600);
    EXPECT_EQ(first[1][6 + 32], -0x100000);
    EXPECT_EQ(first[2][5 + 32], 0x12345600) << "centre: left + right at 0 dB";
    for (size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(first[0][i], i == 37 ? 0x12345600 : 0) << i;
        EXPECT_EQ(first[1][i], i == 38 ? -0x100000 : 0) << i;
    }
    // The input queues were cleared behind the millisecond: nothing is added twice.
    Output(0)->Half(0).asio.Clear();
    Output(0)->Half(1).asio.Clear();
    const auto second = Millisecond(*upmixer, 48);
    for (size_t i = 0; i < 48; ++i)
        ASSERT_EQ(second[0][i], 0) << i;
}

TEST_F(UpmixerTest, SwitchingOffSilencesTheSixOutputsAtOnce) {
    Upmixer* upmixer = Prepare(44100);
    ASSERT_NE(upmixer, nullptr);
    Enable(*upmixer, true);
    std::vector<LONG> loud(44, 0x400000 << 8);
    ASSERT_TRUE(Output(0)->Half(0).asio.Bind(loud.data(), 44));
    ASSERT_TRUE(Output(0)->Half(1).asio.Bind(loud.data(), 44));
    std::vector<std::vector<LONG>> out;
    for (int ms = 0; ms < 5; ++ms)
        out = Millisecond(*upmixer, 44);
    EXPECT_NE(out[0][0], 0);
    EXPECT_NE(out[2][0], 0);
    Enable(*upmixer, false);
    // The mixer reads what the outputs hold: nothing (silence), from now on.
    for (int ms = 0; ms < 3; ++ms) {
        out = Millisecond(*upmixer, 44);
        for (ULONG c = 0; c < SurroundExpander::kOutputs; ++c) {
            EXPECT_TRUE(out[c].empty()) << c;
            const SampleFifo& fifo = upmixer->Output(c);
            for (ULONG i = 0; i < fifo.Capacity(); ++i)
                ASSERT_EQ(fifo.Data()[i], 0) << c;
        }
    }
    // Switched on again, nothing of the time before comes back: neither what was gathered while
    // it was off nor the block it held when it was switched off.
    Output(0)->Half(0).asio.Clear();
    Output(0)->Half(1).asio.Clear();
    Enable(*upmixer, true);
    out = Millisecond(*upmixer, 44);
    for (ULONG c = 0; c < SurroundExpander::kOutputs; ++c)
        for (LONG v : out[c])
            ASSERT_EQ(v, 0) << c;
}

TEST_F(UpmixerTest, ARoutingNamesOnePortAtATime) {
    Upmixer* upmixer = Prepare(48000, 1);
    ASSERT_NE(upmixer, nullptr);
    Enable(*upmixer, true);
    std::vector<LONG> zero(48);
    std::vector<LONG> one(48, 0x10000 << 8);
    ASSERT_TRUE(Output(0)->Half(0).asio.Bind(zero.data(), 48));
    ASSERT_TRUE(Output(1)->Half(0).asio.Bind(one.data(), 48));
    zero[0] = 0x7FFF00;
    Millisecond(*upmixer, 48);
    auto out = Millisecond(*upmixer, 48);
    EXPECT_EQ(out[0][10], 0x10000 << 8) << "output 1's playback";
    upmixer->SetRouting({ZENTOR_PORT_TYPE_I2S, 0, ZENTOR_PORT_TYPE_I2S, 0});
    Millisecond(*upmixer, 48);
    out = Millisecond(*upmixer, 48);
    EXPECT_EQ(out[0][32], 0x7FFF00) << "output 0's playback only";
    EXPECT_EQ(out[0][33], 0);
    // A rate change keeps the routing (the ports are linked again).
    ASSERT_EQ(channels_->SelectRate(48000), STATUS_SUCCESS);
    Millisecond(*upmixer, 48);
    out = Millisecond(*upmixer, 48);
    EXPECT_EQ(out[0][32], 0x7FFF00);
}

TEST_F(UpmixerTest, SettingsAreStoredAsSentAndUsedClamped) {
    Upmixer* upmixer = Prepare(44100);
    ASSERT_NE(upmixer, nullptr);
    const QUINTARA_UPMIXER_SETTINGS sent = {-2500, -100, -200, 500, 12, QUINTARA_UPMIXER_ENABLED,
                                            0};
    upmixer->SetSettings(sent);
    const QUINTARA_UPMIXER_SETTINGS got = upmixer->Settings();
    EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0);
    EXPECT_TRUE(upmixer->Enabled());
    EXPECT_EQ(upmixer->Expander().CentreGain(), DbToLinear(-2000));
    EXPECT_EQ(upmixer->Expander().LfeGain(), DbToLinear(0));
    EXPECT_EQ(upmixer->Expander().DelaySamples(), 440u);
    // The stored settings survive a rate change; the delay unit follows the rate.
    ASSERT_EQ(channels_->LoadHwSetup(Block(96000, kUpmixerFlag)), STATUS_SUCCESS);
    ASSERT_EQ(channels_->SelectRate(96000), STATUS_SUCCESS);
    EXPECT_EQ(upmixer->Expander().DelaySamples(), 480u);
    EXPECT_EQ(upmixer->Settings().VolC, -2500);
    EXPECT_TRUE(upmixer->Enabled());
}

} // namespace
