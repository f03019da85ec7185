// Buffer sizing: the isochronous transfer sizes and the ASIO and KS periods derive from the
// buffer index (a transfer length of 1 to 80 ms) and the ASIO mode. Sizes and periods are kept
// in 64 bits, so no product of them with a rate can wrap.
#include "driver/core/kernel_driver.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"

namespace {

constexpr ULONG kBufferIndexMax = 5;
constexpr ULONG kAsioModeMax = 3;
constexpr ULONG kKsBufferSetting = 3;
constexpr ULONGLONG kKsPeriodUs = 10000;
constexpr ULONGLONG kMicroframeUs = 125;
constexpr ULONG kPacketsPerMillisecond = 8; // one packet per microframe
constexpr ULONG kTransfersInFlight = 2;
// ASIO period per millisecond of transfer, by ASIO mode.
constexpr ULONGLONG kAsioPeriodPerMs[kAsioModeMax + 1] = {1500, 2000, 3000, 4000};

} // namespace

NTSTATUS KernelDriver::ApplyBufferRule(ULONG bufferIndex, ULONG asioMode) {
    if (bufferIndex > kBufferIndexMax || asioMode > kAsioModeMax)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    const ULONGLONG milliseconds = strmBufSizeVal_[bufferIndex];
    asioPeriodUs_ = milliseconds * kAsioPeriodPerMs[asioMode];
    bufferIndex_ = bufferIndex;
    asioMode_ = asioMode;
    ksBufferSetting_ = kKsBufferSetting;
    packetsPerInTransfer_ = milliseconds * kPacketsPerMillisecond;
    packetsPerOutTransfer_ = packetsPerInTransfer_;
    inTransfersInFlight_ = kTransfersInFlight;
    outTransfersInFlight_ = kTransfersInFlight;
    ksPeriodUs_ = kKsPeriodUs;
    return STATUS_SUCCESS;
}

NTSTATUS KernelDriver::SaveBufferSettings() {
    RegistryKey settings(this);
    NTSTATUS status = settings.OpenSettings();
    if (!NT_SUCCESS(status))
        return status;
    const struct {
        PCWSTR name;
        ULONG value;
    } values[] = {{u"StrmBufSize", bufferIndex_},
                  {u"AsioBufSize", asioMode_},
                  {u"KsBufSize", ksBufferSetting_}};
    NTSTATUS first = STATUS_SUCCESS;
    for (const auto& v : values) {
        status = settings.SetDword(v.name, v.value);
        if (NT_SUCCESS(first) && !NT_SUCCESS(status))
            first = status;
    }
    return first;
}

NTSTATUS KernelDriver::SetBufferSize(const ZENTOR_BUFFER_SIZE_SETTING& setting) {
    if (streamingState_ != ZENTOR_STREAMING_STATE_DOWN &&
        streamingState_ != ZENTOR_STREAMING_STATE_UNSUPPORTED)
        return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    if (usage_.ksStreams != 0 || usage_.ksMidiPins != 0)
        return AsNtStatus(ZENTOR_STATUS_SOUND_DEVICE_IN_USE);
    if (static_cast<LONG>(setting.BufferIndex) < 0)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    const NTSTATUS status = ApplyBufferRule(setting.BufferIndex, setting.AsioMode);
    if (NT_SUCCESS(status))
        SaveBufferSettings(); // the new sizes hold even when they could not be saved
    return status;
}

void KernelDriver::GetBufferInfo(ZENTOR_BUFFER_INFO* info) const {
    // Every value is bounded by an 80 ms transfer, so each fits its 32-bit field.
    info->BufferIndex = bufferIndex_;
    info->AsioMode = asioMode_;
    info->KsBufferSetting = ksBufferSetting_;
    info->TransferMicroseconds = static_cast<ULONG>(packetsPerOutTransfer_ * kMicroframeUs);
    info->AsioPeriodMicroseconds = static_cast<ULONG>(asioPeriodUs_);
    info->AsioPeriodFrames = static_cast<ULONG>(FramesFor(asioPeriodUs_));
    info->KsPeriodMicroseconds = static_cast<ULONG>(ksPeriodUs_);
    info->KsPeriodFrames = static_cast<ULONG>(FramesFor(ksPeriodUs_));
}
