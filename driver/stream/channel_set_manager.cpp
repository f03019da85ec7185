#include "driver/stream/channel_set_manager.h"

#include "driver/core/status.h"
#include "zentor_rates.h"
#include "zentor_records.h"

namespace {

// The valid records of a block (its count as stored, bounded by the table).
ULONG RecordsOf(const ZENTOR_HW_SETUP_BLOCK& block) {
    return block.Count < ZENTOR_RATE_COUNT ? block.Count : ZENTOR_RATE_COUNT;
}

} // namespace

NTSTATUS ChannelSetManager::LoadHwSetup(const ZENTOR_HW_SETUP_BLOCK& block) {
    for (ULONG i = 0; i < RecordsOf(block); ++i) {
        const ZENTOR_HW_RATE_SETUP& record = block.Rates[i];
        for (ULONG slot = 0; slot < ZENTOR_HW_I2S_PORTS; ++slot)
            if ((record.I2sIn[slot].Type == ZENTOR_PORT_TYPE_DSD) !=
                (record.I2sOut[slot].Type == ZENTOR_PORT_TYPE_DSD))
                return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    }
    hwSetup_ = block;
    return STATUS_SUCCESS;
}

const ZENTOR_HW_RATE_SETUP* ChannelSetManager::FindRate(ULONG rate) const {
    for (ULONG i = 0; i < RecordsOf(hwSetup_); ++i)
        if (hwSetup_.Rates[i].Rate == rate)
            return &hwSetup_.Rates[i];
    return nullptr;
}

ULONG ChannelSetManager::RateMask() const {
    ULONG mask = 0;
    for (ULONG i = 0; i < RecordsOf(hwSetup_); ++i)
        if (const ZENTOR_RATE_ENTRY* entry = ZentorFindRate(hwSetup_.Rates[i].Rate))
            mask |= entry->Mask;
    return mask;
}
