#include "machine/machine.h"

#include <cstdlib>
#include <cstring>

#include "machine/system_libraries.h"
#include "machine/wave_endpoints.h"
#include "platform/com/dxdiag_provider.h"
#include "platform/kernel/verifier.h"
#include "platform/win32/os_registry.h"

namespace machine {
namespace {

// What services get to stop at shutdown.
constexpr LONGLONG kServiceShutdownMs = 20000;

std::filesystem::path FreshFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quintara-machine-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        platform::kernel::VerifierStop("MACHINE_ROOT", "no temporary folder for the machine: %s",
                                       std::strerror(errno));
    return buffer.data();
}

} // namespace

std::unique_ptr<Machine> Machine::Create(MachineOptions options) {
    return std::unique_ptr<Machine>(new Machine(std::move(options)));
}

Machine::Machine(MachineOptions options) : options_(std::move(options)) {
    if (options_.root.empty()) {
        root_ = FreshFolder();
        ownsRoot_ = !options_.keepRoot;
    } else {
        root_ = options_.root;
        std::filesystem::create_directories(root_);
    }
    scheduler_ = std::make_unique<platform::sched::Scheduler>(options_.clock, "main");
    kernel_ = std::make_unique<platform::kernel::Kernel>(
        *scheduler_, platform::kernel::KernelOptions{options_.workerThreads, root_});
    win32_ = std::make_unique<platform::win32::Subsystem>(*kernel_);
    SetOsProfile({});
    RegisterSystemLibraries(win32_->Images());
    win32_->SetWaveDeviceSource(KsWaveDevices);
    deviceNotifications_ = std::make_unique<platform::win32::DeviceNotifications>(kernel_->Pnp());
    services_ = std::make_unique<platform::win32::ServiceManager>(*win32_);
    windows_ = std::make_unique<platform::gui::WindowManager>(*win32_);
    for (const DriverImage& image : ImageCatalog::Global().Drivers())
        kernel_->Io().RegisterDriverImage(image.fileName, image.entry);
    for (const platform::win32::Image& image : ImageCatalog::Global().Programs())
        win32_->Images().Register(image);
    usb_ = std::make_unique<platform::usb::HostController>(*kernel_, options_.usb);
}

Machine::~Machine() {
    Shutdown();
}

void Machine::Shutdown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    // Running services are told the machine shuts down and get a moment to stop; then the
    // programs go: closing their handles reaches the drivers.
    services_->Shutdown(kServiceShutdownMs);
    kernel_->Processes().TerminateAll();
    // Every device is removed; a driver whose last device went is unloaded and checked for
    // what it left behind.
    kernel_->Pnp().Shutdown();
    usb_.reset();
    kernel_->Registry().Save();
    // The subsystem joins the programs' threads; the managers they called go after it.
    win32_.reset();
    windows_.reset();
    services_.reset();
    deviceNotifications_.reset();
    kernel_.reset();
    scheduler_.reset();
    if (ownsRoot_) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

void Machine::RegisterDriverImage(std::u16string fileName, PDRIVER_INITIALIZE entry) {
    kernel_->Io().RegisterDriverImage(fileName, entry);
}

void Machine::SetOsProfile(const platform::win32::OsProfile& profile) {
    win32_->SetOs(profile);
    platform::win32::WriteOsRegistry(kernel_->Registry(), profile);
    platform::com::InstallDirectXDiagnostics(*win32_, kernel_->Registry(), profile);
}

void Machine::RegisterProgramImage(platform::win32::Image image) {
    win32_->Images().Register(std::move(image));
}

peers::installer::InstallResult
Machine::InstallDriver(const peers::installer::InstallOptions& options) {
    peers::installer::InstallResult result = peers::installer::Install(options);
    if (NT_SUCCESS(result.status)) {
        platform::kernel::DriverPackage package;
        package.hardwareIds = result.package.hardwareIds;
        package.service = result.package.serviceName;
        package.hardwareKey = result.package.deviceKeyDefaults;
        kernel_->Pnp().AddDriverPackage(std::move(package));
    }
    return result;
}

PluggedInterface* Machine::Plug(const PlugConfig& config) {
    auto device = std::make_unique<PluggedInterface>(config);
    PluggedInterface* raw = device.get();
    interfaces_.push_back(std::move(device));
    return Plug(*raw) ? raw : nullptr;
}

bool Machine::Plug(PluggedInterface& device) {
    if (usb_->PortOf(device) != 0)
        return false;
    const unsigned port = usb_->Plug(device);
    device.SetPort(port);
    return port != 0;
}

bool Machine::Unplug(PluggedInterface& device) {
    const unsigned port = usb_->PortOf(device);
    device.SetPort(0);
    return port != 0 && usb_->Unplug(port);
}

std::vector<PluggedInterface*> Machine::Interfaces() const {
    std::vector<PluggedInterface*> all;
    for (const auto& device : interfaces_)
        all.push_back(device.get());
    return all;
}

void Machine::RunFor(LONGLONG ms) {
    scheduler_->RunFor(ms);
}

bool Machine::RunUntil(const std::function<bool()>& done, LONGLONG timeoutMs) {
    return scheduler_->RunUntil(done, timeoutMs);
}

LONGLONG Machine::NowMs() const {
    return scheduler_->Now() / platform::sched::kTicksPerMillisecond;
}

DWORD Machine::StartProcess(std::u16string_view image, std::u16string_view arguments,
                            std::shared_ptr<platform::win32::Process>* process) {
    const platform::win32::Image* found = win32_->Images().Find(image);
    if (found == nullptr)
        return 2; // ERROR_FILE_NOT_FOUND
    std::u16string commandLine = u"\"" + found->path + u"\"";
    if (!arguments.empty())
        commandLine += u" " + std::u16string(arguments);
    platform::win32::ProcessStart start;
    start.image = found->path;
    start.commandLine = commandLine;
    std::shared_ptr<platform::win32::Process> started;
    const DWORD error = win32_->StartProcess(start, &started);
    if (process != nullptr)
        *process = started;
    return error;
}

std::vector<PnpEvent> Machine::PnpEvents() {
    std::vector<PnpEvent> events;
    for (const platform::usb::PortEvent& e : usb_->Events()) {
        PnpEvent event;
        event.timeMs = e.time / platform::sched::kTicksPerMillisecond;
        event.port = e.port;
        if (e.kind == platform::usb::PortEvent::Kind::Arrived) {
            event.kind = PnpEvent::Kind::Arrived;
            event.instancePath = e.deviceId + u"\\" + e.instanceId;
        } else {
            event.kind = PnpEvent::Kind::Left;
            event.instancePath = e.deviceId + u"\\" + e.instanceId;
            event.detail = platform::usb::PortEventName(e.kind);
        }
        events.push_back(std::move(event));
    }
    for (const platform::kernel::UnmatchedDevice& d : kernel_->Pnp().UnmatchedDevices()) {
        PnpEvent event;
        event.timeMs = NowMs();
        event.kind = PnpEvent::Kind::NoDriver;
        event.instancePath = d.instancePath;
        events.push_back(std::move(event));
    }
    return events;
}

std::u16string Machine::InstancePathOf(const PluggedInterface& device) {
    const unsigned port = usb_->PortOf(device);
    if (port == 0)
        return {};
    const auto status = usb_->Status(port);
    return status.pdo == nullptr ? std::u16string() : kernel_->Pnp().InstancePathOf(status.pdo);
}

} // namespace machine
