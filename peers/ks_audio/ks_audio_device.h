// One KS child device as the stand-in serves it: the binding, the callback object the driver
// calls, and the wave streams and MIDI pins opened through the call interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "peers/ks_audio/buffer_ledger.h"
#include "platform/kernel/wdm.h"
#include "zentor_ks.h"

namespace peers::ks_audio {

class KsAudioDevice;

// What the driver's buffer callbacks reach through a stream's or pin's context.
class BufferClient {
public:
    virtual ZENTOR_KS_BUFFER* Next() = 0;
    // The buffer is back from the driver (done or returned unfinished): the client hands it
    // to the ledger, as it came back or written anew in the same step.
    virtual void Back(ZENTOR_KS_BUFFER* buffer, bool done) = 0;

protected:
    ~BufferClient() = default;
};

// Writes the bytes of a render stream from byte `offset` of its signal on.
using SignalWriter =
    std::function<void(std::uint8_t* bytes, std::size_t count, std::uint64_t offset)>;

// A wave stream: render streams play `signal` through a small ring of buffers, capture
// streams keep what the driver filled.
class WaveStream final : public BufferClient {
public:
    // Attaches with the stream's format; `channelsUsed` of the endpoint's channels.
    bool Attach(ULONG channelsUsed);
    bool Attach(const ZENTOR_KS_STREAM_FORMAT& record, ULONG format);
    void Detach();
    void Close();

    bool Open() const { return stream_ != nullptr; }
    ULONG Format() const { return format_; }
    // Capture: the bytes of every buffer the driver filled, in order.
    std::vector<std::uint8_t> Recorded() const;
    // Capture: whether filled buffers are kept (on by default); off, only their bytes are
    // counted, so that a long recording costs nothing (measurements of the driver).
    void KeepRecording(bool keep);
    std::uint64_t RecordedBytes() const;
    // Render: bytes the driver played.
    std::uint64_t Played() const;
    ZENTOR_KS_STREAM* Handle() const { return stream_; }

private:
    friend class KsAudioDevice;
    WaveStream(KsAudioDevice* device, bool capture, ULONG format, ULONG endpointChannels);

    // Callbacks (driver spin lock held).
    ZENTOR_KS_BUFFER* Next() override;
    void Back(ZENTOR_KS_BUFFER* buffer, bool done) override;
    ULONGLONG Context() {
        return reinterpret_cast<std::uintptr_t>(static_cast<BufferClient*>(this));
    }
    // Fills a free render buffer with the signal's next bytes, or readies a capture buffer.
    void Ready(ZENTOR_KS_BUFFER* buffer);
    // The same with mutex_ held; `backDone` set for a buffer that has just come back from the
    // driver (done or not), which the ledger takes in the same step.
    void ReadyLocked(ZENTOR_KS_BUFFER* buffer, const bool* backDone);

    KsAudioDevice* device_;
    bool capture_;
    ULONG format_;
    ULONG endpointChannels_;
    ZENTOR_KS_STREAM* stream_ = nullptr;
    SignalWriter signal_;
    mutable std::mutex mutex_;
    std::vector<ZENTOR_KS_BUFFER*> ready_; // with the stand-in, to be lent in order
    size_t nextReady_ = 0;
    std::uint64_t signalOffset_ = 0;
    std::uint64_t played_ = 0;
    std::vector<std::uint8_t> recorded_;
    bool keepRecording_ = true;
    std::uint64_t recordedBytes_ = 0;
};

// A MIDI pin: output pins send what is queued, input pins keep the messages they receive
// (one per buffer).
class MidiPinClient final : public BufferClient {
public:
    void Run();
    void Reset();
    void Close();
    // Output: a buffer with these bytes, then the kick.
    void Send(const std::vector<std::uint8_t>& bytes);
    // Input: `count` empty buffers of `bytes` each, then the pump.
    void Provide(size_t count, size_t bytes);
    void Pump();
    // Input: the bytes of each buffer the driver filled.
    std::vector<std::vector<std::uint8_t>> Received() const;
    // Output: buffers played completely.
    size_t Sent() const;
    bool Open() const { return pin_ != nullptr; }

private:
    friend class KsAudioDevice;
    MidiPinClient(KsAudioDevice* device, bool input);

    ZENTOR_KS_BUFFER* Next() override;
    void Back(ZENTOR_KS_BUFFER* buffer, bool done) override;
    ULONGLONG Context() {
        return reinterpret_cast<std::uintptr_t>(static_cast<BufferClient*>(this));
    }
    // A call on the open pin through the device's call interface; false when not made.
    template <class Call>
    bool OnPin(Call call);

