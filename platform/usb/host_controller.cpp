// The host controller's life, its ports and the hub thread: plugging, attaching and
// enumerating, detaching, and the bus timer's arming.
#include "platform/usb/host_controller.h"

#include <atomic>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/verifier.h"
#include "platform/usb/host_completions.h"
#include "platform/usb/hub_driver.h"

namespace platform::usb {
namespace {

std::atomic<HostController*> gCurrent{nullptr};

VOID TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<HostController*>(context)->OnTimer();
}

} // namespace

HostController::HostController(kernel::Kernel& kernel, HostOptions options)
    : kernel_(kernel), options_(options), clock_(kernel.Sched(), options.initialFrame) {
    HostController* expected = nullptr;
    if (!gCurrent.compare_exchange_strong(expected, this))
        kernel::VerifierStop("USB_HOST_ALREADY_ACTIVE",
                             "a second USB host controller was created on this machine");
    InitializeListHead(&cancelling_);
    for (unsigned i = 1; i <= options_.ports; ++i)
        ports_.push_back(std::make_unique<Port>(*this, i));
    const NTSTATUS status =
        kernel_.Io().CreateBuiltinDriver(kHostDriverName, HubDriverEntry, &driver_);
    if (!NT_SUCCESS(status))
        kernel::VerifierStop("USB_HOST_DRIVER", "the USB host driver did not load (0x%08X)",
                             static_cast<unsigned>(status));
    {
        kernel::DriverScope scope(driver_);
        KeInitializeTimer(&timer_);
        KeInitializeDpc(&dpc_, TimerDpc, this);
    }
    sched::InitializeEvent(&hubWake_, false, false);
    hubWake_.Header.Name = "usb hub wake";
    hub_ = std::make_unique<sched::Thread>(kernel_.Sched(), "usb hub", [this] { HubLoop(); });
    rootPath_ = CreateHostRootDevice(kernel_);
}

HostController::~HostController() {
    for (const auto& port : ports_)
        Unplug(port->Number());
    PDEVICE_OBJECT busPdo = nullptr;
    {
        std::lock_guard lock(mutex_);
        busPdo = busPdo_;
    }
    if (busPdo != nullptr) {
        // The machine did not shut the PnP manager down first: the bus is removed here.
        kernel_.Pnp().WaitIdle();
        kernel_.Pnp().Perform(rootPath_, kernel::PnpAction::Remove);
        kernel_.Pnp().WaitIdle();
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    WakeHub();
    hub_.reset();
    KeCancelTimer(&timer_);
    KeRemoveQueueDpc(&dpc_);
    KeFlushQueuedDpcs();
    DeleteDeviceObjects();
    gCurrent.store(nullptr);
}

HostController* HostController::Current() {
    return gCurrent.load(std::memory_order_acquire);
}

unsigned HostController::Plug(DeviceModel& model) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& port : ports_)
            if (port->model == &model)
                return 0;
        Port* free = nullptr;
        for (const auto& port : ports_)
            if (port->model == nullptr && port->device == nullptr) {
                free = port.get();
                break;
            }
        if (free == nullptr)
            return 0;
        free->model = &model;
        free->attachAt = clock_.Now();
        free->leave.store(Port::kStay);
    }
    WakeHub();
    return PortOf(model);
}

bool HostController::Unplug(unsigned number) {
    if (number == 0 || number > ports_.size())
        return false;
    Port& port = *ports_[number - 1];
    {
        Completions done(*this);
        std::lock_guard lock(mutex_);
        if (port.model == nullptr && port.device == nullptr)
            return false;
        if (port.device != nullptr)
            DetachLocked(port, done);
        port.model = nullptr;
        port.attachAt = kNever;
    }
    WakeHub();
    return true;
}

unsigned HostController::PortOf(const DeviceModel& model) const {
    std::lock_guard lock(mutex_);
    for (const auto& port : ports_)
        if (port->model == &model)
            return port->Number();
    return 0;
}

PortStatus HostController::Status(unsigned number) const {
    PortStatus status;
    if (number == 0 || number > ports_.size())
        return status;
    std::lock_guard lock(mutex_);
    const Port& port = *ports_[number - 1];
    status.plugged = port.model != nullptr;
    status.enumerations = port.enumerations;
    if (port.device != nullptr) {
        status.attached = true;
        status.pdo = port.device->pdo;
        status.deviceId = DeviceId(*port.device);
        status.instanceId = InstanceId(*port.device);
    }
    return status;
}

void HostController::WakeHub() {
    kernel_.Sched().SetEvent(&hubWake_);
}

void HostController::HubLoop() {
    kernel::DriverScope scope(driver_);
    while (true) {
        std::optional<LONGLONG> deadline;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            LONGLONG earliest = kNever;
            for (const auto& port : ports_)
                if (port->model != nullptr && port->device == nullptr && !busRemoved_)
                    earliest = std::min(earliest, port->attachAt);
            if (earliest != kNever)
                deadline = earliest;
        }
        kernel_.Sched().WaitOne(&hubWake_.Header, deadline, "usb hub: port changes");
        ServicePorts();
    }
}

