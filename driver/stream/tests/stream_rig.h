// A machine with an emulated interface on the bus and no function driver: the tests and the
// benchmark aim the driver's isochronous streams, the engine and the stream clock at its
// physical device object directly, with a small host in place of the driver-wide object and
// a test port type that carries a counting signal.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "driver/stream/hw_port.h"
#include "driver/stream/stream_clock.h"
#include "machine/machine.h"
#include "platform/usb/forwarding_device_model.h"

namespace stream_test {

using peers::quintara::QuintaraConfig;
using peers::quintara::QuintaraDevice;

// The interface on the bus, with switches that make its isochronous packets fail.
class LineTap : public platform::usb::ForwardingDeviceModel {
public:
    explicit LineTap(QuintaraDevice& device) : ForwardingDeviceModel(device) {}

    // Everything but the isochronous packets goes to the interface as it is.
    platform::usb::IsoAnswer IsoIn(std::uint8_t ep, std::uint32_t frame, std::uint32_t micro,
                                   std::span<std::uint8_t> packet) override;
    platform::usb::IsoAnswer IsoOut(std::uint8_t ep, std::uint32_t frame, std::uint32_t micro,
                                    std::span<const std::uint8_t> packet) override;

    // Packets answered with a transmission error from now on (-1: every one).
    std::atomic<int> inErrors{0};
    std::atomic<int> outErrors{0};
    // The next IN packet, and the one `gap` packets after it, arrive empty: nothing is
    // written into their slots.
    void BlankTwo(unsigned gap) {
        blankFirst_ = inPackets_ + 1;
        blankSecond_ = inPackets_ + 1 + gap;
    }
    // Counts the IN packets with counter `from` answered right before one with counter `to`,
    // and keeps the length of the last such `from` packet.
    void WatchCounters(std::uint8_t from, std::uint8_t to) {
        watchFrom_ = from;
        watchTo_ = to;
        watchedPairs = 0;
    }
    std::atomic<unsigned> watchedPairs{0};
    std::atomic<std::size_t> watchedLength{0};
    // The next `packets` IN packets that carry more than `keepBytes` are cut to that length
    // (the bytes behind it are blanked).
    void ShortenIn(int packets, std::size_t keepBytes) {
        shortKeep_ = keepBytes;
        shortIn_ = packets;
    }

private:
    static bool Take(std::atomic<int>& counter);
    std::atomic<std::uint64_t> inPackets_{0};
    std::atomic<std::uint64_t> blankFirst_{0};
    std::atomic<std::uint64_t> blankSecond_{0};
    std::atomic<int> watchFrom_{-1};
    std::atomic<int> watchTo_{-1};
    std::atomic<int> shortIn_{0};
    std::atomic<std::size_t> shortKeep_{0};
    // The header counter and length of the last IN packet answered (-1: none).
    int lastCounter_ = -1;
    std::size_t lastLength_ = 0;
};

// An I2S-like port: capture decodes the pair and passes it on (and counts), playback sends
// a rising count in both halves.
class CountingPort : public HwPort {
public:
    CountingPort(ULONG index, ULONG offset, bool input)
        : HwPort(nullptr, kPortTypeI2s, index, offset, input, true, false) {}
    void Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets,
                 const KernelForms& forms) override;
    void Playback(ULONG* data, ULONG blocks, ULONG blockQuadlets) override;

    ULONGLONG frames = 0;
    ULONG nextSample = 1;
    // Capture: the left samples of a rising count that did not rise (stale or repeated data).
    ULONG lastLeft = 0;
    ULONGLONG notRising = 0;
    // Capture: the left samples that rose by more than one (frames skipped).
    ULONGLONG skipped = 0;
    // Capture: the calls whose DSP could run the AVX2 kernels, and the others.
    ULONGLONG avx2Captures = 0;
    ULONGLONG baselineCaptures = 0;
};

class StreamRig;

struct StreamSetup {
    ULONG rate = 48000;
    ULONG i2sIn = 2;
    ULONG i2sOut = 2;
    ULONG spdifIn = 0;
    ULONG spdifOut = 0;
    ULONG packetsPerTransfer = 8;
    int ppm = 0;
    // A rising count on the first input's left half, and a capture of the first output.
    bool signals = true;
    // How many of the output ports are linked to the OUT stream (the rest write nothing).
    ULONG linkedOut = ~0u;
    // In place of the counting ports: the interface's signals set up in its configuration,
    // and the streams' ports made and linked (with the rate's frames per microframe) by the
    // test.
    std::function<void(QuintaraConfig&)> configure;
    std::function<bool(StreamRig&, ULONG framesPerMicroframe)> linkPorts;
};

