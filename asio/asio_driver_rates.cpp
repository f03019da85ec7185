// Buffer sizes, sample rates, the PCM/DSD switch and the driver's future selectors.
#include "asio/asio_buffer_sizes.h"
#include "asio/asio_build.h"
#include "asio/asio_driver.h"
#include "zentor_asio_records.h"

namespace {

constexpr ULONG kDsd64Rate = 2822400;
constexpr ULONG kDsd128Rate = 5644800;
constexpr ULONG kHighestPcmRate = 384000;
constexpr DWORD kDsdModeTimeoutMs = 30000;

bool IsDsdRate(ULONG rate) {
    return rate == kDsd64Rate || rate == kDsd128Rate;
}

// A host's rate as the whole number of Hz it names; false for a rate no u32 holds
// (negative, too large, not a number).
bool WholeRate(ASIOSampleRate rate, ULONG* whole) {
    if (!(rate >= 0.0 && rate < 4294967296.0))
        return false;
    *whole = static_cast<ULONG>(rate);
    return true;
}

} // namespace

bool AsioDriver::RateListed(ULONG rate) {
    const ZENTOR_ASIO_RATE_INFO info = RateInfo();
    for (ULONG i = 0; i < info.Rates.Count && i < 10; ++i)
        if (info.Rates.Rates[i] == rate)
            return true;
    return false;
}

ULONG AsioDriver::FindFormatRate(bool dsd) {
    const ZENTOR_ASIO_RATE_INFO info = RateInfo();
    for (ULONG i = 0; i < info.Rates.Count && i < 10; ++i) {
        const ULONG rate = info.Rates.Rates[i];
        if (dsd ? rate >= kDsd64Rate : rate <= kHighestPcmRate)
            return rate;
    }
    return 0;
}

LONG AsioDriver::DriverBufferSize() {
    (void)ReadRateInfo();
    const LONGLONG n = static_cast<LONGLONG>(RateInfo().BufferFrames) * (dsd_ ? 64 : 1);
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(n);
}

LONG AsioDriver::MinimumBufferSize(LONG n) {
    const LONG size = kAsioEarlierBuild ? n : AsioBufferSizes::Floor(n);
    // Never below a millisecond of frames: the kernel driver switches at most once a
    // millisecond and refuses shorter buffers.
    const LONG millisecond =
        static_cast<LONG>(ZentorAsioMinimumFrames(RateInfo().Rates.CurrentRate)) * (dsd_ ? 64 : 1);
    return size > millisecond ? size : millisecond;
}

LONG AsioDriver::MaximumBufferSize(LONG n) {
    // Any size of the table, or the driver's own when that is larger.
    return n > AsioBufferSizes::kLargest ? n : AsioBufferSizes::kLargest;
}

ASIOError AsioDriver::getBufferSize(LONG* minSize, LONG* maxSize, LONG* preferredSize,
                                    LONG* granularity) {
    const LONG n = DriverBufferSize();
    if (minSize != nullptr)
        *minSize = MinimumBufferSize(n);
    if (maxSize != nullptr)
        *maxSize = kAsioEarlierBuild ? n : AsioBufferSizes::Ceil(n);
    if (preferredSize != nullptr)
        *preferredSize = n;
    if (granularity != nullptr)
        *granularity = 0;
    return ASE_OK;
}