void HostController::ServicePorts() {
    bool report = false;
    PDEVICE_OBJECT busPdo = nullptr;
    {
        Completions done(*this);
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        const LONGLONG now = clock_.Now();
        for (const auto& port : ports_) {
            if (port->device != nullptr && port->leave.load() != Port::kStay)
                DetachLocked(*port, done);
            if (port->model != nullptr && port->device == nullptr && port->attachAt <= now &&
                !busRemoved_)
                AttachLocked(*port);
        }
        report = relationsChanged_;
        relationsChanged_ = false;
        busPdo = busPdo_;
    }
    if (report) {
        sched::HoldPoint(kHubReportHold);
        ReportBusRelations(busPdo);
    }
}

void HostController::AttachLocked(Port& port) {
    auto device = std::make_unique<BusDevice>();
    device->host = this;
    device->port = &port;
    device->model = port.model;
    device->highSpeed = port.model->GetSpeed() == Speed::High;
    device->enumeration = ++port.enumerations;
    InitializeListHead(&device->control);
    port.attachAt = kNever;
    port.leave.store(Port::kStay);
    port.inReady.store(0);
    port.onBus.store(true);
    port.device = device.get();
    port.model->Attached(port);
    Enumerate(*device);
    device->pdo = CreateDeviceObject(driver_, *device);
    NoteLocked(*device, PortEvent::Kind::Arrived);
    devices_.push_back(std::move(device));
    relationsChanged_ = true;
}

const char* PortEventName(PortEvent::Kind kind) {
    switch (kind) {
    case PortEvent::Kind::Arrived:
        return "arrived";
    case PortEvent::Kind::Unplugged:
        return "unplugged";
    case PortEvent::Kind::Vanished:
        return "vanished";
    case PortEvent::Kind::ReEnumerating:
        return "re-enumerating";
    case PortEvent::Kind::BusRemoved:
        return "bus removed";
    }
    return "?";
}

std::vector<PortEvent> HostController::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void HostController::NoteLocked(const BusDevice& device, PortEvent::Kind kind) {
    events_.push_back(
        {clock_.Now(), device.port->Number(), kind, DeviceId(device), InstanceId(device)});
}

void HostController::DetachLocked(Port& port, Completions& done, PortEvent::Kind why) {
    BusDevice& device = *port.device;
    const int reason = port.leave.exchange(Port::kStay);
    NoteLocked(device, reason == Port::kReEnumerate ? PortEvent::Kind::ReEnumerating
                       : reason == Port::kVanish    ? PortEvent::Kind::Vanished
                                                    : why);
    device.gone = true;
    FailDeviceLocked(device, done, USBD_STATUS_DEVICE_GONE);
    port.device = nullptr;
    port.onBus.store(false);
    port.inReady.store(0);
    if (port.model != nullptr)
        port.model->Detached();
    if (reason == Port::kReEnumerate && port.model != nullptr) {
        port.attachAt =
            clock_.Now() + static_cast<LONGLONG>(port.leaveDelayMs.load()) * kTicksPerFrame;
    } else if (reason == Port::kVanish) {
        port.model = nullptr; // gone until it is plugged again
        port.attachAt = kNever;
    }
    relationsChanged_ = true;
    WakeHub();
}

bool HostController::OnBusLocked(BusDevice& device, Completions& done) {
    if (device.gone)
        return false;
    if (device.port->leave.load() != Port::kStay) {
        DetachLocked(*device.port, done);
        return false;
    }
    return true;
}

void HostController::FailQueueLocked(PLIST_ENTRY queue, Completions& done, USBD_STATUS status) {
    while (!IsListEmpty(queue)) {
        PIRP irp = IrpOfEntry(queue->Flink);
        done.Take(irp, status);
    }
}

void HostController::FailDeviceLocked(BusDevice& device, Completions& done, USBD_STATUS status) {
    FailQueueLocked(&device.control, done, status);
    device.controlActive = nullptr;
    device.controlStage = ControlStage::Waiting;
    device.controlDue = kNever;
    for (Interface& interface : device.interfaces)
        for (auto& pipe : interface.pipes) {
            FailQueueLocked(&pipe->queue, done, status);
            pipe->due = kNever;
            pipe->endFrame = std::numeric_limits<std::int64_t>::min();
        }
}

void HostController::AttachBusFdo(PDEVICE_OBJECT fdo, PDEVICE_OBJECT busPdo) {
    std::lock_guard lock(mutex_);
    busFdo_ = fdo;
    busPdo_ = busPdo;
}

