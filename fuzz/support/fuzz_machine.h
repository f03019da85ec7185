// The machine the driver's fuzz targets share: made once per fuzzing process, with the
// driver installed and one emulated interface running application firmware, started by the
// driver. The interface sits on the bus behind a tap through which a target changes the
// isochronous IN packets the interface sends. Inputs act on the machine one after the
// other; a target whose input may have taken the interface down puts it back with Recover.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "peers/installer/installer.h"
#include "platform/usb/forwarding_device_model.h"

class UsbFunctionDevice;

namespace fuzz {

// One change of an isochronous IN packet as the interface made it: bytes written over it
// from an offset, then its length set (when `length` is not -1) and its answer.
struct PacketChange {
    std::size_t at = 0;
    std::vector<std::uint8_t> bytes;
    long length = -1;
    bool error = false;
};

class PacketTap final : public platform::usb::ForwardingDeviceModel {
public:
    explicit PacketTap(platform::usb::DeviceModel& inner) : ForwardingDeviceModel(inner) {}

    // Changes for the next IN packets, one each, in order.
    void Queue(std::vector<PacketChange> changes);
    void Clear();
    std::size_t Pending();
    // IN packets answered so far.
    std::uint64_t InPackets() const { return inPackets_; }
    // The configuration descriptor block the interface answers with from now on, for both
    // speeds (empty: its own).
    void SetConfiguration(std::vector<std::uint8_t> bytes);

    platform::usb::ControlAnswer Control(const platform::usb::SetupPacket& setup,
                                         std::span<std::uint8_t> data) override;

    platform::usb::IsoAnswer IsoIn(std::uint8_t endpoint, std::uint32_t frame,
                                   std::uint32_t microframe,
                                   std::span<std::uint8_t> packet) override;

private:
    std::mutex mutex_;
    std::deque<PacketChange> changes_;
    std::vector<std::uint8_t> configuration_;
    std::atomic<std::uint64_t> inPackets_{0};
};

struct FuzzMachineOptions {
    // The installation's "EnableImageCrcCheck": off, image files of any content are read.
    bool imageCrcCheck = true;
    // The boot stage the interface is in at every power-on.
    std::uint8_t stage = peers::quintara::boot_stage::kApplication;
};

class FuzzMachine {
public:
    // The machine of a fuzz target; built on the first call with its options (stops the
    // program when it cannot be built), shut down at exit.
    static FuzzMachine& Get(const FuzzMachineOptions& options = {});
    // A machine of its own (the storm's rounds); shut down when it goes.
    static std::unique_ptr<FuzzMachine> Create(const FuzzMachineOptions& options = {});
    ~FuzzMachine();
    FuzzMachine(const FuzzMachine&) = delete;
    FuzzMachine& operator=(const FuzzMachine&) = delete;

    machine::Machine& M() { return *machine_; }
    machine::PluggedInterface& Interface() { return *interface_; }
    PacketTap& Tap() { return *tap_; }
    // The driver's object for the interface, or null when it has none now.
    UsbFunctionDevice* Function();
    // Plugs the interface back in when it is out, and waits until the PnP manager has
    // settled it; true when the driver has it started.
    bool Recover();
    // Unplugs the interface and plugs it in again (a power-on); as Recover.
    bool Replug();
    // The interface's device key below HKEY_LOCAL_MACHINE (its instance's "Device
    // Parameters"), where the installation's data sits; empty while it has no device.
    std::u16string DeviceKeyPath();
    // The image files the installation wrote (boot loader, application, bitstream).
    const std::vector<peers::installer::InstalledImage>& Images() const { return images_; }
    // Runs `body` as a program of the machine (its process's main thread) to its end.
    DWORD Run(std::function<DWORD()> body);
    // Starts a program that acts as the service for streaming: it prepares, starts and runs
    // streaming and brings it back to Running whenever it finds it otherwise, until the
    // machine shuts down. True once streaming runs.
    bool StartStreaming();
    bool StreamingRuns();
    // Removes every device (the driver unloads with its leak checks) and stops the machine.
    void Shutdown();

private:
    explicit FuzzMachine(const FuzzMachineOptions& options);
    bool Settled();
    unsigned Port() const;
    // The streaming program's body.
    DWORD ServeStreaming();

    std::unique_ptr<machine::Machine> machine_;
    std::unique_ptr<machine::PluggedInterface> interface_;
    std::unique_ptr<PacketTap> tap_;
    std::vector<peers::installer::InstalledImage> images_;
    std::shared_ptr<platform::win32::Process> service_;
    std::atomic<bool> stopping_{false};
    bool shutDown_ = false;
};

} // namespace fuzz
