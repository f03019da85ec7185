// UsbFunctionDevice: what one device does at each step of the driver-wide streaming state
// machine: prepare for a rate, start, run, stop and unprepare.
//
// Reduced: until the channel set exists a device has no channels to allocate, link, start or
// stop; its streams run without ports. "Streams prepared" means that the device would stream
// at the rate (high speed, the rate in its set-up, inputs present). Start selects the
// streaming alternate setting, programs the rate and opens the isochronous streams; stop
// closes them, switches streaming off and selects alternate setting 0; the plug-in is told
// each step; the KS child device is created and dropped as the argument and the port layout
// ask.
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

constexpr UCHAR kStreamingInterface = 1;
constexpr USHORT kControlStreamingOn = 0x0001;
constexpr UCHAR kRegisterControl = 0;

} // namespace

NTSTATUS UsbFunctionDevice::Prepare(ULONG rate, ULONG argument) {
    outputStreamPresent_ = true;
    streamsPrepared_ = false;
    streamsStarted_ = false;
    if (!highSpeed_)
        return STATUS_SUCCESS;
    const ULONG pcmRate = ZentorFrameRate(rate);
    pluginSide_[0] = pluginSide_[1] = false;
    if (plugin_ != nullptr)
        for (ULONG side = 0; side < 2; ++side)
            pluginSide_[side] = plugin_->SideUsed(side, pcmRate) != 0;

    RateSummary summary;
    if (!NT_SUCCESS(channelSet_.GetRateSummary(rate, &summary)))
        return STATUS_SUCCESS; // prepared with no streams: the set-up lacks the rate
    if (plugin_ != nullptr) {
        const LONG status =
            plugin_->Prepare(pcmRate, 8 * ULONG(summary.rateEntry->MaxFramesPerMicroframe));
        if (status != 0)
            return status;
    }
    if (summary.i2sInputs + summary.spdifInputs == 0)
        return STATUS_SUCCESS; // nothing to stream
    if (summary.i2sOutputs + summary.spdifOutputs == 0)
        outputStreamPresent_ = false;
    streamsPrepared_ = true;

    // The KS child: asked for explicitly, or pending since the device came or its port layout
    // changed. A child that exists is not made twice.
    const bool asked = argument != 0 && (argument & ZENTOR_STREAMING_ARG_KS_CHILD) != 0;
    if ((asked && !ksChildPresent_) || (argument == 0 && ksChildPending_)) {
        const NTSTATUS status = CreateKsChild();
        if (!NT_SUCCESS(status)) {
            streamsPrepared_ = false;
            if (plugin_ != nullptr)
                plugin_->Unprepare();
            return status;
        }
        ksChildPresent_ = true;
        ksChildPending_ = false;
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbFunctionDevice::Start(ULONG rate) {
    if (!streamsPrepared_)
        return STATUS_SUCCESS;
    RateSummary summary;
    NTSTATUS status = channelSet_.GetRateSummary(rate, &summary);
    if (!NT_SUCCESS(status))
        return status;
    status = configuration_.PrepareAlternateSetting(Lower(), summary.rateEntry->AlternateSetting);
    if (NT_SUCCESS(status))
        status = configuration_.SelectAlternateSetting(Lower());
    if (!NT_SUCCESS(status))
        return status;
    status = ProgramRate(summary);
    if (!NT_SUCCESS(status))
        return status;
    return OpenStreams(summary);
}

NTSTATUS UsbFunctionDevice::Run() {
    if (!streamsPrepared_)
        return STATUS_SUCCESS;
    const KIRQL irql = driver_->LockSpin();
    if (plugin_ != nullptr)
        plugin_->Start();
    driver_->UnlockSpin(irql);
    streamsStarted_ = true;
    return STATUS_SUCCESS;
}

NTSTATUS UsbFunctionDevice::Stop() {
    CloseStreams();
    if (!streamsStarted_)
        return STATUS_SUCCESS;
    const KIRQL irql = driver_->LockSpin();
    if (plugin_ != nullptr)
        plugin_->Stop();
    mixer_.ClearMeterLevels();
    driver_->UnlockSpin(irql);
    NTSTATUS first = STATUS_SUCCESS;
    if (connected_) {
        register0_ &= static_cast<USHORT>(~kControlStreamingOn);
        first = WriteRegister(kRegisterControl, register0_, true);
        NTSTATUS status = configuration_.PrepareAlternateSetting(Lower(), 0);
        if (NT_SUCCESS(status))
            status = configuration_.SelectAlternateSetting(Lower());
        if (NT_SUCCESS(first))
            first = status;
    }
    streamsStarted_ = false;
    return first;
}

void UsbFunctionDevice::Unprepare(ULONG nextRate, ULONG argument) {
    CloseStreams();
    streamsPrepared_ = false;
    if (argument != 0 && (argument & ZENTOR_STREAMING_ARG_KS_CHILD) != 0) {
        DropKsChild();
        ksChildPresent_ = false;
    } else if (argument == 0 && !ksChildPending_ &&
               !SamePortLayout(nextRate, driver_->CurrentRate())) {
        // The next prepare makes the child again, with the endpoints of the new layout.
        ksChildPending_ = true;
        DropKsChild();
        ksChildPresent_ = false;
    }
    if (plugin_ != nullptr)
        plugin_->Unprepare();
}

bool UsbFunctionDevice::SamePortLayout(ULONG rate, ULONG otherRate) const {
    const ZENTOR_HW_RATE_SETUP* a = channelSet_.FindRate(rate);
    const ZENTOR_HW_RATE_SETUP* b = channelSet_.FindRate(otherRate);
    if (a == nullptr || b == nullptr)
        return false;
    for (ULONG i = 0; i < ZENTOR_HW_I2S_PORTS; ++i)
        if (a->I2sIn[i].Type != b->I2sIn[i].Type || a->I2sOut[i].Type != b->I2sOut[i].Type)
            return false;
    for (ULONG i = 0; i < ZENTOR_HW_SPDIF_PORTS; ++i)
        if (a->SpdifIn[i].Type != b->SpdifIn[i].Type || a->SpdifOut[i].Type != b->SpdifOut[i].Type)
            return false;
    return true;
}