void HostController::DetachBusFdo() {
    // The bus goes: its devices leave with it (the PnP manager removed their objects first).
    {
        Completions done(*this);
        std::lock_guard lock(mutex_);
        for (const auto& port : ports_)
            if (port->device != nullptr)
                DetachLocked(*port, done, PortEvent::Kind::BusRemoved);
        busFdo_ = nullptr;
        busPdo_ = nullptr;
        busRemoved_ = true;
    }
    DeleteDeviceObjects();
}

std::vector<PDEVICE_OBJECT> HostController::PresentDevices() {
    std::lock_guard lock(mutex_);
    std::vector<PDEVICE_OBJECT> present;
    for (const auto& port : ports_)
        if (port->device != nullptr && port->device->pdo != nullptr)
            present.push_back(port->device->pdo);
    for (const auto& device : devices_)
        if (device->gone)
            device->reportedGone = true;
    return present;
}

bool HostController::DeviceObjectRemoved(BusDevice& device) {
    Completions done(*this);
    std::lock_guard lock(mutex_);
    if (!device.gone) {
        // Removed while still on the bus: the object stays for a later start, unconfigured.
        FailDeviceLocked(device, done, USBD_STATUS_CANCELED);
        for (Interface& interface : device.interfaces)
            DropPipesLocked(interface.pipes, done, USBD_STATUS_CANCELED);
        device.interfaces.clear();
        device.configuration.clear();
        device.configurationHandle = nullptr;
        return false;
    }
    // Gone but not reported missing yet (removed after a start that failed because the device
    // left, say): the PnP manager removes it again once it learns, and the object goes then.
    if (!device.reportedGone)
        return false;
    device.pdo = nullptr;
    device.interfaces.clear();
    device.configuration.clear();
    return true;
}

void HostController::DeleteDeviceObjects() {
    std::vector<PDEVICE_OBJECT> objects;
    {
        std::lock_guard lock(mutex_);
        for (const auto& device : devices_)
            if (device->pdo != nullptr) {
                objects.push_back(device->pdo);
                device->pdo = nullptr;
            }
    }
    kernel::DriverScope scope(driver_);
    for (PDEVICE_OBJECT pdo : objects)
        IoDeleteDevice(pdo);
}

PVOID HostController::NewHandle() {
    return reinterpret_cast<PVOID>(nextHandle_++);
}

void HostController::Kick(LONGLONG due) {
    ArmAt(due);
}

void HostController::ArmAt(LONGLONG due) {
    // Mostly the timer is armed early enough already, or the running service arms it early
    // enough at its end: the answer of the check below, without the lock.
    if (due == kNever || due >= armedAt_.load(std::memory_order_acquire) ||
        due > settleAt_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(timerMutex_);
    ArmLocked(due);
}

void HostController::ArmLocked(LONGLONG due) {
    // Later than the moment the running service arms at its end: that arm would take this
    // one's place before the timer could expire (time stands still while the service runs).
    if (due >= armedAt_.load(std::memory_order_relaxed) ||
        due > settleAt_.load(std::memory_order_relaxed))
        return;
    armedAt_.store(due, std::memory_order_release);
    LARGE_INTEGER when;
    when.QuadPart = kernel_.Sched().SystemTimeEpoch() + due; // absolute
    KeSetTimer(&timer_, when, &dpc_);
}

void HostController::OnTimer() {
    {
        std::lock_guard lock(timerMutex_);
        armedAt_.store(kNever, std::memory_order_release);
    }
    LONGLONG next = kNever;
    {
        Completions done(*this);
        {
            std::lock_guard lock(mutex_);
            const LONGLONG now = clock_.Now();
            ServiceLocked(now, done);
            next = NextDueLocked(now);
        }
        // The completions below resubmit, each asking for a moment after `next`.
        std::lock_guard lock(timerMutex_);
        settleAt_.store(next, std::memory_order_release);
    }
    std::lock_guard lock(timerMutex_);
    settleAt_.store(kNever, std::memory_order_release);
    if (next != kNever)
        ArmLocked(next);
}

// Ports: what the device on the port may call at any time.

void Port::InterruptInReady(std::uint8_t endpointAddress) {
    if (!onBus.load())
        return;
    inReady.fetch_or(1u << (endpointAddress & 0x0F));
    host_.Kick(BusClock::NextMicroframe(host_.Clock().Now()));
}

void Port::ReEnumerate(std::uint32_t delayMs) {
    if (!onBus.load())
        return;
    leaveDelayMs.store(delayMs);
    int expected = kStay;
    leave.compare_exchange_strong(expected, kReEnumerate);
    host_.WakeHub();
}

void Port::Vanish() {
    if (!onBus.load())
        return;
    leave.store(kVanish);
    host_.WakeHub();
}

std::uint32_t Port::CurrentFrame() const {
    return host_.Now().frame;
}

std::uint32_t Port::CurrentMicroframe() const {
    return host_.Now().microframe;
}

} // namespace platform::usb
