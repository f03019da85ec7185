// The driver-wide sample rate: durations in frames, the rates clients may choose, the current
// and idle rates, and the KS policy flags.
#include "driver/core/kernel_driver.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"

ULONGLONG KernelDriver::FramesFor(ULONGLONG microseconds) const {
    if (microseconds == 0 || currentRate_ == nullptr)
        return 0;
    // Split so that no product can overflow 64 bits, whatever the duration.
    constexpr ULONGLONG kMicrosecondsPerSecond = 1000000;
    const ULONGLONG rate = ZentorFrameRate(currentRate_->Rate);
    const ULONGLONG part = (microseconds % kMicrosecondsPerSecond) * rate;
    return microseconds / kMicrosecondsPerSecond * rate + part / kMicrosecondsPerSecond +
           (part % kMicrosecondsPerSecond >= kMicrosecondsPerSecond / 2 ? 1 : 0);
}

void KernelDriver::GetRateList(ULONG* count, ULONG rates[ZENTOR_RATE_COUNT]) {
    const ULONG mask = SupportedRateMask() | currentRate_->Mask;
    *count = 0;
    for (const ZENTOR_RATE_ENTRY& entry : kZentorRateTable)
        if ((entry.Mask & mask) != 0 && *count < ZENTOR_RATE_COUNT)
            rates[(*count)++] = entry.Rate;
}

void KernelDriver::GetSampleRates(ZENTOR_SAMPLE_RATES* rates) {
    RtlZeroMemory(rates, sizeof *rates);
    rates->CurrentRate = currentRate_->Rate;
    ULONG count = 0;
    ULONG list[ZENTOR_RATE_COUNT] = {};
    GetRateList(&count, list);
    rates->Count = count;
    for (ULONG i = 0; i < count; ++i)
        rates->Rates[i] = list[i];
}

NTSTATUS KernelDriver::SetSampleRate(ULONG rate) {
    if (streamingState_ != ZENTOR_STREAMING_STATE_DOWN &&
        streamingState_ != ZENTOR_STREAMING_STATE_UNSUPPORTED)
        return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    if (rate == currentRate_->Rate)
        return STATUS_SUCCESS;
    if (usage_.ksStreams != 0 || usage_.ksMidiPins != 0)
        return AsNtStatus(ZENTOR_STATUS_SOUND_DEVICE_IN_USE);
    const ZENTOR_RATE_ENTRY* entry = ZentorFindRate(rate);
    if (entry == nullptr)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    if ((SupportedRateMask() & entry->Mask) == 0)
        return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
    currentRate_ = entry;
    RegistryKey settings(this);
    if (NT_SUCCESS(settings.OpenSettings()))
        settings.SetDword(u"CurrentSampleRate", rate); // a failed write changes nothing here
    return STATUS_SUCCESS;
}

void KernelDriver::SetKsPolicyFlags(ULONG flags) {
    ksPolicyFlags_ = flags;
    RegistryKey settings(this);
    if (NT_SUCCESS(settings.OpenSettings()))
        settings.SetDword(u"KsPolicyFlags", flags);
}
