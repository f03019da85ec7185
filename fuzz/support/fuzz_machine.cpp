/*
 * Builds an emulated machine with the driver installed and one USB interface plugged in behind a
 * packet tap, and keeps it usable from input to input. The constructor installs the driver and
 * then leaves the first plug-in to Recover, the same path that later brings back a lost interface.
 * Targets queue packet changes or a configuration block on the tap, and the bus side picks them up
 * under the tap's lock. Run starts a program and waits for its end, while the streaming program
 * runs beside it until Shutdown sets stopping_.
 */
#include "fuzz/support/fuzz_machine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/core/device_object_base.h"
#include "driver/core/driver_entry.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"
#include "fuzz/support/control_calls.h"
#include "include/zentor.h"
#include "peers/installer/installer.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/windows.h"

namespace fuzz {

namespace {

// Ends the process through abort, which skips atexit handlers, so no shutdown is tried on a
// machine that is only half built.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz machine: %s\n", what);
    std::abort();
}

} // namespace

void PacketTap::Queue(std::vector<PacketChange> changes) {
    std::lock_guard lock(mutex_);
    for (auto& change : changes)
        changes_.push_back(std::move(change));
}

void PacketTap::Clear() {
    std::lock_guard lock(mutex_);
    changes_.clear();
}

std::size_t PacketTap::Pending() {
    std::lock_guard lock(mutex_);
    return changes_.size();
}

platform::usb::IsoAnswer PacketTap::IsoIn(std::uint8_t endpoint, std::uint32_t frame,
                                          std::uint32_t microframe,
                                          std::span<std::uint8_t> packet) {
    // The interface answers first even when the change then turns the packet into an error, so its
    // own stream moves on as if the packet had been sent.
    platform::usb::IsoAnswer answer =
        ForwardingDeviceModel::IsoIn(endpoint, frame, microframe, packet);
    ++inPackets_;
    PacketChange change;
    {
        // The lock covers only taking the change off the queue; from then on it belongs to this
        // call and is applied without holding up Queue or Clear.
        std::lock_guard lock(mutex_);
        if (changes_.empty())
            return answer;
        change = std::move(changes_.front());
        changes_.pop_front();
    }
    if (change.error)
        return {platform::usb::Response::Error, 0};
    // Bytes that would land past the packet's buffer are dropped: with a buffer of 1024, four
    // bytes at offset 1022 write two.
    for (std::size_t i = 0; i < change.bytes.size() && change.at + i < packet.size(); ++i)
        packet[change.at + i] = change.bytes[i];
    // The length is set apart from the bytes and can be shorter or longer than what the interface
    // sent, but no longer than the buffer; -1 keeps the interface's own.
    if (change.length >= 0)
        answer.length = std::min(static_cast<std::size_t>(change.length), packet.size());
    return answer;
}

void PacketTap::SetConfiguration(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    configuration_ = std::move(bytes);
}

platform::usb::ControlAnswer PacketTap::Control(const platform::usb::SetupPacket& setup,
                                                std::span<std::uint8_t> data) {
    constexpr std::uint8_t kGetDescriptor = 6;
    constexpr std::uint8_t kConfiguration = 2;
    constexpr std::uint8_t kOtherSpeedConfiguration = 7;
    // The high byte of wValue is the descriptor type and the low byte its index, so 0x0200 asks
    // for configuration 0. The index is not looked at: the replacement block answers for each one.
    const std::uint8_t type = static_cast<std::uint8_t>(setup.wValue >> 8);
    if (setup.bmRequestType == 0x80 && setup.bRequest == kGetDescriptor &&
        (type == kConfiguration || type == kOtherSpeedConfiguration)) {
        std::lock_guard lock(mutex_);
        if (!configuration_.empty()) {
            // The smallest of the three bounds the copy, so a host that first asks for just the
            // 9-byte header gets the first 9 bytes of a longer block.
            const std::size_t n =
                std::min({configuration_.size(), data.size(), std::size_t{setup.wLength}});
            std::copy_n(configuration_.begin(), n, data.begin());
            return {platform::usb::Response::Ack, n, 0};
        }
    }
    return ForwardingDeviceModel::Control(setup, data);
}

// Options count only on the first call, which builds the machine; later calls get the same one
// whatever they pass. That is why the exit handler can call Get without any.
FuzzMachine& FuzzMachine::Get(const FuzzMachineOptions& options) {
    static FuzzMachine* machine = [&] {
        auto* made = new FuzzMachine(options);
        // At the end of the run every device goes and the driver unloads with its leak
        // checks; the object itself stays, as threads of the machine may still look at it.
        std::atexit([] { Get().Shutdown(); });
        return made;
    }();
    return *machine;
}

