// One simulated Windows machine: the scheduler (virtual or real time), the kernel with its
// registry, files, event log and PnP manager, the USB host controller with emulated Quintara
// interfaces on its ports, the Win32 subsystem that runs programs as processes, with the
// service control manager, device notifications and the window manager. Tests,
// tools and the demo drive it from the thread that created it (the machine's main thread).
//
// The machine's root folder holds the system drive (\SystemRoot and the drive letters), the
// registry ("registry.reg", loaded at creation when present, saved at shutdown) and the
// event log. By default each machine gets a fresh temporary folder, removed with it; a
// restart is a new machine on the same root.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/image_catalog.h"
#include "machine/plugged_interface.h"
#include "peers/installer/installer.h"
#include "platform/gui/window_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/sched/scheduler.h"
#include "platform/usb/host_controller.h"
#include "platform/win32/device_notifications.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"

namespace machine {

struct MachineOptions {
    platform::sched::ClockMode clock = platform::sched::ClockMode::Virtual;
    // The root folder; empty: a fresh temporary folder, removed when the machine goes.
    std::filesystem::path root;
    bool keepRoot = false; // keep a temporary root (its path is Root())
    platform::usb::HostOptions usb;
    unsigned workerThreads = 3;
};

// The emulated interface's configuration when it is plugged in: boot stage, speed, identity,
// faults, signal sources and captures.
using PlugConfig = peers::quintara::QuintaraConfig;

// What happened to devices on the machine: the hub's arrivals and departures, and each
// device the PnP manager found no driver for.
struct PnpEvent {
    enum class Kind { Arrived, Left, NoDriver };
    LONGLONG timeMs = 0; // scheduler time (NoDriver: when it was read)
    Kind kind = Kind::Arrived;
    unsigned port = 0;
    std::u16string instancePath; // Arrived, NoDriver: the PnP manager's; Left: device id
    std::string detail;          // Left: why ("unplugged", "vanished", "re-enumerating")
};

class Machine {
public:
    // Builds a machine; the calling thread becomes its main thread.
    static std::unique_ptr<Machine> Create(MachineOptions options = {});
    // Shuts the machine down if that was not done.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Images this machine has besides the global catalog's.
    void RegisterDriverImage(std::u16string fileName, PDRIVER_INITIALIZE entry);
    void RegisterProgramImage(platform::win32::Image image);

    // Runs the installer (image files, service key, driver package) and gives the PnP manager
    // the package, so that interfaces plugged in afterwards find the driver.
    peers::installer::InstallResult
    InstallDriver(const peers::installer::InstallOptions& options = {});

    // Emulated interfaces. Plug returns the interface (owned by the machine, which keeps it
    // after Unplug so that it can be plugged again); null when every port is taken.
    PluggedInterface* Plug(const PlugConfig& config = {});
    bool Plug(PluggedInterface& device);
    bool Unplug(PluggedInterface& device);
    std::vector<PluggedInterface*> Interfaces() const;

    // The operating system the machine pretends to be (64-bit Windows 7 Professional with
    // Service Pack 1 until set): what the version and WOW64 queries answer, the system
    // library's exports and the registry values Windows keeps about itself.
    void SetOsProfile(const platform::win32::OsProfile& profile);

    // Time.
    void RunFor(LONGLONG ms);
    bool RunUntil(const std::function<bool()>& done, LONGLONG timeoutMs);
    LONGLONG NowMs() const;

    // Starts a registered program with the arguments after its name. 0 or a Win32 error.
    DWORD StartProcess(std::u16string_view image, std::u16string_view arguments = {},
                       std::shared_ptr<platform::win32::Process>* process = nullptr);

    // Removes every device (drivers unload with their leak check), saves the registry and
    // stops everything. Idempotent; the accessors below are not used after it.
    void Shutdown();

    platform::sched::Scheduler& Scheduler() { return *scheduler_; }
    platform::kernel::Kernel& Kernel() { return *kernel_; }
    platform::kernel::RegistryStore& Registry() { return kernel_->Registry(); }
    platform::kernel::EventLog& EventLog() { return kernel_->Events(); }
    platform::kernel::PnpManager& Pnp() { return kernel_->Pnp(); }
    platform::usb::HostController& Usb() { return *usb_; }
    platform::win32::Subsystem& Win32() { return *win32_; }
    platform::win32::ServiceManager& Services() { return *services_; }
    platform::gui::WindowManager& Windows() { return *windows_; }
    const std::filesystem::path& Root() const { return root_; }

    // Arrivals and departures on the bus, then the devices without a driver.
    std::vector<PnpEvent> PnpEvents();
    // The PnP manager's instance path of an interface on the bus (empty when it is not).
    std::u16string InstancePathOf(const PluggedInterface& device);

private:
    explicit Machine(MachineOptions options);

    MachineOptions options_;
    std::filesystem::path root_;
    bool ownsRoot_ = false;
    bool shutDown_ = false;
    std::unique_ptr<platform::sched::Scheduler> scheduler_;
    std::unique_ptr<platform::kernel::Kernel> kernel_;
    std::unique_ptr<platform::win32::Subsystem> win32_;
    std::unique_ptr<platform::win32::DeviceNotifications> deviceNotifications_;
    std::unique_ptr<platform::win32::ServiceManager> services_;
    std::unique_ptr<platform::gui::WindowManager> windows_;
    std::unique_ptr<platform::usb::HostController> usb_;
    std::vector<std::unique_ptr<PluggedInterface>> interfaces_;
};

} // namespace machine