// The machine, the interface and the streams (shared by the tests and the benchmark).
class StreamRig : public StreamHost {
public:
    // False (with what failed in *failure) when the machine or the interface could not be
    // set up.
    bool Open(const char** failure);
    void Close();

    // StreamHost.
    KIRQL LockSpin() override;
    void UnlockSpin(KIRQL irql) override;
    void LockMutex() override;
    void UnlockMutex() override;
    ZENTOR_STREAM_ERROR_COUNTERS& StreamErrorsLocked() override { return errors_; }
    PDEVICE_OBJECT WorkDevice() override { return workDevice_; }
    NTSTATUS SetRunBits() override;
    void CompleteRun(NTSTATUS status) override;

    // Plugs the interface, selects the rate's alternate setting, programs its ports and sets
    // the streams up with counting ports.
    bool Plug(const StreamSetup& setup, const char** failure);
    // Starts the clock; RunUntil it reports. The status of the run (STATUS_PENDING when none).
    NTSTATUS StartAndWait(LONGLONG timeoutMs = 6000);
    // Stops the clock and waits for the streams to be idle.
    void StopStreams();
    ZENTOR_STREAM_ERROR_COUNTERS Errors();
    peers::quintara::AudioStats DeviceStats();
    // The places where the first output's captured left count does not rise by one (after
    // the first sample that is not silence).
    ULONG OutputBreaks();

    void RunFor(LONGLONG ms) { machine_->RunFor(ms); }
    bool RunUntil(const std::function<bool()>& done, LONGLONG ms = 5000) {
        return machine_->RunUntil(done, ms);
    }
    LONGLONG NowMs() const { return machine_->NowMs(); }
    platform::kernel::Kernel& K() { return machine_->Kernel(); }
    ULONGLONG DispatchAllocations() { return K().Pool().AllocationsAtDispatchLevel(); }
    // The frame number the IN stream reads is `frames` old for its next `reads` reads, as if
    // that much time passed between the read and the host's check of the start frame.
    void StaleFrameReads(ULONG frames, int reads) {
        staleFrames_ = frames;
        staleReads_ = reads;
    }
    // The IN stream's frame-number reads fail with `status` (STATUS_SUCCESS: they work).
    void FailFrameReads(NTSTATUS status) { frameReadStatus_ = status; }

    std::unique_ptr<machine::Machine> machine_;
    std::unique_ptr<QuintaraDevice> device_;
    std::unique_ptr<LineTap> tap_;
    std::shared_ptr<peers::quintara::MemoryCapture> output_;
    unsigned port_ = 0;
    StreamSetup setup_;
    UsbDevice usb_;
    UsbConfiguration configuration_;
    USB_BUS_INTERFACE_USBDI_V3 bus_{};
    // The IN stream's view of the bus interface: its frame number can be stale.
    USB_BUS_INTERFACE_USBDI_V3 inBus_{};
    std::atomic<ULONG> staleFrames_{0};
    std::atomic<int> staleReads_{0};
    std::atomic<NTSTATUS> frameReadStatus_{STATUS_SUCCESS};
    bool busHeld_ = false;
    std::unique_ptr<IsoInStream> in_;
    std::unique_ptr<IsoOutStream> out_;
    std::unique_ptr<StreamClock> clock_;
    std::vector<std::unique_ptr<CountingPort>> inPorts_;
    std::vector<std::unique_ptr<CountingPort>> outPorts_;

    KSPIN_LOCK spin_;
    KMUTEX mutex_;
    ZENTOR_STREAM_ERROR_COUNTERS errors_ = {};
    PDRIVER_OBJECT workDriver_ = nullptr;
    PDEVICE_OBJECT workDevice_ = nullptr;
    NTSTATUS setRunBitsStatus_ = STATUS_SUCCESS;
    std::atomic<NTSTATUS> runStatus_{STATUS_PENDING};
    std::atomic<LONGLONG> runAtMs_{0};
    LONGLONG startMs_ = 0;
};

} // namespace stream_test
