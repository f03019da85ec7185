// The phono equaliser and upmixer codes of the bound device.
#include "driver/control/ioctl_handlers.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/dsp/upmixer.h"
#include "driver/stream/port_types.h"
#include "quintara_dsp_records.h"

namespace ioctl {

namespace {

// The device's upmixer, or null (the requests then answer ZENTOR_STATUS_NOT_SUPPORTED).
Upmixer* UpmixerOf(const IoctlRequest& request) {
    return request.device->ChannelSet().GetUpmixer();
}

} // namespace

NTSTATUS GetPhonoEq(IoctlRequest& request) {
    // One entry per phono-capable input in channel order, as many as fit.
    const ChannelSetManager& channels = request.device->ChannelSet();
    const ULONG capacity = request.outputLength / sizeof(QUINTARA_PHONO_EQ_ENTRY);
    ULONG count = 0;
    for (ULONG i = 0; i < channels.ChannelCount() && count < capacity; ++i) {
        HwPort* port = channels.ChannelAt(i);
        if (!port->Input() || !port->IsPhonoCapable())
            continue;
        QUINTARA_PHONO_EQ_ENTRY entry = {};
        entry.ChannelId = QuintaraPhonoChannelId(port->Type(), port->Index());
        entry.Flags =
            static_cast<PhonoI2sChannel*>(port)->PhonoEnabled() ? QUINTARA_PHONO_EQ_ON : 0;
        RtlCopyMemory(request.buffer + count * sizeof entry, &entry, sizeof entry);
        ++count;
    }
    request.information = count * sizeof(QUINTARA_PHONO_EQ_ENTRY);
    return STATUS_SUCCESS;
}

NTSTATUS SetPhonoEq(IoctlRequest& request) {
    // Entry by entry: one naming no phono-capable input ends the request; the ones before it
    // stay applied.
    const ChannelSetManager& channels = request.device->ChannelSet();
    const ULONG count = request.inputLength / sizeof(QUINTARA_PHONO_EQ_ENTRY);
    for (ULONG i = 0; i < count; ++i) {
        QUINTARA_PHONO_EQ_ENTRY entry;
        RtlCopyMemory(&entry, request.buffer + i * sizeof entry, sizeof entry);
        const ULONGLONG id = entry.ChannelId;
        HwPort* port =
            channels.FindInputChannel(static_cast<ULONG>(id), static_cast<ULONG>(id >> 32));
        if (port == nullptr || !port->IsPhonoCapable())
            return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
        static_cast<PhonoI2sChannel*>(port)->SetPhonoEnabled((entry.Flags & QUINTARA_PHONO_EQ_ON) !=
                                                             0);
    }
    return STATUS_SUCCESS;
}

NTSTATUS GetUpmixer(IoctlRequest& request) {
    const Upmixer* upmixer = UpmixerOf(request);
    if (upmixer == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
    const QUINTARA_UPMIXER_SETTINGS settings = upmixer->Settings();
    RtlCopyMemory(request.buffer, &settings, sizeof settings);
    return STATUS_SUCCESS;
}

NTSTATUS SetUpmixer(IoctlRequest& request) {
    Upmixer* upmixer = UpmixerOf(request);
    if (upmixer == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
    QUINTARA_UPMIXER_SETTINGS settings;
    RtlCopyMemory(&settings, request.buffer, sizeof settings);
    upmixer->SetSettings(settings);
    return STATUS_SUCCESS;
}

NTSTATUS SetUpmixerRouting(IoctlRequest& request) {
    Upmixer* upmixer = UpmixerOf(request);
    if (upmixer == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
    QUINTARA_UPMIXER_ROUTING routing;
    RtlCopyMemory(&routing, request.buffer, sizeof routing);
    upmixer->SetRouting(routing);
    return STATUS_SUCCESS;
}

} // namespace ioctl
