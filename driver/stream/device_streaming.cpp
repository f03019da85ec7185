// UsbFunctionDevice: what one device does at each step of the driver-wide streaming state
// machine: prepare its channels for a rate, start (the streaming alternate setting, the rate's
// registers and the isochronous streams with the channels linked), run (channels started,
// pipes reset), stop and unprepare. The plug-in is told each step; the KS child device is
// created and dropped as the argument and the port layout ask. The isochronous transfers are
// set up at start, once the streaming alternate setting and its pipes exist.
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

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

    NTSTATUS selected = channelSet_.SelectRate(rate);
    if (!NT_SUCCESS(selected))
        return selected;
    RateSummary summary;
    if (!NT_SUCCESS(channelSet_.GetRateSummary(rate, &summary)))
        return STATUS_SUCCESS; // prepared with no streams: the set-up lacks the rate
    if (plugin_ != nullptr) {
        const LONG status =
            plugin_->Prepare(pcmRate, 8 * ULONG(summary.rateEntry->MaxFramesPerMicroframe));
        // Any answer but 0 is a failure, as at create: a positive one would pass for success.
        if (status != 0)
            return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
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
    channelSet_.StartChannelsLocked();
    if (plugin_ != nullptr)
        plugin_->Start();
    driver_->UnlockSpin(irql);
    // The pipes start clean; a stream with transfers but no pipe cannot run.
    for (IsoStream* stream :
         {static_cast<IsoStream*>(&isoIn_), static_cast<IsoStream*>(&isoOut_)}) {
        if (!stream->Allocated())
            continue;
        const NTSTATUS status = stream->ResetPipe();
        if (!NT_SUCCESS(status)) {
            // The device does not run, and a stop will not stop it: what was started is
            // stopped here.
            const KIRQL again = driver_->LockSpin();
            StopChannelsLocked();
            driver_->UnlockSpin(again);
            return status;
        }
    }
    streamsStarted_ = true;
    return STATUS_SUCCESS;
}

void UsbFunctionDevice::StopChannelsLocked() {
    channelSet_.StopChannelsLocked();
    if (plugin_ != nullptr)
        plugin_->Stop();
}

NTSTATUS UsbFunctionDevice::Stop() {
    CloseStreams();
    if (!streamsStarted_)
        return STATUS_SUCCESS;
    const KIRQL irql = driver_->LockSpin();
    StopChannelsLocked();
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
    // The KS streams stay open, detached, until the KS audio driver attaches them again.
    channelSet_.DetachKsStreams();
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
    return a != nullptr && b != nullptr && SamePortTypes(*a, *b);
}
