// UsbFunctionDevice: its isochronous streams as the streaming steps set them up and take
// them down, and the run bit the stream clock sets.
#include "driver/boot/rate_summary.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

constexpr UCHAR kRegisterControl = 0;
constexpr USHORT kControlStreamingOn = 0x0001;

} // namespace

NTSTATUS UsbFunctionDevice::OpenStreams(const RateSummary& summary) {
    CloseStreams();
    const ULONG framesPerMicroframe = summary.rateEntry->MaxFramesPerMicroframe;
    IsoLayout in{};
    IsoLayout out{};
    NTSTATUS status = IsoInLayout(summary.i2sInputs, summary.spdifInputs,
                                  CompactSpdifInput(summary), framesPerMicroframe, &in);
    if (NT_SUCCESS(status))
        status = IsoOutLayout(summary.i2sOutputs, summary.spdifOutputs, framesPerMicroframe, &out);
    if (!NT_SUCCESS(status))
        return status; // a port layout whose packets would not fit: refused
    const ULONGLONG packets = driver_->PacketsPerInTransfer();
    if (packets == 0 || packets > 1024 || driver_->PacketsPerOutTransfer() != packets)
        return STATUS_INVALID_PARAMETER;
    const bool outputs = summary.i2sOutputs + summary.spdifOutputs > 0;
    isoIn_.Configure(summary.rateEntry, in, !outputs);
    isoOut_.Configure(outputs ? summary.rateEntry : nullptr, out, false);
    status = isoIn_.Open(Lower(), configuration_, busInterface_);
    if (NT_SUCCESS(status))
        status = isoIn_.AllocateTransfers(driver_->InTransfersInFlight(), ULONG(packets),
                                          kIsoInSlotBytes);
    if (NT_SUCCESS(status) && outputs) {
        status = isoOut_.Open(Lower(), configuration_, busInterface_);
        if (NT_SUCCESS(status))
            status = isoOut_.AllocateTransfers(driver_->OutTransfersInFlight(), ULONG(packets),
                                               4 * out.maxPacketQuadlets);
    }
    if (!NT_SUCCESS(status)) {
        isoIn_.FreeTransfers();
        isoOut_.FreeTransfers();
        isoIn_.Close();
        isoOut_.Close();
        return status;
    }
    driver_->Clock().Engine().AddStreams(&isoIn_, &isoOut_);
    streamsOpen_ = true;
    // The channels of the rate, into the streams of their direction.
    status = channelSet_.LinkStream(isoIn_);
    if (NT_SUCCESS(status) && outputs)
        status = channelSet_.LinkStream(isoOut_);
    if (!NT_SUCCESS(status))
        CloseStreams();
    return status;
}

void UsbFunctionDevice::CloseStreams() {
    if (!streamsOpen_)
        return;
    // Normally the stream clock has stopped them already.
    const KIRQL irql = driver_->LockSpin();
    isoIn_.AbandonStartLocked();
    isoOut_.AbandonStartLocked();
    driver_->UnlockSpin(irql);
    isoIn_.WaitIdle();
    isoOut_.WaitIdle();
    driver_->Clock().Engine().RemoveStreams(&isoIn_, &isoOut_);
    isoIn_.FreeTransfers();
    isoOut_.FreeTransfers();
    isoIn_.Close();
    isoOut_.Close();
    streamsOpen_ = false;
}

NTSTATUS UsbFunctionDevice::SetStreamingBit() {
    register0_ |= kControlStreamingOn;
    return WriteRegister(kRegisterControl, register0_, true);
}

void UsbFunctionDevice::ForgetIdleStreamBindings() {
    // The configuration is gone: the pipes the streams were bound to no longer exist.
    CloseStreams();
}

PDEVICE_OBJECT KernelDriver::WorkDevice() {
    return Control().DeviceObject();
}

NTSTATUS KernelDriver::SetRunBits() {
    NTSTATUS status = AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device)) {
        if (!device->StreamingDevice() || !device->StreamsOpen())
            continue;
        status = device->SetStreamingBit();
        if (!NT_SUCCESS(status))
            return status;
    }
    return status;
}
