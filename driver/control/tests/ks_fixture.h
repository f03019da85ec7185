// The driver with the KS audio driver stand-in on its KS child, and a small service program
// that serves streaming as the device control service does: it loads the sound devices,
// prepares (which makes the KS child), starts and runs on 3003, stops on 3004 and answers rate
// requests. The KS tests share it.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "driver/control/tests/control_machine.h"
#include "peers/ks_audio/ks_audio.h"

namespace ks_test {

using peers::ks_audio::KsAudioDevice;

// Endpoint ids and port indexes of the sound-device configuration the service loads.
inline constexpr ULONG kCaptureEndpointId = 7; // I2S input 1, kind 0
inline constexpr ULONG kRenderEndpointId = 9;  // I2S output 0, kind 1
inline constexpr ULONG kMidiInPinLimit = 2;
inline constexpr ULONG kMidiOutPinLimit = 1;
ZENTOR_SOUND_DEVICE_CONFIG SoundDevices();

// What the service program does and saw.
struct ServiceScript {
    bool react = true; // false: a server that reads its notifications and does nothing
    // What it loads before its first prepare (ASIO channels only when there are any).
    ZENTOR_SOUND_DEVICE_CONFIG devices = SoundDevices();
    ZENTOR_ASIO_CHANNEL_CONFIG asioChannels{};
    // Set by a test: the service stops, unprepares and prepares again (and starts again when
    // it was running), as around a rate change, and then clears the flag.
    std::atomic<bool> restart{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::mutex mutex;
    struct Note {
        ULONG code;
        LONGLONG timeMs;
    };
    std::vector<Note> notes;     // notifications, with the tick they were read at
    std::vector<ULONG> requests; // request codes from queue A
    std::vector<std::vector<UCHAR>> volumeNotices;

    std::vector<Note> Notes() {
        std::lock_guard lock(mutex);
        return notes;
    }
    size_t Count(ULONG code) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const Note& note : notes)
            n += note.code == code;
        return n;
    }
};

class KsTest : public control_test::ControlTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs an interface (counter signals on I2S input 1 unless `configure` changes it), starts
    // the service program and waits until the stand-in is bound to the KS child.
    void PlugAndServe(const std::function<void(driver_test::QuintaraConfig&)>& configure = {});
    // Ends the service program (it stops and unprepares).
    void StopService();
    std::shared_ptr<KsAudioDevice> Ks() { return peers::ks_audio::BoundDevice(); }
    ZENTOR_KS_ENDPOINT Endpoint(ULONG type) { return Ks()->FindEndpoint(type); }
    UsbFunctionDevice& Function() { return *FunctionDevice(port_); }
    ULONG StreamingState();
    void RunFor(LONGLONG ms) { machine_->RunFor(ms); }
    // The ledger has no faults, no buffer is still lent and the driver never called back out
    // of turn.
    void ExpectLedgerClean();

    ServiceScript script_;
    // Set before SetUp: the driver is installed with the tests' lower filter below it, which
    // passes everything until a test arms it.
    bool lowerFilter_ = false;
    unsigned port_ = 0;
    std::shared_ptr<control_test::Process> service_;
};

} // namespace ks_test
