#include "driver/stream/midi_pin.h"

#include "driver/stream/midi_port.h"

MidiPin::MidiPin(KsClient* client, ULONGLONG context) : client_(client), context_(context) {
    link.Initialize(this);
    clientLink.Initialize(this);
}

ZENTOR_KS_BUFFER* MidiPin::Hold() {
    if (held_ == nullptr) {
        held_ = client_->NextBuffer(context_);
        if (held_ == nullptr)
            ++noBuffer_;
    }
    return held_;
}

void MidiPin::HandBackDone() {
    if (held_ == nullptr)
        return;
    ZENTOR_KS_BUFFER* buffer = held_;
    held_ = nullptr;
    ++buffersCompleted_;
    client_->BufferDone(context_, buffer);
}

void MidiPin::HandBackUnfinished() {
    if (held_ == nullptr)
        return;
    ZENTOR_KS_BUFFER* buffer = held_;
    held_ = nullptr;
    client_->BufferReturned(context_, buffer);
}

void MidiPin::HandBackUnfinished(ULONG bytes) {
    if (held_ != nullptr)
        held_->Bytes = bytes;
    HandBackUnfinished();
}

void MidiInPin::Reset() {
    MidiPin::Reset();
    HandBackUnfinished(0);
}

bool MidiInPin::Receive(const UCHAR* bytes, ULONG count) {
    const bool all = parser_.Append(bytes, count) == count;
    if (!all)
        ++overflows_;
    if (parser_.Run() == MidiParser::Result::Ready)
        Pump();
    return all;
}

void MidiInPin::Pump() {
    for (;;) {
        ZENTOR_KS_BUFFER* buffer = Hold();
        if (buffer == nullptr)
            return;
        if (parser_.Run() == MidiParser::Result::Empty)
            return; // the buffer waits for the next message
        const KsBufferBytes target = BytesOf(buffer);
        const ULONG moved = target.size > 0 ? parser_.Take(target.data, target.size) : 0;
        if (moved == 0)
            return;
        buffer->Bytes = moved;
        HandBackDone();
    }
}

void MidiOutPin::Reset() {
    MidiPin::Reset();
    if (auto* port = static_cast<MidiOutPort*>(Port()))
        port->ForgetPin(this);
}

void MidiOutPin::Kick() {
    if (auto* port = static_cast<MidiOutPort*>(Port()))
        port->SendNext();
}
