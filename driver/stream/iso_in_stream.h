// The IN stream: transfers whose packets the interface fills as their microframes pass; the
// parser reads them (even while their transfer is still in flight) once the next packet's
// header has arrived, because a packet's frame count is the difference of the two counters.
#pragma once

#include "driver/dsp/kernel_forms.h"
#include "driver/stream/iso_stream.h"

struct ZENTOR_STREAM_ERROR_COUNTERS;

class IsoInStream : public IsoStream {
public:
    IsoInStream() : IsoStream(true) {}

    void Reset() override;

    // Under the spin lock: the start of the stream, current frame + 5; every idle transfer is
    // zero-filled, prepared and queued (the caller submits after releasing the lock).
    // ZENTOR_STATUS_INTERNAL_ERROR when not bound, configured or allocated, or running;
    // the bus interface's status when the frame number cannot be read.
    NTSTATUS StartLocked();

    // Under the spin lock: parses up to `packets` received packets. With `capture` the ports'
    // capture runs on the data; with `countMissing` a short parse counts as missing packets.
    // The number of packets consumed. The ports' DSP runs the kernels `forms` allows.
    ULONG ParsePackets(ULONG packets, bool capture, bool countMissing, const KernelForms& forms);
    const FrameSchedule& Schedule() const { return schedule_; }
    FrameSchedule& Schedule() { return schedule_; }
    ULONG ReceiverState() const { return stats_.ReceiverState; }
    // The start of a millisecond in the ports' buffers.
    void ResetMillisecondBuffers();
    // Back to the state before a start (the clock's stop).
    void ClearReceiverLocked();

protected:
    AfterCompletion OnTransferCompleteLocked(IsoTransfer* transfer, PIRP irp) override;
    void FillForSubmit(IsoTransfer* transfer) override;

private:
    // One packet of `length` bytes (as completed), framed by its header and the next one.
    void ParseOne(ULONG header, ULONG nextHeader, ULONG length, const ULONG* data, bool capture,
                  const KernelForms& forms);
    void ConsumeParsed(IsoTransfer* transfer);

    bool firstHeaderSeen_ = false;
    UCHAR expected_ = 0;
    ULONG goodRun_ = 0;
    FrameSchedule schedule_ = {};
};