std::unique_ptr<FuzzMachine> FuzzMachine::Create(const FuzzMachineOptions& options) {
    return std::unique_ptr<FuzzMachine>(new FuzzMachine(options));
}

FuzzMachine::~FuzzMachine() {
    Shutdown();
}

FuzzMachine::FuzzMachine(const FuzzMachineOptions& options) {
    machine_ = machine::Machine::Create();
    // The sanitizers' leak checks stop every thread for a while, and a fuzzing machine is
    // often loaded: a livelock is time standing still for minutes here, not seconds.
    machine_->Scheduler().SetLivelockTimeout(std::chrono::minutes(2));
    machine_->RegisterDriverImage(kDriverImageName, DriverEntry);
    peers::installer::InstallOptions installation;
    installation.bootCounter = 0; // as on a machine that has booted the interface before
    installation.enableImageCrcCheck = options.imageCrcCheck;
    peers::installer::InstallResult installed = machine_->InstallDriver(installation);
    if (!NT_SUCCESS(installed.status))
        Fail("the driver could not be installed");
    images_ = std::move(installed.images);
    // The targets' programs, and the one that serves streaming beside them.
    for (const char16_t* path : {u"C:\\Fuzz\\fuzz.exe", u"C:\\Fuzz\\fuzzsvc.exe"}) {
        platform::win32::Image program;
        program.path = path;
        machine_->RegisterProgramImage(program);
    }

    peers::quintara::QuintaraConfig config;
    config.stage = options.stage;
    config.serial[7] = 1;
    interface_ = std::make_unique<machine::PluggedInterface>(config);
    // The tap forwards to the interface, so it is made after it and, being declared later in the
    // class, destroyed before it.
    tap_ = std::make_unique<PacketTap>(*interface_);
    // Only application firmware has to come up started; with another boot stage the machine is
    // kept even when the driver has not started the device.
    if (!Recover() && options.stage == peers::quintara::boot_stage::kApplication)
        Fail("the interface did not start");
}

// Runs once, whether called directly, by the destructor or at exit. The flag is raised before the
// wait because the streaming program leaves its loop only on seeing it, and the machine stays up
// until that program has ended.
void FuzzMachine::Shutdown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    stopping_ = true;
    if (service_)
        service_->WaitForExit();
    machine_->Shutdown();
}

unsigned FuzzMachine::Port() const {
    return machine_->Usb().PortOf(*tap_);
}

// Takes the device object attached directly above the bus's PDO and casts its owner unchecked, so
// this holds only while the driver's own object sits there. The result can go stale once the
// interface is unplugged.
UsbFunctionDevice* FuzzMachine::Function() {
    const unsigned port = Port();
    if (port == 0)
        return nullptr;
    PDEVICE_OBJECT pdo = machine_->Usb().Status(port).pdo;
    if (pdo == nullptr || pdo->AttachedDevice == nullptr)
        return nullptr;
    return static_cast<UsbFunctionDevice*>(DeviceObjectBase::OwnerOf(pdo->AttachedDevice));
}

// True also when there is nothing to wait for, with the interface off the bus or unplugged. A
// plugged one counts as unsettled until it has a PDO and its PnP state has moved past Added,
// whether to Started or to a failure.
bool FuzzMachine::Settled() {
    const unsigned port = Port();
    if (port == 0)
        return true;
    const auto status = machine_->Usb().Status(port);
    if (!status.plugged)
        return true;
    if (status.pdo == nullptr)
        return false;
    auto& pnp = machine_->Kernel().Pnp();
    const auto info = pnp.Find(pnp.InstancePathOf(status.pdo));
    return info && info->state != platform::kernel::DeviceState::Added;
}

bool FuzzMachine::Recover() {
    unsigned port = Port();
    if (port == 0 || !machine_->Usb().Status(port).plugged) {
        // Changes and faults left over from an earlier input would otherwise hit the fresh start.
        // An interface that is still plugged in keeps its queued changes, as this branch is
        // skipped.
        tap_->Clear();
        interface_->Device().ClearFaults();
        if (port != 0)
            machine_->Usb().Unplug(port);
        machine_->RunFor(10);
        interface_->SetPort(machine_->Usb().Plug(*tap_));
    }
    // The outcome of the wait is not used: if the limit is reached, the state read at the end
    // still decides the result.
    machine_->RunUntil([&] { return Settled(); }, 10000);
    machine_->Kernel().Pnp().WaitIdle();
    port = Port();
    if (port == 0)
        return false;
    auto& pnp = machine_->Kernel().Pnp();
    const auto info = pnp.Find(pnp.InstancePathOf(machine_->Usb().Status(port).pdo));
    return info && info->state == platform::kernel::DeviceState::Started;
}

