/*
 * Turns the data blocks of an S/PDIF input into samples for the port's two halves. In raw mode the
 * quadlets are copied as PCM and the deframer is left alone. Otherwise a packet is deframed,
 * processed and popped from the deframer, in that order, and the status is then compared with the
 * one last told to clients. Start and Stop both reset the deframer.
 */
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/stream/channel_set_manager.h"
#include "driver/stream/spdif_channels.h"
#include "zentor_device_records.h"
#include "zentor_message.h"

SpdifInChannel::SpdifInChannel(ChannelSetManager* owner, ULONG index, ULONG offset, bool raw)
    : HwPort(owner, kPortTypeSpdif, index, offset, true, true, false), raw_(raw) {}

NTSTATUS SpdifInChannel::SetSampleRate(ULONG rate) {
    const KIRQL irql = LockAudio();
    // Raw mode accepts any rate, and the short circuit leaves the deframer untouched.
    const bool supported = raw_ || deframer_.SetRate(rate);
    UnlockAudio(irql);
    return supported ? STATUS_SUCCESS : AsNtStatus(ZENTOR_STATUS_INVALID_SAMPLE_RATE);
}

void SpdifInChannel::Start() {
    deframer_.Reset();
}

void SpdifInChannel::Stop() {
    deframer_.Reset();
}

void SpdifInChannel::Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets,
                             const KernelForms& forms) {
    const ULONG offset = DataBlockOffset();
    if (raw_) {
        // The lambda holds pair by reference, so the position carries over when CaptureRuns asks
        // for the packet in several runs.
        const ULONG* pair = data + offset;
        CaptureRuns(blocks, [&](LONG* left, LONG* right, ULONG count) {
            for (ULONG f = 0; f < count; ++f, pair += blockQuadlets) {
                left[f] = static_cast<LONG>(pair[0] << 8);
                right[f] = static_cast<LONG>(pair[1] << 8);
            }
        });
        return;
    }
    // The second pair of a block only where the block has room for it.
    const ULONG pairs = offset + 4 <= blockQuadlets ? 2 : 1;
    deframer_.DeframeBlocks(data + offset, blocks, blockQuadlets, pairs);
    deframer_.Process(blocks, forms);
    CaptureRuns(blocks, [&](LONG* left, LONG* right, ULONG count) {
        deframer_.PopRun(left, right, count);
    });
    ReportStatus();
}

void SpdifInChannel::ReportStatus() {
    const ULONG now[3] = {deframer_.ReceiverState(), deframer_.Format(), deframer_.DetectedRate()};
    // This runs for every deframed packet, so an unchanged status must end here or clients would
    // be notified per packet.
    if (now[0] == reported_[0] && now[1] == reported_[1] && now[2] == reported_[2])
        return;
    // The status is recorded before the device is looked up, so a change seen without a device is
    // not announced later.
    for (ULONG i = 0; i < 3; ++i)
        reported_[i] = now[i];
    ChannelSetManager* owner = Owner();
    UsbFunctionDevice* device = owner != nullptr ? owner->Device() : nullptr;
    if (device == nullptr)
        return;
    const ULONGLONG id = device->DeviceId();
    device->Driver()->PostNotification(ZENTOR_MSG_SPDIF_IN_CHANGED, &id, sizeof id);
}

NTSTATUS SpdifInChannel::GetSpdifInStatus(PVOID record) {
    auto* status = static_cast<ZENTOR_SPDIF_IN_STATUS*>(record);
    status->ReceiverState = deframer_.ReceiverState();
    status->Format = deframer_.Format();
    status->Rate = deframer_.DetectedRate();
    return STATUS_SUCCESS;
}
