// What the hardware set-up asks of the device at one rate: its ports by kind as slot masks
// and counts, the set-up's flags and the clock dividers. The channel-set manager derives it
// for packet sizing; the register programming of the rate reads it.
#pragma once

#include "platform/kernel/wdm.h"
#include "zentor_device_records.h"
#include "zentor_rates.h"

struct RateSummary {
    const ZENTOR_RATE_ENTRY* rateEntry; // the rate's row of the rate table
    const ZENTOR_HW_RATE_SETUP* setup;  // the rate's record of the set-up block
    ULONG rate;
    ULONG i2sInputs; // I2S or DSD input ports, and their slot mask
    ULONG i2sInputMask;
    ULONG i2sOutputs; // I2S or DSD output ports, and their slot mask
    ULONG i2sOutputMask;
    ULONG dsdMask; // slots that carry DSD, inputs and outputs together
    ULONG spdifInputs;
    ULONG spdifInputMask;
    ULONG spdifOutputs;
    ULONG spdifOutputMask;
    ULONG settingsFlags; // the set-up's "Flags"
    UCHAR mclkClkinDiv;
    UCHAR bclkMclkDiv;
};

// The I2S slots the port registers can enable in each direction.
inline constexpr ULONG kRegisterI2sSlotMask = 0xFF;

// The summary of `rate` in `block`: ZENTOR_STATUS_INVALID_SAMPLE_RATE when the rate is not in
// the rate table, ZENTOR_STATUS_NOT_SUPPORTED when the block has no record for it or its
// record uses an I2S slot beyond the 8 of a direction that the port registers enable.
NTSTATUS SummariseRate(const ZENTOR_HW_SETUP_BLOCK& block, ULONG rate, RateSummary* summary);

// Whether S/PDIF inputs take the compact layout at this rate (control register bit 5, and
// the isochronous IN packet layout with it): at least one S/PDIF input, at least 8 I2S or DSD
// inputs and more than 12 frames per microframe.
bool CompactSpdifInput(const RateSummary& summary);

// Whether two rate records have the same port type in every I2S and S/PDIF slot, inputs and
// outputs (the same channels, at the same places of the data blocks).
bool SamePortTypes(const ZENTOR_HW_RATE_SETUP& a, const ZENTOR_HW_RATE_SETUP& b);