std::u16string FuzzMachine::DeviceKeyPath() {
    const unsigned port = Port();
    if (port == 0)
        return {};
    return machine_->Kernel().Pnp().DeviceKeyPathOf(machine_->Usb().Status(port).pdo);
}

bool FuzzMachine::Replug() {
    // Once unplugged, the interface fails Recover's first test, so Recover takes its plug-in
    // branch and clears the tap and the faults too.
    if (const unsigned port = Port(); port != 0)
        machine_->Usb().Unplug(port);
    return Recover();
}

// The caller is blocked until the program ends, so a body may capture the caller's locals by
// reference.
DWORD FuzzMachine::Run(std::function<DWORD()> body) {
    std::shared_ptr<platform::win32::Process> process;
    const DWORD error = machine_->Win32().StartProcess(
        platform::win32::ProcessStart{u"fuzz.exe", {}, std::move(body)}, &process);
    if (error != 0 || !process)
        Fail("the program could not be started");
    process->WaitForExit();
    // A millisecond passes between programs: the machine's time must move while it runs,
    // or its scheduler takes the busy threads for a livelock.
    machine_->RunFor(1);
    return process->ExitCode();
}

// Asks through a short program of its own, which returns 1 for Running and 0 for another state or
// a control device that does not open. Without a loaded driver no program is started.
bool FuzzMachine::StreamingRuns() {
    KernelDriver* driver = KernelDriver::Get();
    if (driver == nullptr)
        return false;
    return Run([] {
               HANDLE h = OpenControl(true);
               if (h == INVALID_HANDLE_VALUE)
                   return DWORD{0};
               const ULONG state = StateOf(h);
               CloseHandle(h);
               return DWORD{state == ZENTOR_STREAMING_STATE_RUNNING};
           }) == 1;
}

DWORD FuzzMachine::ServeStreaming() {
    HANDLE server = INVALID_HANDLE_VALUE;
    OVERLAPPED run{};
    while (!stopping_) {
        if (server == INVALID_HANDLE_VALUE) {
            server = OpenControl(true);
            ULONG role = ZENTOR_CLIENT_SERVER;
            if (server != INVALID_HANDLE_VALUE)
                Call(server, ZENTOR_IOCTL_REGISTER_CLIENT, &role, sizeof role);
        }
        // A null event means no run has been issued yet; an unsignalled one means the last is
        // still outstanding. Until it completes, the OVERLAPPED is in use by the request and must
        // not be cleared or issued again.
        const bool runPending =
            run.hEvent != nullptr && WaitForSingleObject(run.hEvent, 0) == WAIT_TIMEOUT;
        if (server != INVALID_HANDLE_VALUE && !runPending &&
            StateOf(server) != ZENTOR_STREAMING_STATE_RUNNING) {
            // From wherever it is back to Running; the run pends until streaming runs.
            for (ULONG command : {ZENTOR_STREAMING_CMD_STOP, ZENTOR_STREAMING_CMD_UNPREPARE,
                                  ZENTOR_STREAMING_CMD_RESET, ZENTOR_STREAMING_CMD_PREPARE,
                                  ZENTOR_STREAMING_CMD_START})
                Command(server, command);
            // The finished run's event is closed before the record is zeroed, or each restart
            // would leak a handle.
            if (run.hEvent != nullptr)
                CloseHandle(run.hEvent);
            run = {};
            ZENTOR_STREAMING_COMMAND record{ZENTOR_STREAMING_CMD_RUN, 0};
            Issue(server, ZENTOR_IOCTL_STREAMING_COMMAND, &record, sizeof record, nullptr, 0, &run);
        }
        Sleep(20);
    }
    if (server != INVALID_HANDLE_VALUE)
        CloseHandle(server);
    if (run.hEvent != nullptr)
        CloseHandle(run.hEvent);
    return 0;
}

// The program is started once and kept, so a later call only waits for Running. It polls up to 100
// times, letting 100 ms of machine time pass after each miss, about 10 seconds in all, which also
// gives the program time to work.
bool FuzzMachine::StartStreaming() {
    if (!service_) {
        const DWORD error = machine_->Win32().StartProcess(
            platform::win32::ProcessStart{u"fuzzsvc.exe", {}, [this] { return ServeStreaming(); }},
            &service_);
        if (error != 0)
            Fail("the streaming program could not be started");
    }
    for (int i = 0; i < 100; ++i) {
        if (StreamingRuns())
            return true;
        machine_->RunFor(100);
    }
    return false;
}

} // namespace fuzz
