/*
 * Runs the upmixer's audio path: samples gathered into two input queues pass through the expander
 * into six output queues, which the mixer reads through the nodes. ApplyRate has to succeed first,
 * as Process does nothing while the capacity is 0. Routing decides which ports hold pointers to
 * the input queues.
 */
#include "driver/dsp/upmixer.h"

#include "driver/core/status.h"
#include "driver/stream/channel_set_manager.h"

// The links and nodes point into this object's own arrays, so it has to stay at one address for
// its whole life.
Upmixer::Upmixer(ChannelSetManager* owner) : owner_(owner), links_{&inputs_[0], &inputs_[1]} {
    for (ULONG i = 0; i < SurroundExpander::kOutputs; ++i)
        nodes_[i] = {&outputs_[i], &hooks_[i], NodeAddress(kNodeUpmixer, i)};
}

Upmixer::~Upmixer() {
    FreeBuffers();
}

void Upmixer::FreeBuffers() {
    for (SampleFifo& f : inputs_)
        f.Free();
    for (SampleFifo& f : outputs_)
        f.Free();
    for (SampleBuffer& b : hooks_)
        b.Free();
    capacity_ = 0;
}

// The old queues go first, and a failure part way frees the new ones too. The capacity is set only
// once every allocation has succeeded, so it is never nonzero with a queue missing.
NTSTATUS Upmixer::ApplyRate(ULONG rate, ULONG capacity, const PortBufferOptions& options) {
    FreeBuffers();
    NTSTATUS status = STATUS_SUCCESS;
    for (SampleFifo& f : inputs_)
        if (NT_SUCCESS(status))
            status = f.Allocate(capacity);
    for (ULONG i = 0; i < SurroundExpander::kOutputs && NT_SUCCESS(status); ++i) {
        status = outputs_[i].Allocate(capacity);
        if (NT_SUCCESS(status) && options.preMixHook)
            status = hooks_[i].Allocate(capacity);
    }
    if (!NT_SUCCESS(status)) {
        FreeBuffers();
        return status;
    }
    capacity_ = capacity;
    expander_.SetRate(rate);
    Clear();
    return STATUS_SUCCESS;
}

void Upmixer::SetRouting(const QUINTARA_UPMIXER_ROUTING& routing) {
    routing_ = routing;
    routingSet_ = true;
    LinkRouting();
}

void Upmixer::LinkRouting() {
    const KIRQL irql = owner_->Lock();
    for (ULONG i = 0; i < owner_->ChannelCount(); ++i) {
        HwPort* port = owner_->ChannelAt(i);
        const ULONG type = port->Input() ? routing_.InputPortType : routing_.OutputPortType;
        const ULONG index = port->Input() ? routing_.InputPortIndex : routing_.OutputPortIndex;
        // routingSet_ keeps the zero-filled initial routing from matching a port whose type and
        // index are both 0.
        const bool routed = routingSet_ && port->Type() == type && port->Index() == index;
        port->SetUpmixerInputs(routed ? &links_ : nullptr);
    }
    owner_->Unlock(irql);
}

void Upmixer::Clear() {
    for (SampleFifo& f : inputs_) {
        if (!f.Empty())
            RtlZeroMemory(f.Data(), f.Capacity() * sizeof(LONG));
        f.Reset();
    }
    for (SampleFifo& f : outputs_) {
        if (!f.Empty())
            RtlZeroMemory(f.Data(), f.Capacity() * sizeof(LONG));
        f.Reset();
    }
    for (SampleBuffer& b : hooks_)
        if (!b.Empty())
            RtlZeroMemory(b.Data(), b.Bytes());
}

void Upmixer::Process(ULONG frames, const KernelForms& forms) {
    if (capacity_ == 0)
        return;
    if (frames > capacity_)
        frames = capacity_;
    // A millisecond whose gather brought fewer frames reads silence beyond them (the queues
    // are cleared behind every millisecond).
    LONG* outputs[SurroundExpander::kOutputs];
    for (ULONG i = 0; i < SurroundExpander::kOutputs; ++i) {
        // Resetting before taking the pointer makes the block start at the front; Advance below
        // then sets the fill to this block's frames alone.
        outputs_[i].Reset();
        outputs[i] = outputs_[i].Data();
    }
    expander_.Process(inputs_[0].Data(), inputs_[1].Data(), frames, outputs, forms);
    for (SampleFifo& f : outputs_)
        f.Advance(frames);
    // The whole capacity is zeroed, not just the processed frames, so samples gathered beyond them
    // cannot mix into the next block.
    for (SampleFifo& f : inputs_)
        RtlZeroMemory(f.Data(), f.Capacity() * sizeof(LONG));
}
