// The OUT stream: each transfer is packed one millisecond (8 packets) at a time with the
// frame counts the IN packets of the same microframes brought, and sent when full. Before
// audio passes, packets carry the header alone with a count of 0.
#pragma once

#include "driver/dsp/kernel_forms.h"
#include "driver/stream/iso_stream.h"

// What runs between gathering the playback and packing it (mixer, meters, upmixer, plug-in
// hooks): supplied by the device once those exist.
class OutputProcessing {
public:
    // `frames` frames of every mixer input are gathered; fill the mixer outputs, with the DSP
    // kernels `forms` allows.
    virtual void ProcessMillisecond(ULONG frames, const KernelForms& forms) = 0;

protected:
    ~OutputProcessing() = default;
};

class IsoOutStream : public IsoStream {
public:
    IsoOutStream() : IsoStream(false) {}

    // Under the spin lock: 0 without effect when the stream has no rate (no OUT stream);
    // ZENTOR_STATUS_INTERNAL_ERROR when not bound, not allocated or running. Every idle
    // transfer is filled with header-only packets and prepared from `startFrame` on; the
    // caller submits after releasing the lock.
    NTSTATUS StartLocked(ULONG startFrame);

    // Under the spin lock: the output side of one millisecond, with the DSP kernels `forms`
    // allows.
    void RunMillisecond(const FrameSchedule& schedule, const KernelForms& forms);
    // Whether the first transfer in line is waiting to be filled.
    bool ReadyToFill() const;
    void SetProcessing(OutputProcessing* processing) { processing_ = processing; }
    // The IN stream of the same device, whose start frame the OUT stream starts at.
    void SetPartner(IsoStream* in) { partner_ = in; }
    IsoStream* Partner() const { return partner_; }

protected:
    AfterCompletion OnTransferCompleteLocked(IsoTransfer* transfer, PIRP irp) override;
    void FillForSubmit(IsoTransfer* transfer) override;

private:
    // Packs the schedule's packets into the transfer (header only without data or frames).
    void BuildPackets(IsoTransfer* transfer, const FrameSchedule& schedule);
    // The ports' gather of the millisecond's playback.
    void Gather(const FrameSchedule& schedule, const KernelForms& forms);

    OutputProcessing* processing_ = nullptr;
    IsoStream* partner_ = nullptr;
};
