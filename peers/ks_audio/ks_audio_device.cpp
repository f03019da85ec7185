/*
 * Binds to the driver below through an interface query, answers its buffer callbacks and keeps the
 * wave streams and MIDI pins opened through the resulting interface. Bind must succeed before a
 * stream or pin can be opened. Opening and using them runs between Enter and Leave, so Remove can
 * wait for those calls before it closes what is left. In the other direction, a callback's context
 * leads back to a stream or pin, whose Next hands out a waiting buffer and whose Back takes it in
 * again. Streams requeue a returned buffer at once; pins do not.
 */
#include "peers/ks_audio/ks_audio_device.h"

#include <algorithm>
#include <cstddef>

namespace peers::ks_audio {
namespace {

constexpr ULONG kRemoveLockTag = 0x4B4B5351; // "QSKK"

// Sends IRP_MN_QUERY_INTERFACE down to `target` and waits for it: its final status.
NTSTATUS SendQuery(PDEVICE_OBJECT target, const GUID& type, USHORT version, USHORT size,
                   ZENTOR_KS_INTERFACE* record) {
    // The event and the status block live in this stack frame, so the function must not return
    // while the request is pending.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, nullptr, 0, nullptr, &done, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A PnP request starts as not supported: if no driver below handles the query, this value
    // comes back as the result.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    stack->Parameters.QueryInterface.InterfaceType = &type;
    stack->Parameters.QueryInterface.Size = size;
    stack->Parameters.QueryInterface.Version = version;
    stack->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(record);
    stack->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    NTSTATUS status = IoCallDriver(target, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    return status;
}

} // namespace

KsAudioDevice::KsAudioDevice(PDEVICE_OBJECT device, PDEVICE_OBJECT lower)
    : device_(device), lower_(lower) {
    IoInitializeRemoveLock(&removeLock_, kRemoveLockTag, 0, 0);
}

KsAudioDevice::~KsAudioDevice() = default;

// Fails once Remove has begun to drain the lock. Each successful Enter needs one Leave with the
// same tag, or Remove waits forever.
bool KsAudioDevice::Enter() {
    return NT_SUCCESS(IoAcquireRemoveLock(&removeLock_, this));
}

void KsAudioDevice::Leave() {
    IoReleaseRemoveLock(&removeLock_, this);
}

// size goes only into the request, while the record carries its real size, so a test can send a
// wrong size. The version goes into both. answer is written even on failure, and is null unless
// the record was filled in; calls_ is not touched.
NTSTATUS KsAudioDevice::Query(const GUID& type, USHORT version, USHORT size, bool withCallback,
                              IZentorKsCallInterface** answer) {
    ZENTOR_KS_INTERFACE record{};
    record.Size = sizeof record;
    record.Version = version;
    record.Callback = withCallback ? static_cast<IZentorKsCallback*>(this) : nullptr;
    const NTSTATUS status = SendQuery(lower_, type, version, size, &record);
    if (answer != nullptr)
        *answer = record.CallInterface;
    return status;
}

NTSTATUS KsAudioDevice::Bind() {
    IZentorKsCallInterface* calls = nullptr;
    const NTSTATUS status = Query(ZENTOR_KS_INTERFACE_GUID, ZENTOR_KS_INTERFACE_VERSION,
                                  sizeof(ZENTOR_KS_INTERFACE), true, &calls);
    // Success alone does not bind: a missing interface or another version becomes
    // STATUS_UNSUCCESSFUL, while a failure status is passed on unchanged.
    if (!NT_SUCCESS(status) || calls == nullptr ||
        calls->GetVersion() != ZENTOR_KS_INTERFACE_VERSION)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    // Cleared before calls_ is published, so that callbacks caused by calls through it are not
    // recorded as coming after Release.
    released_ = false;
    calls_ = calls;
    return STATUS_SUCCESS;
}

void KsAudioDevice::Unbind() {
    // The exchange gives the pointer to one caller only, so a second Unbind, or a Remove after
    // Unbind, does not release the interface again.
    IZentorKsCallInterface* calls = calls_.exchange(nullptr);
    if (calls == nullptr)
        return;
    calls->Release();
    released_ = true;
}

ZENTOR_KS_ENDPOINT_LIST KsAudioDevice::Endpoints() {
    // Zeroed first, so an unbound or departing device yields Count 0 and the loops over the list
    // do nothing.
    ZENTOR_KS_ENDPOINT_LIST list{};
    WithCalls([&](IZentorKsCallInterface* calls) { calls->GetEndpoints(&list); });
    return list;
}

ZENTOR_KS_ENDPOINT KsAudioDevice::FindEndpoint(ULONG type) {
    const ZENTOR_KS_ENDPOINT_LIST list = Endpoints();
    for (ULONG i = 0; i < list.Count && i < ZENTOR_KS_MAX_ENDPOINTS; ++i)
        if (list.Entries[i].Type == type)
            return list.Entries[i];
    return ZENTOR_KS_ENDPOINT{};
}

std::shared_ptr<WaveStream> KsAudioDevice::OpenWave(ULONGLONG endpoint, ULONG rate, ULONG format,
                                                    bool capture, SignalWriter signal,
                                                    size_t bufferBytes, size_t buffers) {
    IZentorKsCallInterface* calls = Calls();
    if (calls == nullptr)
        return nullptr;
    const ZENTOR_KS_ENDPOINT_LIST list = Endpoints();
    // Stays 0 when no entry has this handle; the open is still tried and the driver decides.
    ULONG channels = 0;
    for (ULONG i = 0; i < list.Count && i < ZENTOR_KS_MAX_ENDPOINTS; ++i)
        if (list.Entries[i].Handle == endpoint)
            channels = list.Entries[i].Channels;
    std::shared_ptr<WaveStream> stream(new WaveStream(this, capture, format, channels));
    stream->signal_ = std::move(signal);
    // Buffers are readied before the open, since the driver may ask for them as soon as it has the
    // context. The defaults give four buffers of 1920 bytes, 7680 in all.
    for (size_t i = 0; i < buffers; ++i) {
        ZENTOR_KS_BUFFER* buffer = ledger_.Add(bufferBytes);
        stream->Ready(buffer);
    }
    if (!Enter())
        return nullptr;
    ZENTOR_KS_STREAM* handle = calls->OpenStream(endpoint, stream->Context(), rate, format);
    Leave();
    if (handle == nullptr)
        return nullptr;
    stream->stream_ = handle;
    std::lock_guard lock(mutex_);
    // The driver's context is a raw pointer to the stream. This reference lasts as long as the
    // device object and keeps that pointer valid after the caller drops its own.
    streams_.push_back(stream);
    return stream;
}

std::shared_ptr<WaveStream> KsAudioDevice::OpenRender(ULONGLONG endpoint, ULONG rate, ULONG format,
                                                      SignalWriter signal, size_t bufferBytes,
                                                      size_t buffers) {
    return OpenWave(endpoint, rate, format, false, std::move(signal), bufferBytes, buffers);
}

std::shared_ptr<WaveStream> KsAudioDevice::OpenCapture(ULONGLONG endpoint, ULONG rate, ULONG format,
                                                       size_t bufferBytes, size_t buffers) {
    return OpenWave(endpoint, rate, format, true, nullptr, bufferBytes, buffers);
}

std::shared_ptr<MidiPinClient> KsAudioDevice::OpenMidi(ULONGLONG port) {
    IZentorKsCallInterface* calls = Calls();
    if (calls == nullptr || !Enter())
        return nullptr;
    std::shared_ptr<MidiPinClient> pin(new MidiPinClient(this, false));
    ZENTOR_KS_MIDI_PIN* handle = calls->OpenMidiPin(port, pin->Context());
    Leave();
    if (handle == nullptr)
        return nullptr;
    pin->pin_ = handle;
    // The endpoint list says which way the port goes.
    const ZENTOR_KS_ENDPOINT_LIST list = Endpoints();
    // input_ decides in Back whether a finished buffer is kept as a message or counted as sent. A
    // port missing from the list stays an output.
    for (ULONG i = 0; i < list.Count && i < ZENTOR_KS_MAX_ENDPOINTS; ++i)
        if (list.Entries[i].Handle == port)
            pin->input_ = list.Entries[i].Type == ZENTOR_KS_ENDPOINT_CAPTURE_KIND2;
    std::lock_guard lock(mutex_);
    pins_.push_back(pin);
    return pin;
}

// Works on copies, because Close calls into the driver and a callback from there may need mutex_,
// which is not recursive. The lists keep their entries, and closed ones are skipped by their null
// handle.
void KsAudioDevice::CloseAll() {
    std::vector<std::shared_ptr<WaveStream>> streams;
    std::vector<std::shared_ptr<MidiPinClient>> pins;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
        pins = pins_;
    }
    for (auto& stream : streams)
        stream->Close();
    for (auto& pin : pins)
        pin->Close();
}

void KsAudioDevice::Remove() {
    // Calls in progress (a stream open may wait for streaming) end first.
    IoAcquireRemoveLock(&removeLock_, device_);
    // Gives back the reference just taken, as this call requires, and waits for the others. From
    // here on Enter fails, so the streams' and pins' own Close can no longer reach the driver.
    IoReleaseRemoveLockAndWait(&removeLock_, device_);
    // Nothing more can enter: close what is open directly.
    IZentorKsCallInterface* calls = Calls();
    if (calls != nullptr) {
        std::vector<std::shared_ptr<WaveStream>> streams;
        std::vector<std::shared_ptr<MidiPinClient>> pins;
        {
            std::lock_guard lock(mutex_);
            streams = streams_;
            pins = pins_;
        }
        for (auto& stream : streams)
            if (stream->stream_ != nullptr) {
                calls->CloseStream(stream->stream_);
                stream->stream_ = nullptr;
            }
        for (auto& pin : pins)
            if (pin->pin_ != nullptr) {
                calls->CloseMidiPin(pin->pin_);
                pin->pin_ = nullptr;
            }
    }
    // The interface goes last, since the closes above run through it.
    Unbind();
}

std::vector<ULONGLONG> KsAudioDevice::EndpointChanges() const {
    std::lock_guard lock(mutex_);
    return endpointChanges_;
}

std::vector<std::string> KsAudioDevice::CallbackFaults() const {
    std::lock_guard lock(mutex_);
    return callbackFaults_;
}

void KsAudioDevice::CallbackFault(std::string text) {
    std::lock_guard lock(mutex_);
    callbackFaults_.push_back(std::move(text));
}

// Only records the fault and lets the callback go on; one call can add both entries. mutex_ must
// be free here, so EndpointChanged locks it afterwards.
void KsAudioDevice::CheckCallback(const char* what) {
    if (released_)
        CallbackFault(std::string(what) + " after Release");
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        CallbackFault(std::string(what) + " below DISPATCH_LEVEL");
}

VOID KsAudioDevice::Reserved0() {
    CallbackFault("slot 0 called");
}

VOID KsAudioDevice::Reserved4() {
    CallbackFault("slot 4 called");
}

// context is the address of a BufferClient, as Context() made it, so the cast must name that base.
// Null means no buffer is ready, and then the ledger records no loan.
ZENTOR_KS_BUFFER* KsAudioDevice::NextBuffer(ULONGLONG context) {
    CheckCallback("next buffer");
    ZENTOR_KS_BUFFER* buffer = reinterpret_cast<BufferClient*>(context)->Next();
    if (buffer != nullptr)
        ledger_.Lend(buffer);
    return buffer;
}

VOID KsAudioDevice::BufferDone(ULONGLONG context, ZENTOR_KS_BUFFER* buffer) {
    CheckCallback("buffer done");
    reinterpret_cast<BufferClient*>(context)->Back(buffer, true);
}

VOID KsAudioDevice::BufferReturned(ULONGLONG context, ZENTOR_KS_BUFFER* buffer) {
    CheckCallback("buffer returned");
    reinterpret_cast<BufferClient*>(context)->Back(buffer, false);
}

VOID KsAudioDevice::EndpointChanged(ULONGLONG endpointHandle) {
    CheckCallback("endpoint changed");
    std::lock_guard lock(mutex_);
    endpointChanges_.push_back(endpointHandle);
}

// Wave streams.

WaveStream::WaveStream(KsAudioDevice* device, bool capture, ULONG format, ULONG endpointChannels)
    : device_(device), capture_(capture), format_(format), endpointChannels_(endpointChannels) {}

bool WaveStream::Attach(ULONG channelsUsed) {
    ZENTOR_KS_STREAM_FORMAT record{};
    record.EndpointChannels = endpointChannels_;
    record.ChannelsUsed = channelsUsed;
    return Attach(record, format_);
}

bool WaveStream::Attach(const ZENTOR_KS_STREAM_FORMAT& record, ULONG format) {
    // Stays false when the stream is closed, the driver refuses or the call could not be made.
    bool attached = false;
    if (stream_ != nullptr)
        device_->WithCalls([&](IZentorKsCallInterface* calls) {
            attached = calls->AttachStream(stream_, format, &record) != FALSE;
        });
    return attached;
}

void WaveStream::Detach() {
    if (stream_ != nullptr)
        device_->WithCalls([&](IZentorKsCallInterface* calls) { calls->DetachStream(stream_); });
}

// The handle is cleared only if the driver was called. While the device is going the call is
// refused, and the handle stays for Remove to close.
void WaveStream::Close() {
    if (stream_ != nullptr &&
        device_->WithCalls([&](IZentorKsCallInterface* calls) { calls->CloseStream(stream_); }))
        stream_ = nullptr;
}

void WaveStream::Ready(ZENTOR_KS_BUFFER* buffer) {
    std::lock_guard lock(mutex_);
    ReadyLocked(buffer, nullptr);
}

// Prepares one buffer and appends it to ready_, where entries before nextReady_ are lent and those
// from it on are waiting.
void WaveStream::ReadyLocked(ZENTOR_KS_BUFFER* buffer, const bool* backDone) {
    BufferLedger& ledger = device_->ledger_;
    if (capture_ || !signal_) {
        if (backDone != nullptr)
            ledger.BackAndClear(buffer, *backDone);
        else
            ledger.Clear(buffer);
    } else {
        // Each buffer continues the signal where the last one ended. If the ledger passes 1920
        // bytes each time, four buffers start at 0, 1920, 3840 and 5760, and the first to come
        // back gets the bytes from 7680, whether it was done or not.
        auto write = [&](ZENTOR_KS_BUFFER& descriptor, std::uint8_t* bytes, std::size_t size) {
            descriptor.Bytes = static_cast<ULONG>(size);
            signal_(bytes, size, signalOffset_);
            signalOffset_ += size;
        };
        if (backDone != nullptr)
            ledger.BackAndRewrite(buffer, *backDone, write);
        else
            ledger.Rewrite(buffer, write);
    }
    // The list holds each of the stream's buffers at most once: when it is full, the ones
    // already lent make room (no allocation inside the driver's callbacks, no growth).
    if (nextReady_ > 0 && ready_.size() == ready_.capacity()) {
        // With four entries, capacity 4 and nextReady_ at 3, the three lent entries go, the
        // waiting one moves to index 0 and the new one lands at 1.
        ready_.erase(ready_.begin(), ready_.begin() + std::ptrdiff_t(nextReady_));
        nextReady_ = 0;
    }
    ready_.push_back(buffer);
}

ZENTOR_KS_BUFFER* WaveStream::Next() {
    std::lock_guard lock(mutex_);
    if (nextReady_ >= ready_.size())
        return nullptr;
    ZENTOR_KS_BUFFER* buffer = ready_[nextReady_++];
    // All are lent: clearing starts again at the front and keeps the capacity for later appends.
    if (nextReady_ == ready_.size()) {
        ready_.clear();
        nextReady_ = 0;
    }
    return buffer;
}

void WaveStream::Back(ZENTOR_KS_BUFFER* buffer, bool done) {
    std::lock_guard lock(mutex_);
    // The bytes are counted and copied before ReadyLocked, which clears or rewrites the buffer.
    // One returned unfinished adds to neither total.
    if (capture_ && done) {
        recordedBytes_ += buffer->Bytes;
        if (keepRecording_) {
            const auto filled = device_->ledger_.Filled(buffer);
            recorded_.insert(recorded_.end(), filled.begin(), filled.end());
        }
    } else if (!capture_ && done) {
        played_ += buffer->Bytes;
    }
    ReadyLocked(buffer, &done); // lent again with the next bytes
}

std::vector<std::uint8_t> WaveStream::Recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

void WaveStream::KeepRecording(bool keep) {
    std::lock_guard lock(mutex_);
    keepRecording_ = keep;
}

std::uint64_t WaveStream::RecordedBytes() const {
    std::lock_guard lock(mutex_);
    return recordedBytes_;
}

std::uint64_t WaveStream::Played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

// MIDI pins.

MidiPinClient::MidiPinClient(KsAudioDevice* device, bool input) : device_(device), input_(input) {}

// Gives false for a closed pin, an unbound device or one that is going. Close relies on this to
// clear pin_ only after a call that was made.
template <class Call>
bool MidiPinClient::OnPin(Call call) {
    return pin_ != nullptr &&
           device_->WithCalls([&](IZentorKsCallInterface* calls) { call(calls, pin_); });
}

void MidiPinClient::Run() {
    OnPin([](IZentorKsCallInterface* calls, ZENTOR_KS_MIDI_PIN* pin) { calls->RunMidiPin(pin); });
}

void MidiPinClient::Reset() {
    OnPin([](IZentorKsCallInterface* calls, ZENTOR_KS_MIDI_PIN* pin) { calls->ResetMidiPin(pin); });
}

void MidiPinClient::Close() {
    if (OnPin([](IZentorKsCallInterface* calls, ZENTOR_KS_MIDI_PIN* pin) {
            calls->CloseMidiPin(pin);
        }))
        pin_ = nullptr;
}

void MidiPinClient::Send(const std::vector<std::uint8_t>& bytes) {
    ZENTOR_KS_BUFFER* buffer = device_->ledger_.Add(bytes.size());
    // Filled before it is queued, since the driver may take it from queue_ at once.
    std::copy(bytes.begin(), bytes.end(), device_->ledger_.Data(buffer));
    device_->ledger_.Wrote(buffer);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(buffer);
    }
    // Made without the lock, because the driver may call back into Next during the kick, and Next
    // takes the same mutex. On a closed pin the buffer just stays queued.
    OnPin([](IZentorKsCallInterface* calls, ZENTOR_KS_MIDI_PIN* pin) { calls->KickMidiPin(pin); });
}

