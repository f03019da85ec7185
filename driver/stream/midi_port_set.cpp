#include "driver/stream/midi_port_set.h"

#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/stream/config_objects.h"

MidiPortSet::MidiPortSet(KernelDriver* driver) : driver_(driver) {
    InitializeListHead(&ports_);
}

NTSTATUS MidiPortSet::Create(const ZENTOR_HW_SETUP_BLOCK& block, PDEVICE_OBJECT lower) {
    Drop();
    for (ULONG i = 0; i < kMaxPorts; ++i) {
        if (block.MidiIn[i].Type != ZENTOR_PORT_TYPE_MIDI)
            continue;
        auto* port = new (kTagMidi) MidiInPort(i, NextConfigObjectId());
        if (port == nullptr) {
            Drop();
            return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
        }
        InsertTailList(&ports_, &port->link.entry);
        in_[i] = port;
    }
    for (ULONG i = 0; i < kMaxPorts; ++i) {
        if (block.MidiOut[i].Type != ZENTOR_PORT_TYPE_MIDI)
            continue;
        auto* port = new (kTagMidi) MidiOutPort(i, NextConfigObjectId(), driver_, lower);
        if (port == nullptr) {
            Drop();
            return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
        }
        InsertTailList(&ports_, &port->link.entry);
        out_[i] = port;
        if (!port->AllocateIrp()) {
            Drop();
            return AsNtStatus(ZENTOR_STATUS_NO_RESOURCES);
        }
    }
    return STATUS_SUCCESS;
}

void MidiPortSet::Quiesce() {
    for (MidiOutPort* port : out_)
        if (port != nullptr)
            port->Quiesce();
}

void MidiPortSet::Drop() {
    if (IsListEmpty(&ports_))
        return;
    Quiesce();
    const KIRQL irql = driver_->LockSpin();
    for (ULONG i = 0; i < kMaxPorts; ++i)
        in_[i] = out_[i] = nullptr;
    LIST_ENTRY doomed;
    InitializeListHead(&doomed);
    while (!IsListEmpty(&ports_))
        InsertTailList(&doomed, RemoveHeadList(&ports_));
    // Pins still open lose their port here (a served pin's buffer goes back unfinished).
    for (PLIST_ENTRY e = doomed.Flink; e != &doomed; e = e->Flink) {
        MidiPort* port = ListLink<MidiPort>::From(e);
        while (MidiPin* pin = port->NextPin(nullptr))
            port->RemovePin(pin);
    }
    driver_->UnlockSpin(irql);
    while (!IsListEmpty(&doomed))
        delete ListLink<MidiPort>::From(RemoveHeadList(&doomed));
}

void MidiPortSet::Configure(const ZENTOR_SOUND_DEVICE_CONFIG& record) {
    const ULONG counts[2] = {record.CaptureCount, record.RenderCount};
    const ZENTOR_SOUND_DEVICE_ENTRY* lists[2] = {record.Capture, record.Render};
    for (ULONG dir = 0; dir < 2; ++dir) {
        const ULONG count =
            counts[dir] < ZENTOR_MAX_CONFIG_ENTRIES ? counts[dir] : ZENTOR_MAX_CONFIG_ENTRIES;
        for (ULONG i = 0; i < count; ++i) {
            const ZENTOR_SOUND_DEVICE_ENTRY& entry = lists[dir][i];
            if (entry.PortType != ZENTOR_PORT_TYPE_MIDI || entry.PairCount != 1 ||
                entry.Kind != 2 || entry.PortIndex[0] >= kMaxPorts)
                continue;
            MidiPort* port = dir == 0 ? InputPort(entry.PortIndex[0])
                                      : static_cast<MidiPort*>(OutputPort(entry.PortIndex[0]));
            if (port != nullptr)
                port->Configure(entry.Name, entry.MidiDirection); // offset 132: the pin limit
        }
    }
}

void MidiPortSet::ClearConfiguration() {
    for (MidiPort* port = Next(nullptr); port != nullptr; port = Next(port))
        port->ClearConfiguration();
}

void MidiPortSet::SetPipe(const USBD_PIPE_INFORMATION* pipe, HaltedPipeOwner* owner) {
    for (MidiOutPort* port : out_)
        if (port != nullptr)
            port->SetPipe(pipe, owner);
}

void MidiPortSet::OnPipeReset() {
    for (MidiOutPort* port : out_)
        if (port != nullptr)
            port->OnPipeReset();
}

bool MidiPortSet::OnInput(ULONG index, const UCHAR* bytes, ULONG count, ULONG* overflows) {
    auto* port = static_cast<MidiInPort*>(InputPort(index));
    if (port == nullptr)
        return false;
    *overflows += port->Receive(bytes, count);
    return true;
}

bool MidiPortSet::OnAcknowledge(ULONG index, UCHAR sequence, UCHAR accepted) {
    MidiOutPort* port = OutputPort(index);
    return port != nullptr && port->OnAcknowledge(sequence, accepted);
}

bool MidiPortSet::OnReset(ULONG index) {
    MidiOutPort* port = OutputPort(index);
    if (port == nullptr)
        return false;
    port->OnReset();
    return true;
}

MidiPin* MidiPortSet::OpenPin(ULONGLONG handle, KsClient* client, ULONGLONG context) {
    MidiPort* port = Next(nullptr);
    while (port != nullptr && port->Handle() != handle)
        port = Next(port);
    if (port == nullptr)
        return nullptr;
    MidiPin* pin = port->Input() ? static_cast<MidiPin*>(new (kTagMidi) MidiInPin(client, context))
                                 : new (kTagMidi) MidiOutPin(client, context);
    if (pin == nullptr)
        return nullptr;
    const KIRQL irql = driver_->LockSpin();
    const bool added = port->AddPin(pin);
    driver_->UnlockSpin(irql);
    if (!added) {
        delete pin;
        return nullptr;
    }
    return pin;
}

void MidiPortSet::ClosePin(MidiPin* pin) {
    const KIRQL irql = driver_->LockSpin();
    if (MidiPort* port = pin->Port())
        port->RemovePin(pin);
    pin->HandBackUnfinished();
    driver_->UnlockSpin(irql);
    delete pin;
}

MidiPort* MidiPortSet::Next(MidiPort* port) const {
    const PLIST_ENTRY next = port == nullptr ? ports_.Flink : port->link.entry.Flink;
    return next == &ports_ ? nullptr : ListLink<MidiPort>::From(next);
}
