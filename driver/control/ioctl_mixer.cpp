// The mixer and level-meter codes of the bound device. The table has checked the lengths
// (arrays of whole records, in place where the output is the input) and the binding; the
// sets and the meter reads take the driver-wide spin lock that the audio path holds.
#include "driver/control/client_connection.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace ioctl {

namespace {

NTSTATUS ReadMeters(IoctlRequest& request, bool outputs) {
    const KIRQL irql = request.driver->LockSpin();
    const NTSTATUS status = request.device->Mixer().ReadMeters(
        request.As<ZENTOR_METER_ENTRY>(), request.inputLength / sizeof(ZENTOR_METER_ENTRY),
        outputs);
    request.driver->UnlockSpin(irql);
    return status;
}

} // namespace

NTSTATUS GetMixerInputMeters(IoctlRequest& request) {
    return ReadMeters(request, false);
}

NTSTATUS GetMixerOutputMeters(IoctlRequest& request) {
    return ReadMeters(request, true);
}

NTSTATUS GetMixerNodes(IoctlRequest& request) {
    ULONG selector;
    RtlCopyMemory(&selector, request.buffer, sizeof selector);
    ULONG nodes[kMixerMaxInputs];
    ULONG count = 0;
    const NTSTATUS status = request.device->Mixer().GetNodes(
        selector, nodes, request.outputLength / sizeof(ULONG), &count);
    if (!NT_SUCCESS(status))
        return status;
    RtlCopyMemory(request.buffer, nodes, count * sizeof(ULONG));
    request.information = count * sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS GetMixerOutputGains(IoctlRequest& request) {
    return request.device->Mixer().GetOutputGains(request.As<ZENTOR_MIXER_OUTPUT_GAIN>(),
                                                  request.inputLength /
                                                      sizeof(ZENTOR_MIXER_OUTPUT_GAIN));
}

NTSTATUS GetMixerCrosspoints(IoctlRequest& request) {
    return request.device->Mixer().GetCrosspoints(request.As<ZENTOR_MIXER_CROSSPOINT>(),
                                                  request.inputLength /
                                                      sizeof(ZENTOR_MIXER_CROSSPOINT));
}

NTSTATUS SetMixerOutputGains(IoctlRequest& request) {
    const KIRQL irql = request.driver->LockSpin();
    const NTSTATUS status = request.device->Mixer().SetOutputGains(
        request.As<ZENTOR_MIXER_OUTPUT_GAIN>(),
        request.inputLength / sizeof(ZENTOR_MIXER_OUTPUT_GAIN), request.connection);
    request.driver->UnlockSpin(irql);
    return status;
}

NTSTATUS SetMixerCrosspoints(IoctlRequest& request) {
    const KIRQL irql = request.driver->LockSpin();
    const NTSTATUS status = request.device->Mixer().SetCrosspoints(
        request.As<ZENTOR_MIXER_CROSSPOINT>(),
        request.inputLength / sizeof(ZENTOR_MIXER_CROSSPOINT), request.connection);
    request.driver->UnlockSpin(irql);
    return status;
}

} // namespace ioctl
