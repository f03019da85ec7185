#include "driver/stream/midi_port.h"

MidiPort::MidiPort(bool input, ULONG index, ULONGLONG handle)
    : input_(input), index_(index), handle_(handle) {
    link.Initialize(this);
    InitializeListHead(&pins_);
}

MidiPort::~MidiPort() {
    while (!IsListEmpty(&pins_)) {
        MidiPin* pin = ListLink<MidiPin>::From(RemoveHeadList(&pins_));
        InitializeListHead(&pin->link.entry);
        pin->SetPort(nullptr);
    }
}

void MidiPort::Configure(const WCHAR* name, ULONG pinLimit) {
    for (ULONG i = 0; i + 1 < kNameChars; ++i)
        name_[i] = name[i];
    name_[kNameChars - 1] = 0;
    pinLimit_ = pinLimit;
    present_ = true;
}

void MidiPort::ClearConfiguration() {
    present_ = false;
    RtlZeroMemory(name_, sizeof name_);
    pinLimit_ = 0;
}

bool MidiPort::AddPin(MidiPin* pin) {
    if (pinCount_ >= pinLimit_)
        return false;
    ++pinCount_;
    InsertTailList(&pins_, &pin->link.entry);
    pin->SetPort(this);
    return true;
}

void MidiPort::RemovePin(MidiPin* pin) {
    if (pin->Port() != this)
        return;
    if (pinCount_ > 0)
        --pinCount_;
    RemoveEntryList(&pin->link.entry);
    InitializeListHead(&pin->link.entry);
    pin->SetPort(nullptr);
}

MidiPin* MidiPort::NextPin(MidiPin* pin) {
    PLIST_ENTRY next = pin == nullptr ? pins_.Flink : pin->link.entry.Flink;
    return next == &pins_ ? nullptr : ListLink<MidiPin>::From(next);
}

ULONG MidiInPort::Receive(const UCHAR* bytes, ULONG count) {
    ULONG lost = 0;
    for (MidiPin* pin = NextPin(nullptr); pin != nullptr; pin = NextPin(pin))
        if (pin->Running() && !static_cast<MidiInPin*>(pin)->Receive(bytes, count))
            ++lost;
    byteCount_ += count;
    return lost;
}