ASIOError AsioDriver::EarlierRate(ASIOSampleRate sampleRate, ULONG* rate) {
    if (CurrentList().IsEmpty())
        return ASE_NotPresent;
    (void)ReadRateInfo();
    return WholeRate(sampleRate, rate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioDriver::canSampleRate(ASIOSampleRate sampleRate) {
    ULONG rate = 0;
    if constexpr (kAsioEarlierBuild) {
        if (const ASIOError error = EarlierRate(sampleRate, &rate))
            return error;
        if (dsd_)
            return IsDsdRate(rate) ? ASE_OK : ASE_NoClock;
        return RateListed(rate) ? ASE_OK : ASE_NoClock;
    }
    return WholeRate(sampleRate, &rate) && RateListed(rate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    if (sampleRate == nullptr)
        return ASE_InvalidParameter;
    const ULONG rate = RateInfo().Rates.CurrentRate;
    if constexpr (kAsioEarlierBuild) {
        if (CurrentList().IsEmpty())
            return ASE_NotPresent;
        *sampleRate = static_cast<ASIOSampleRate>(rate) * (dsd_ ? 64 : 1);
        return ASE_OK;
    }
    *sampleRate = static_cast<ASIOSampleRate>(rate);
    return ASE_OK;
}

ASIOError AsioDriver::setSampleRate(ASIOSampleRate sampleRate) {
    ULONG rate = 0;
    if constexpr (kAsioEarlierBuild) {
        if (const ASIOError error = EarlierRate(sampleRate, &rate))
            return error;
        if (dsd_)
            rate /= 64;
        if (!RateListed(rate))
            return ASE_NoClock;
        return client_.RequestSampleRate(rate) == 0 ? ASE_OK : ASE_HWMalfunction;
    }
    (void)ReadRateInfo();
    if (!WholeRate(sampleRate, &rate) || !RateListed(rate) || IsDsdRate(rate) != dsd_)
        return ASE_NoClock;
    return ChangeRate(rate);
}

ASIOError AsioDriver::ChangeRate(ULONG rate) {
    const ULONG before = RateInfo().Rates.CurrentRate;
    if (client_.RequestSampleRate(rate) != 0)
        return ASE_HWMalfunction;
    // The rate the service took, when the driver's information cannot be read.
    const ULONG now = ReadRateInfo() == 0 ? RateInfo().Rates.CurrentRate : rate;
    const DWORD enumerated = EnumerateChannels();
    if (callbacks_ != nullptr && now != before)
        (void)AskHost(kAsioResetRequest, 0);
    // The rate changed, but the channels of the new rate are unknown (the error text says so).
    return enumerated == 0 ? ASE_OK : ASE_HWMalfunction;
}

ASIOError AsioDriver::SetIoFormat(bool dsd) {
    if constexpr (kAsioEarlierBuild) {
        dsd_ = dsd;
        return ASE_SUCCESS;
    }
    // The format in effect needs no request.
    if (dsd == dsd_)
        return ASE_SUCCESS;
    // The channel lists change with the format: never while the host holds buffers of them.
    if (state_ >= kBuffersCreated)
        return ASE_NotPresent;
    const ULONG rate = FindFormatRate(dsd);
    if (client_.SetDsdMode(dsd, kDsdModeTimeoutMs) != 0)
        return ASE_HWMalfunction;
    dsd_ = dsd;
    if (rate == 0 || ChangeRate(rate) != ASE_OK) {
        // Back to the format the device had.
        dsd_ = !dsd;
        (void)client_.SetDsdMode(dsd_, kDsdModeTimeoutMs);
        return ASE_HWMalfunction;
    }
    return ASE_SUCCESS;
}

ASIOError AsioDriver::future(LONG selector, void* opt) {
    auto* format = static_cast<ASIOIoFormat*>(opt);
    switch (selector) {
    case kAsioEnableTimeCodeRead:
        timeCodeRead_ = true;
        return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead:
        timeCodeRead_ = false;
        return ASE_SUCCESS;
    case kAsioCanTimeInfo:
        return ASE_SUCCESS;
    case kAsioSetIoFormat:
        if (format == nullptr)
            return ASE_NotPresent;
        if (format->FormatType == kASIOPCMFormat)
            return SetIoFormat(false);
        if (format->FormatType == kASIODSDFormat) {
            if (!kAsioEarlierBuild && FindFormatRate(true) == 0)
                return ASE_NotPresent;
            return SetIoFormat(true);
        }
        return ASE_NotPresent;
    case kAsioGetIoFormat:
        if (format == nullptr)
            return ASE_NotPresent;
        format->FormatType = dsd_ ? kASIODSDFormat : kASIOPCMFormat;
        return ASE_SUCCESS;
    case kAsioCanDoIoFormat:
        if (format == nullptr)
            return ASE_NotPresent;
        if (format->FormatType == kASIOPCMFormat)
            return ASE_SUCCESS;
        if (format->FormatType == kASIODSDFormat)
            return kAsioEarlierBuild || FindFormatRate(true) != 0 ? ASE_SUCCESS : ASE_NotPresent;
        return ASE_NotPresent;
    default:
        return ASE_NotPresent;
    }
}
