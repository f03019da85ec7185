// The interface controller's CPU control register, written with one byte through a vendor
// request: 1 holds the CPU in reset, 0 releases it and the code in RAM starts.
#include "driver/boot/boot_requests.h"
#include "driver/core/usb_function_device.h"

NTSTATUS UsbFunctionDevice::WriteCpuControl(UCHAR request, UCHAR value, PULONG transferred) {
    return Lower().VendorRequest(request, kCpuControlAddress, 0, kVendorHostToDeviceShortOk, &value,
                                 1, transferred);
}

NTSTATUS UsbFunctionDevice::ResetCpu(UCHAR request) {
    const NTSTATUS status = WriteCpuControl(request, 1, nullptr);
    if (!NT_SUCCESS(status))
        return status; // a CPU that was not held is not released either
    // The release's failure is the reset's: a CPU left in reset has not been reset.
    return WriteCpuControl(request, 0, nullptr);
}
