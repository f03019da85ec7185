// The channel-set manager on its own (no device): which rate changes keep the ports and
// which rebuild them. Ports are kept only when the new rate's record would build the same
// ones: the same type in every slot, the same flags where they choose a port's class, and
// the same S/PDIF input layout in the data blocks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "driver/core/status.h"
#include "driver/stream/channel_set_manager.h"
#include "driver/stream/hw_port.h"
#include "driver/stream/port_types.h"
#include "driver/stream/spdif_channels.h"
#include "machine/machine.h"
#include "zentor_records.h"

namespace {

constexpr ULONG kPhono = 0x80000000u;
constexpr ULONG kRaw = 0x2u;

ZENTOR_HW_RATE_SETUP Record(ULONG rate) {
    ZENTOR_HW_RATE_SETUP r{};
    r.Rate = rate;
    r.I2sIn[0] = {ZENTOR_PORT_TYPE_I2S, kPhono};
    r.I2sIn[1] = {ZENTOR_PORT_TYPE_I2S, 0};
    r.I2sOut[0] = {ZENTOR_PORT_TYPE_I2S, 0};
    r.SpdifIn[0] = {ZENTOR_PORT_TYPE_SPDIF, 0};
    r.SpdifOut[0] = {ZENTOR_PORT_TYPE_SPDIF, 0};
    const ZENTOR_RATE_ENTRY* row = ZentorFindRate(rate);
    r.MclkClkinDiv = row->DefaultMclkClkinDiv;
    r.BclkMclkDiv = row->DefaultBclkMclkDiv;
    return r;
}

struct KeepCase {
    const char* what;
    ULONG from;
    ULONG to;
    // Changes the record of `to` (both start as Record(rate)).
    std::function<void(ZENTOR_HW_RATE_SETUP&)> change;
    bool kept;
};

class ChannelSetTest : public testing::Test {
protected:
    void SetUp() override { machine_ = machine::Machine::Create(); }
    void TearDown() override {
        channels_.reset();
        machine_->Shutdown();
    }

    std::unique_ptr<machine::Machine> machine_;
    std::unique_ptr<ChannelSetManager> channels_;
};

TEST_F(ChannelSetTest, PortsAreKeptOnlyWhenTheNewRateBuildsTheSameOnes) {
    const KeepCase cases[] = {
        {"the same record", 44100, 48000, {}, true},
        {"a flag that chooses nothing", 44100, 48000,
         [](ZENTOR_HW_RATE_SETUP& r) {
             r.I2sIn[1].Flags = 0x20;
             r.I2sOut[0].Flags = kPhono; // outputs are never phono ports
             r.SpdifOut[0].Flags = kRaw; // nor raw
         },
         true},
        {"a port type", 44100, 48000, [](ZENTOR_HW_RATE_SETUP& r) { r.SpdifOut[0] = {}; }, false},
        {"no longer phono-capable", 44100, 48000,
         [](ZENTOR_HW_RATE_SETUP& r) { r.I2sIn[0].Flags = 0; }, false},
        {"phono-capable now", 44100, 48000,
         [](ZENTOR_HW_RATE_SETUP& r) { r.I2sIn[1].Flags = kPhono; }, false},
        {"a raw S/PDIF input", 44100, 48000,
         [](ZENTOR_HW_RATE_SETUP& r) { r.SpdifIn[0].Flags = kRaw; }, false},
        // Eight I2S inputs and two S/PDIF inputs: at 96 kHz (13 frames a microframe at most)
        // the S/PDIF inputs take one pair each in the data blocks, at 88.2 kHz (12) two.
        {"the S/PDIF input layout", 88200, 96000, [](ZENTOR_HW_RATE_SETUP&) {}, false},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.what);
        const bool compactCase = c.to == 96000;
        ZENTOR_HW_SETUP_BLOCK block{};
        block.Count = 2;
        block.Rates[0] = Record(c.from);
        block.Rates[1] = Record(c.to);
        for (ZENTOR_HW_RATE_SETUP& r : block.Rates) {
            if (!compactCase)
                continue;
            for (ULONG slot = 0; slot < 8; ++slot)
                r.I2sIn[slot] = {ZENTOR_PORT_TYPE_I2S, 0};
            r.SpdifIn[1] = {ZENTOR_PORT_TYPE_SPDIF, 0};
        }
        if (c.change)
            c.change(block.Rates[1]);
        channels_ = std::make_unique<ChannelSetManager>();
        ASSERT_EQ(channels_->LoadHwSetup(block), STATUS_SUCCESS);
        ASSERT_EQ(channels_->SelectRate(c.from), STATUS_SUCCESS);
        // A kept port keeps what was set on it; a rebuilt one starts afresh (the address of
        // a port says nothing: the pool may hand the same block out again).
        auto* before =
            static_cast<I2sChannel*>(channels_->FindInputChannel(ZENTOR_PORT_TYPE_I2S, 0));
        ASSERT_NE(before, nullptr);
        ASSERT_EQ(before->SetMappingMode(3), STATUS_SUCCESS);
        ASSERT_EQ(channels_->SelectRate(c.to), STATUS_SUCCESS);
        auto* after =
            static_cast<I2sChannel*>(channels_->FindInputChannel(ZENTOR_PORT_TYPE_I2S, 0));
        ASSERT_NE(after, nullptr);
        ULONG mode = 9;
        ASSERT_EQ(after->GetMappingMode(&mode), STATUS_SUCCESS);
        EXPECT_EQ(mode, c.kept ? 3u : 0u);

        // Whatever was decided, the ports are the ones the new record builds.
        const ZENTOR_HW_RATE_SETUP& to = block.Rates[1];
        for (ULONG slot = 0; slot < ZENTOR_HW_I2S_PORTS; ++slot) {
            HwPort* port = channels_->FindInputChannel(ZENTOR_PORT_TYPE_I2S, slot);
            ASSERT_EQ(port != nullptr, to.I2sIn[slot].Type == ZENTOR_PORT_TYPE_I2S) << slot;
            if (port != nullptr) {
                EXPECT_EQ(port->IsPhonoCapable(), (to.I2sIn[slot].Flags & kPhono) != 0) << slot;
            }
        }
        ULONG offset = 2 * (compactCase ? 8 : 2); // after the I2S inputs
        for (ULONG slot = 0; slot < ZENTOR_HW_SPDIF_PORTS; ++slot) {
            auto* port = static_cast<SpdifInChannel*>(
                channels_->FindInputChannel(ZENTOR_PORT_TYPE_SPDIF, slot));
            ASSERT_EQ(port != nullptr, to.SpdifIn[slot].Type == ZENTOR_PORT_TYPE_SPDIF) << slot;
            if (port == nullptr)
                continue;
            EXPECT_EQ(port->Raw(), (to.SpdifIn[slot].Flags & kRaw) != 0) << slot;
            EXPECT_EQ(port->DataBlockOffset(), offset) << slot;
            offset += compactCase ? 2 : 4;
        }
        channels_.reset();
    }
}

} // namespace
