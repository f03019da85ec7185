#include "driver/boot/rate_summary.h"

#include "driver/core/status.h"
#include "zentor_records.h"

namespace {

struct SlotCount {
    ULONG ports;
    ULONG mask;
};

// Slots whose type is one of `a` or `b` (0 matches nothing).
SlotCount CountSlots(const ZENTOR_HW_PORT_ENTRY* entries, ULONG count, ULONG a, ULONG b = 0) {
    SlotCount result{0, 0};
    for (ULONG i = 0; i < count; ++i) {
        const ULONG type = entries[i].Type;
        if (type != 0 && (type == a || type == b)) {
            ++result.ports;
            result.mask |= 1u << i;
        }
    }
    return result;
}

} // namespace

NTSTATUS SummariseRate(const ZENTOR_HW_SETUP_BLOCK& block, ULONG rate, RateSummary* summary) {
    RtlZeroMemory(summary, sizeof *summary);
    const ZENTOR_RATE_ENTRY* entry = ZentorFindRate(rate);
    if (entry == nullptr)
        return AsNtStatus(ZENTOR_STATUS_INVALID_SAMPLE_RATE);
    const ULONG records = block.Count < ZENTOR_RATE_COUNT ? block.Count : ZENTOR_RATE_COUNT;
    const ZENTOR_HW_RATE_SETUP* setup = nullptr;
    for (ULONG i = 0; i < records && setup == nullptr; ++i)
        if (block.Rates[i].Rate == rate)
            setup = &block.Rates[i];
    if (setup == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);

    summary->rateEntry = entry;
    summary->setup = setup;
    summary->rate = rate;
    const SlotCount i2sIn =
        CountSlots(setup->I2sIn, ZENTOR_HW_I2S_PORTS, ZENTOR_PORT_TYPE_I2S, ZENTOR_PORT_TYPE_DSD);
    const SlotCount i2sOut =
        CountSlots(setup->I2sOut, ZENTOR_HW_I2S_PORTS, ZENTOR_PORT_TYPE_I2S, ZENTOR_PORT_TYPE_DSD);
    const SlotCount dsdIn = CountSlots(setup->I2sIn, ZENTOR_HW_I2S_PORTS, ZENTOR_PORT_TYPE_DSD);
    const SlotCount dsdOut = CountSlots(setup->I2sOut, ZENTOR_HW_I2S_PORTS, ZENTOR_PORT_TYPE_DSD);
    const SlotCount spdifIn =
        CountSlots(setup->SpdifIn, ZENTOR_HW_SPDIF_PORTS, ZENTOR_PORT_TYPE_SPDIF);
    const SlotCount spdifOut =
        CountSlots(setup->SpdifOut, ZENTOR_HW_SPDIF_PORTS, ZENTOR_PORT_TYPE_SPDIF);
    // The port registers enable 8 I2S slots per direction: a layout that uses a slot beyond
    // them would be streamed with more quadlets per block than the interface sends or reads.
    if ((i2sIn.mask | i2sOut.mask) & ~kRegisterI2sSlotMask) {
        RtlZeroMemory(summary, sizeof *summary);
        return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
    }
    summary->i2sInputs = i2sIn.ports;
    summary->i2sInputMask = i2sIn.mask;
    summary->i2sOutputs = i2sOut.ports;
    summary->i2sOutputMask = i2sOut.mask;
    summary->dsdMask = dsdIn.mask | dsdOut.mask;
    summary->spdifInputs = spdifIn.ports;
    summary->spdifInputMask = spdifIn.mask;
    summary->spdifOutputs = spdifOut.ports;
    summary->spdifOutputMask = spdifOut.mask;
    summary->settingsFlags = block.SettingsFlags;
    summary->mclkClkinDiv = setup->MclkClkinDiv;
    summary->bclkMclkDiv = setup->BclkMclkDiv;
    return STATUS_SUCCESS;
}

bool CompactSpdifInput(const RateSummary& summary) {
    return summary.spdifInputs >= 1 && summary.i2sInputs >= 8 && summary.rateEntry != nullptr &&
           summary.rateEntry->MaxFramesPerMicroframe > 12;
}

bool SamePortTypes(const ZENTOR_HW_RATE_SETUP& a, const ZENTOR_HW_RATE_SETUP& b) {
    for (ULONG i = 0; i < ZENTOR_HW_I2S_PORTS; ++i)
        if (a.I2sIn[i].Type != b.I2sIn[i].Type || a.I2sOut[i].Type != b.I2sOut[i].Type)
            return false;
    for (ULONG i = 0; i < ZENTOR_HW_SPDIF_PORTS; ++i)
        if (a.SpdifIn[i].Type != b.SpdifIn[i].Type || a.SpdifOut[i].Type != b.SpdifOut[i].Type)
            return false;
    return true;
}
