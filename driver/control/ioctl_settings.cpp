// Sample rates, buffer sizes, the KS policy flags, the streaming mode and the device's
// hardware set-up.
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "zentor_device_records.h"

namespace ioctl {

namespace {

ULONG InputDword(const IoctlRequest& request) {
    ULONG value = 0;
    RtlCopyMemory(&value, request.buffer, sizeof value);
    return value;
}

template <class T>
T InputRecord(const IoctlRequest& request) {
    T record;
    RtlCopyMemory(&record, request.buffer, sizeof record);
    return record;
}

template <class T>
void Output(IoctlRequest& request, const T& record) {
    RtlCopyMemory(request.buffer, &record, sizeof record);
}

} // namespace

NTSTATUS GetSampleRates(IoctlRequest& request) {
    ZENTOR_SAMPLE_RATES rates;
    request.driver->GetSampleRates(&rates);
    Output(request, rates);
    return STATUS_SUCCESS;
}

NTSTATUS GetBufferInfo(IoctlRequest& request) {
    ZENTOR_BUFFER_INFO info;
    request.driver->GetBufferInfo(&info);
    Output(request, info);
    return STATUS_SUCCESS;
}

NTSTATUS SetSampleRate(IoctlRequest& request) {
    return request.driver->SetSampleRate(InputDword(request));
}

NTSTATUS SetBufferSize(IoctlRequest& request) {
    return request.driver->SetBufferSize(InputRecord<ZENTOR_BUFFER_SIZE_SETTING>(request));
}

NTSTATUS SetIdleSampleRate(IoctlRequest& request) {
    request.driver->SetIdleSampleRate(InputDword(request));
    return STATUS_SUCCESS;
}

NTSTATUS SetKsPolicyFlags(IoctlRequest& request) {
    request.driver->SetKsPolicyFlags(InputDword(request));
    return STATUS_SUCCESS;
}

NTSTATUS GetKsPolicyFlags(IoctlRequest& request) {
    Output(request, request.driver->KsPolicyFlags());
    return STATUS_SUCCESS;
}

NTSTATUS SetStreamingMode(IoctlRequest& request) {
    return request.driver->SetStreamingMode(InputRecord<ZENTOR_STREAMING_MODE_SETTING>(request));
}

NTSTATUS GetHwSetup(IoctlRequest& request) {
    Output(request, request.device->ChannelSet().HwSetup());
    return STATUS_SUCCESS;
}

} // namespace ioctl