// A buffer is not queued again after it comes back, so Provide(3, 64) allows at most three
// messages before more buffers are needed.
void MidiPinClient::Provide(size_t count, size_t bytes) {
    for (size_t i = 0; i < count; ++i) {
        ZENTOR_KS_BUFFER* buffer = device_->ledger_.Add(bytes);
        std::lock_guard lock(mutex_);
        queue_.push_back(buffer);
    }
    Pump();
}

void MidiPinClient::Pump() {
    OnPin([](IZentorKsCallInterface* calls, ZENTOR_KS_MIDI_PIN* pin) { calls->PumpMidiPin(pin); });
}

// queue_ is not shortened: next_ is the number lent so far, and the entries from it on are
// waiting.
ZENTOR_KS_BUFFER* MidiPinClient::Next() {
    std::lock_guard lock(mutex_);
    if (next_ >= queue_.size())
        return nullptr;
    return queue_[next_++];
}

void MidiPinClient::Back(ZENTOR_KS_BUFFER* buffer, bool done) {
    device_->ledger_.Back(buffer, done);
    std::lock_guard lock(mutex_);
    if (!done)
        return; // an unfinished buffer stays with the stand-in
    if (input_) {
        // A finished buffer without bytes still adds an empty message, so Received has one entry
        // for each finished input buffer.
        const auto filled = device_->ledger_.Filled(buffer);
        received_.emplace_back(filled.begin(), filled.end());
    } else {
        ++sent_;
    }
}

std::vector<std::vector<std::uint8_t>> MidiPinClient::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

size_t MidiPinClient::Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

} // namespace peers::ks_audio
