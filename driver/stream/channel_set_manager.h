// The device's channel-set manager: it turns the installation's hardware set-up block into
// the channels of the current rate and keeps the configurations the service loads.
//
// Reduced: until the channels exist it keeps the hardware set-up block and answers what the
// block holds (the rates it has and their records); no channels, ASIO channels or sound
// devices are built.
#pragma once

#include "driver/boot/rate_summary.h"
#include "platform/kernel/wdm.h"
#include "zentor_device_records.h"

class UsbFunctionDevice;

class ChannelSetManager {
public:
    explicit ChannelSetManager(UsbFunctionDevice* device = nullptr) : device_(device) {}
    ChannelSetManager(const ChannelSetManager&) = delete;
    ChannelSetManager& operator=(const ChannelSetManager&) = delete;

    // Copies the block. ZENTOR_STATUS_NOT_POSSIBLE (and nothing kept) when an I2S slot is DSD
    // in one direction only at some rate: DSD ports carry both directions.
    NTSTATUS LoadHwSetup(const ZENTOR_HW_SETUP_BLOCK& block);
    const ZENTOR_HW_SETUP_BLOCK& HwSetup() const { return hwSetup_; }
    // The record of `rate` in the block, or null.
    const ZENTOR_HW_RATE_SETUP* FindRate(ULONG rate) const;
    // OR of the rate-table masks of the rates the block has.
    ULONG RateMask() const;
    // What the block asks of the device at `rate`: ZENTOR_STATUS_INVALID_SAMPLE_RATE for a rate
    // outside the table, ZENTOR_STATUS_NOT_SUPPORTED when the block has no record for it.
    NTSTATUS GetRateSummary(ULONG rate, RateSummary* summary) const {
        return SummariseRate(hwSetup_, rate, summary);
    }

    // The device whose channels these are (its key holds their settings), or null.
    UsbFunctionDevice* Device() const { return device_; }

private:
    UsbFunctionDevice* device_;
    ZENTOR_HW_SETUP_BLOCK hwSetup_{};
};
