// An ASIO host application as the tests and the demo use it: it loads a driver through COM,
// asks what a host asks (channels, latencies, rates, clock sources, buffer sizes), creates
// buffers for the channels it wants, plays a signal on each output and records each input at
// every buffer switch, and answers the driver's messages. A reset or buffer-size-change
// request is handled as hosts do: on the host's own thread, never inside the callback (stop,
// dispose, create, start), with the driver's preferred size after a buffer-size change and
// the host's own size after a reset (the preferred one when it is now below the smallest). ASIO
// callbacks carry no context, so a program has one host at a time.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/com/iasio.h"

namespace peers::asio_host {

// The 32-bit word the host writes at word `n` of an output channel (a PCM frame, or four
// bytes of DSD).
using Generator = std::function<LONG(ULONGLONG n)>;

// What the host tells the driver it supports.
struct HostSupport {
    bool timeInfo = true;
    bool resetRequest = true;
    bool bufferSizeChange = true;
    LONG engineVersion = 2; // 0: the selector is not supported
    // Time the host takes between disposing its buffers and creating them again when it
    // starts over (a host busy elsewhere).
    DWORD startOverPauseMs = 0;
};

struct Layout {
    std::vector<LONG> inputs;
    std::vector<LONG> outputs;
};

class AsioHost {
public:
    explicit AsioHost(HostSupport support = {});
    // Stops, disposes and releases the driver, and ends the host's thread.
    ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    // Creates the driver object (COM must be initialised on the calling thread).
    HRESULT Load(const CLSID& clsid);
    IASIO* Driver() const { return driver_; }
    void Release();

    // The signal of an output (before the buffers are created).
    void Play(LONG output, Generator generator);
    // Records up to `words` 32-bit words of an input.
    void Record(LONG input, size_t words);
    ASIOError CreateBuffers(const Layout& layout, LONG bufferSize);
    ASIOError Start();
    ASIOError Stop();
    ASIOError Dispose();

    // What the buffer switches and messages did.
    ULONG Switches() const { return switches_.load(); }
    // Switches delivered while Start() was still running (the driver's prefill).
    ULONG SwitchesInStart() const { return switchesInStart_.load(); }
    ULONG ResetsDone() const { return resets_.load(); }
    ULONG BufferSizeChangesDone() const { return sizeChanges_.load(); }
    LONG BufferSize() const { return bufferSize_.load(); }
    // Half indices and sample positions (from the time record) of the first switches.
    std::vector<std::pair<LONG, ULONGLONG>> SwitchLog() const;
    // The words recorded of an input.
    std::vector<LONG> Recorded(LONG input) const;
    // The selectors of the messages the driver sent, in order (kAsioSelectorSupported and
    // the question's selector as value*1000 + selector).
    std::vector<LONG> Messages() const;
    // While deferred, reset and buffer-size requests are answered and recorded but acted on
    // only when the deferral ends (a host busy elsewhere; tests that collect the messages of a
    // change without the host resetting the driver in between).
    void DeferRequests(bool defer);
    // Waits (on the machine's clock) until the condition holds; false after `ms`.
    static bool WaitFor(const std::function<bool()>& done, DWORD ms);

private:
    struct Channel {
        LONG index = 0;
        bool input = false;
        bool dsd = false;
        void* buffers[2] = {};
        ULONGLONG word = 0; // next word of the signal or the recording
        Generator generator;
        std::vector<LONG> recorded;
        size_t capacity = 0;
    };

    static void OnBufferSwitch(LONG index, ASIOBool directProcess);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* params, LONG index, ASIOBool directProcess);
    static LONG OnMessage(LONG selector, LONG value, void* message, double* opt);
    static void OnSampleRateChange(ASIOSampleRate rate);
    void Process(LONG index, ULONGLONG position);
    LONG Answer(LONG selector, LONG value);
    static DWORD ResetThread(LPVOID self);
    void HandleRequests();

    HostSupport support_;
    IASIO* driver_ = nullptr;
    ASIOCallbacks callbacks_{};
    Layout layout_;
    std::vector<Channel> channels_;
    std::vector<std::pair<LONG, Generator>> generators_;
    std::vector<std::pair<LONG, size_t>> recordings_;
    std::atomic<LONG> bufferSize_{0};
    std::atomic<ULONG> switches_{0};
    std::atomic<ULONG> switchesInStart_{0};
    std::atomic<bool> inStart_{false};
    std::atomic<ULONG> resets_{0};
    std::atomic<ULONG> sizeChanges_{0};
    mutable std::mutex lock_;
    std::vector<std::pair<LONG, ULONGLONG>> switchLog_;
    std::vector<LONG> messages_;
    // The host's own thread for the driver's requests.
    HANDLE requestEvent_ = nullptr;
    HANDLE quitEvent_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<bool> resetRequested_{false};
    std::atomic<bool> sizeChangeRequested_{false};
    std::atomic<bool> deferred_{false};
    // Serialises the host's own calls into the driver (its caller's thread and its request
    // thread); never taken in a callback.
    CRITICAL_SECTION calls_;
};

} // namespace peers::asio_host