    KsAudioDevice* device_;
    bool input_;
    ZENTOR_KS_MIDI_PIN* pin_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<ZENTOR_KS_BUFFER*> queue_;
    size_t next_ = 0;
    std::vector<std::vector<std::uint8_t>> received_;
    size_t sent_ = 0;
};

class KsAudioDevice final : private IZentorKsCallback {
public:
    KsAudioDevice(PDEVICE_OBJECT device, PDEVICE_OBJECT lower);
    ~KsAudioDevice();

    // The interface query with the stand-in's callback object: its final status.
    NTSTATUS Bind();
    // The query as given (for tests of the driver's checks): its final status, the call
    // interface it answered with into `answer`.
    NTSTATUS Query(const GUID& type, USHORT version, USHORT size, bool withCallback,
                   IZentorKsCallInterface** answer);
    // Release through the call interface: the driver stops calling back.
    void Unbind();
    bool Bound() const { return calls_.load() != nullptr; }
    // The call interface (null while not bound), for calls the helpers below do not make.
    IZentorKsCallInterface* Calls() const { return calls_.load(); }

    ZENTOR_KS_ENDPOINT_LIST Endpoints();
    // The first endpoint of that type, or none (Handle 0).
    ZENTOR_KS_ENDPOINT FindEndpoint(ULONG type);

    // A wave stream at `rate` (null when the driver refuses): render streams play `signal`
    // in buffers of `bufferBytes`, capture streams record into them.
    std::shared_ptr<WaveStream> OpenRender(ULONGLONG endpoint, ULONG rate, ULONG format,
                                           SignalWriter signal, size_t bufferBytes = 1920,
                                           size_t buffers = 4);
    std::shared_ptr<WaveStream> OpenCapture(ULONGLONG endpoint, ULONG rate, ULONG format,
                                            size_t bufferBytes = 1920, size_t buffers = 4);
    std::shared_ptr<MidiPinClient> OpenMidi(ULONGLONG port);
    // Closes every stream and pin still open.
    void CloseAll();

    // Endpoint changes the driver told, in order.
    std::vector<ULONGLONG> EndpointChanges() const;
    BufferLedger& Ledger() { return ledger_; }
    // Calls the driver made while not allowed: after Release, or from a thread below
    // DISPATCH_LEVEL where the driver must hold its spin lock.
    std::vector<std::string> CallbackFaults() const;

    // The device goes (its REMOVE): what is open is closed, the interface released.
    void Remove();
    PDEVICE_OBJECT DeviceObject() const { return device_; }

private:
    friend class WaveStream;
    friend class MidiPinClient;

    std::shared_ptr<WaveStream> OpenWave(ULONGLONG endpoint, ULONG rate, ULONG format, bool capture,
                                         SignalWriter signal, size_t bufferBytes, size_t buffers);
    // A call into the driver is made only while the device is not going (a REMOVE waits
    // for the calls in progress).
    bool Enter();
    void Leave();
    // Runs `call` with the call interface between Enter and Leave; false when not bound or
    // going.
    template <class Call>
    bool WithCalls(Call call) {
        IZentorKsCallInterface* calls = Calls();
        if (calls == nullptr || !Enter())
            return false;
        call(calls);
        Leave();
        return true;
    }
    void CallbackFault(std::string text);
    // Checks a callback: bound, at DISPATCH_LEVEL.
    void CheckCallback(const char* what);

    // IZentorKsCallback.
    VOID Reserved0() override;
    ZENTOR_KS_BUFFER* NextBuffer(ULONGLONG context) override;
    VOID BufferDone(ULONGLONG context, ZENTOR_KS_BUFFER* buffer) override;
    VOID BufferReturned(ULONGLONG context, ZENTOR_KS_BUFFER* buffer) override;
    VOID Reserved4() override;
    VOID EndpointChanged(ULONGLONG endpointHandle) override;

    PDEVICE_OBJECT device_;
    PDEVICE_OBJECT lower_;
    std::atomic<IZentorKsCallInterface*> calls_{nullptr};
    std::atomic<bool> released_{false};
    IO_REMOVE_LOCK removeLock_;
    BufferLedger ledger_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<WaveStream>> streams_;
    std::vector<std::shared_ptr<MidiPinClient>> pins_;
    std::vector<ULONGLONG> endpointChanges_;
    std::vector<std::string> callbackFaults_;
};

} // namespace peers::ks_audio
