#include "platform/kernel/io_manager.h"

#include <algorithm>
#include <cstring>

#include "platform/base/wide_path.h"
#include "platform/kernel/driver_scope.h"
#include "platform/kernel/event.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/irp_tracker.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry_zw.h"
#include "platform/kernel/rtl_handles.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

namespace platform::kernel {
namespace {

constexpr std::size_t kNameChars = 128;
constexpr ULONG kServiceKernelDriver = 1;
constexpr ULONG kServiceDisabled = 4;
constexpr LONGLONG kThreadIoPollMs = 10;
constexpr LONGLONG kThreadIoLimitMs = 5 * 60 * 1000;

// A driver object's body: the object, its extension and the storage of its names.
struct DriverBlock {
    DRIVER_OBJECT object;
    DRIVER_EXTENSION extension;
    WCHAR name[kNameChars];
    WCHAR service[kNameChars];
};

UNICODE_STRING gHardwareDatabase =
    RTL_CONSTANT_STRING(u"\\Registry\\Machine\\Hardware\\Description\\System");

void SetString(UNICODE_STRING* target, WCHAR* storage, std::u16string_view text) {
    const std::size_t n = std::min(text.size(), kNameChars - 1);
    std::copy_n(text.data(), n, storage);
    storage[n] = 0;
    target->Buffer = storage;
    target->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    target->MaximumLength = static_cast<USHORT>(kNameChars * sizeof(WCHAR));
}

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

std::string Narrow(const UNICODE_STRING& text) {
    return base::ToUtf8(std::u16string_view(text.Buffer, text.Length / sizeof(WCHAR)));
}

// The service part of a driver's name ("\Driver\name" -> "name").
std::u16string ServiceOf(PDRIVER_OBJECT driver) {
    const std::u16string_view name(driver->DriverName.Buffer,
                                   driver->DriverName.Length / sizeof(WCHAR));
    const std::size_t slash = name.rfind(u'\\');
    return std::u16string(slash == std::u16string_view::npos ? name : name.substr(slash + 1));
}

void CheckNothingLeft(PDRIVER_OBJECT driver, const char* when) {
    const std::string name = Narrow(driver->DriverName);
    if (driver->DeviceObject != nullptr)
        VerifierStop("DRIVER_UNLOADED_WITH_DEVICES",
                     "%s of %s with device object %p still present (IoDeleteDevice missing)", when,
                     name.c_str(), static_cast<void*>(driver->DeviceObject));
    const std::string pool = Kernel::Current().Pool().LeakReportOf(driver);
    if (!pool.empty())
        VerifierStop("POOL_LEAK", "pool still allocated at %s of %s:\n%s", when, name.c_str(),
                     pool.c_str());
    if (const std::size_t irps = Irps().CountOwnedBy(driver))
        VerifierStop("IRP_LEAK", "%zu IRP(s) allocated by %s still exist at its %s", irps,
                     name.c_str(), when);
    if (const std::size_t mdls = MdlsOwnedBy(driver))
        VerifierStop("MDL_LEAK", "%zu MDL(s) allocated by %s still exist at its %s", mdls,
                     name.c_str(), when);
}

void CheckReturnState(const char* routine, PDRIVER_OBJECT driver) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || SpinLocksHeld() != 0)
        VerifierStop("IRQL_CHANGED_BY_DRIVER",
                     "%s of %s returned at IRQL %u holding %d spin lock(s)", routine,
                     Narrow(driver->DriverName).c_str(), KeGetCurrentIrql(), SpinLocksHeld());
}

NTSTATUS QueryService(std::u16string_view service, std::u16string* image, ULONG* type,
                      ULONG* start) {
    RegistryStore& store = CurrentRegistry();
    std::u16string path = kServicesKey;
    path += u'\\';
    path += service;
    RegistryValue value;
    NTSTATUS status = store.QueryValue(RegistryRoot::LocalMachine, path, u"ImagePath", &value);
    if (!NT_SUCCESS(status))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if ((value.type != REG_SZ && value.type != REG_EXPAND_SZ) || value.data.size() < 2)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::u16string text(value.data.size() / 2, u'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * 2);
    text.resize(base::WideLengthBounded(text.data(), text.size()));
    const base::PathParts parts = base::SplitPath(text);
    *image = std::u16string(parts.name) + std::u16string(parts.extension);
    *type = 0;
    *start = 3;
    if (NT_SUCCESS(store.QueryValue(RegistryRoot::LocalMachine, path, u"Type", &value)) &&
        value.type == REG_DWORD && value.data.size() >= 4)
        std::memcpy(type, value.data.data(), 4);
    if (NT_SUCCESS(store.QueryValue(RegistryRoot::LocalMachine, path, u"Start", &value)) &&
        value.type == REG_DWORD && value.data.size() >= 4)
        std::memcpy(start, value.data.data(), 4);
    return STATUS_SUCCESS;
}

void DeleteDriver(PVOID) {}

} // namespace

OBJECT_TYPE DriverObjectType = {
    "Driver",
    STANDARD_RIGHTS_REQUIRED | 1,
    {0, 0, 0, STANDARD_RIGHTS_REQUIRED | 1},
    nullptr,
    DeleteDriver,
    nullptr,
};

IoManager::~IoManager() = default;

void IoManager::RegisterDriverImage(std::u16string_view fileName, PDRIVER_INITIALIZE entry) {
    std::lock_guard lock(mutex_);
    if (entry == nullptr)
        images_.erase(std::u16string(fileName));
    else
        images_[std::u16string(fileName)] = entry;
}

void IoManager::SetDeviceUseQuery(std::function<bool(PDRIVER_OBJECT)> inUse) {
    std::lock_guard lock(mutex_);
    inUse_ = std::move(inUse);
}

NTSTATUS IoManager::LoadDriver(std::u16string_view serviceName, PDRIVER_OBJECT* driver) {
    RequirePassiveLevel("LoadDriver");
    std::u16string image;
    ULONG type = 0, start = 0;
    NTSTATUS status = QueryService(serviceName, &image, &type, &start);
    if (!NT_SUCCESS(status))
        return status;
    if (type != kServiceKernelDriver)
        return STATUS_INVALID_IMAGE_FORMAT;
    if (start == kServiceDisabled)
        return STATUS_DRIVER_UNABLE_TO_LOAD;
    PDRIVER_INITIALIZE entry;
    {
        std::lock_guard lock(mutex_);
        const auto found = images_.find(image);
        if (found == images_.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        entry = found->second;
    }
    return Load(serviceName, entry, false, driver);
}

NTSTATUS IoManager::CreateBuiltinDriver(std::u16string_view name, PDRIVER_INITIALIZE entry,
                                        PDRIVER_OBJECT* driver) {
    RequirePassiveLevel("CreateBuiltinDriver");
    return Load(name, entry, true, driver);
}

NTSTATUS IoManager::Load(std::u16string_view name, PDRIVER_INITIALIZE entry, bool builtin,
                         PDRIVER_OBJECT* out) {
    {
        std::lock_guard lock(mutex_);
        if (drivers_.count(std::u16string(name)) != 0)
            return STATUS_IMAGE_ALREADY_LOADED;
    }
    auto* block =
        static_cast<DriverBlock*>(Objects().Create(&DriverObjectType, sizeof(DriverBlock)));
    PDRIVER_OBJECT driver = &block->object;
    driver->Type = 4; // IO_TYPE_DRIVER
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = &block->extension;
    block->extension.DriverObject = driver;
    SetString(&driver->DriverName, block->name, u"\\Driver\\" + std::u16string(name));
    SetString(&block->extension.ServiceKeyName, block->service, name);
    driver->HardwareDatabase = &gHardwareDatabase;
    driver->DriverInit = entry;
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction)
        dispatch = InvalidDeviceRequest;
    ObjectHeader* header = Objects().Find(driver);
    const std::u16string objectName(driver->DriverName.Buffer,
                                    driver->DriverName.Length / sizeof(WCHAR));
    if (ObjectNamespace* names = CurrentNamespace())
        names->Insert(objectName, header, true);

    std::u16string path;
    if (!builtin)
        path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + std::u16string(name);
    UNICODE_STRING registryPath{static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                                static_cast<USHORT>(path.size() * sizeof(WCHAR)), path.data()};
    {
        std::lock_guard lock(mutex_);
        drivers_[std::u16string(name)] = driver;
        order_.push_back(driver);
        if (builtin)
            builtin_.push_back(driver);
    }
    NTSTATUS status;
    {
        DriverScope scope(driver);
        status = entry(driver, &registryPath);
    }
    CheckReturnState("DriverEntry", driver);
    if (!NT_SUCCESS(status)) {
        CheckNothingLeft(driver, "failed DriverEntry");
        {
            std::lock_guard lock(mutex_);
            drivers_.erase(std::u16string(name));
            order_.erase(std::find(order_.begin(), order_.end(), driver));
            builtin_.erase(std::remove(builtin_.begin(), builtin_.end(), driver), builtin_.end());
        }
        if (ObjectNamespace* names = CurrentNamespace())
            names->Remove(header);
        Objects().Dereference(header);
        return status;
    }
    if (out != nullptr)
        *out = driver;
    return STATUS_SUCCESS;
}

PDRIVER_OBJECT IoManager::FindDriver(std::u16string_view serviceName) const {
    std::lock_guard lock(mutex_);
    const auto found = drivers_.find(std::u16string(serviceName));
    return found == drivers_.end() ? nullptr : found->second;
}

std::vector<PDRIVER_OBJECT> IoManager::LoadedDrivers() const {
    std::lock_guard lock(mutex_);
    return order_;
}

bool IoManager::IsBuiltin(PDRIVER_OBJECT driver) const {
    std::lock_guard lock(mutex_);
    return std::find(builtin_.begin(), builtin_.end(), driver) != builtin_.end();
}

NTSTATUS IoManager::UnloadDriver(std::u16string_view serviceName) {
    PDRIVER_OBJECT driver = FindDriver(serviceName);
    return driver == nullptr ? STATUS_OBJECT_NAME_NOT_FOUND : UnloadDriver(driver);
}

NTSTATUS IoManager::UnloadDriver(PDRIVER_OBJECT driver) {
    RequirePassiveLevel("UnloadDriver");
    std::function<bool(PDRIVER_OBJECT)> inUse;
    {
        std::lock_guard lock(mutex_);
        if (std::find(order_.begin(), order_.end(), driver) == order_.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        inUse = inUse_;
    }
    if (driver->DriverUnload == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (inUse && inUse(driver))
        return STATUS_DEVICE_BUSY;
    {
        std::lock_guard lock(mutex_);
        if (Busy(driver)) {
            if (std::find(unloadPending_.begin(), unloadPending_.end(), driver) ==
                unloadPending_.end())
                unloadPending_.push_back(driver);
            for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice)
                d->DeviceObjectExtension->ExtensionFlags |= DOE_UNLOAD_PENDING;
            return STATUS_SUCCESS; // completes when the last handle or reference goes
        }
    }
    return CompleteUnload(driver);
}

bool IoManager::Busy(PDRIVER_OBJECT driver) const {
    LONG listed = 0;
    for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice) {
        ++listed;
        if (ReadAcquire(&d->ReferenceCount) != 0)
            return true;
    }
    const auto live = liveDevices_.find(driver);
    return live != liveDevices_.end() && live->second > listed;
}

NTSTATUS IoManager::CompleteUnload(PDRIVER_OBJECT driver) {
    {
        DriverScope scope(driver);
        driver->DriverUnload(driver);
    }
    CheckReturnState("DriverUnload", driver);
    CheckNothingLeft(driver, "unload");
    {
        std::lock_guard lock(mutex_);
        drivers_.erase(ServiceOf(driver));
        order_.erase(std::find(order_.begin(), order_.end(), driver));
        builtin_.erase(std::remove(builtin_.begin(), builtin_.end(), driver), builtin_.end());
        unloadPending_.erase(std::remove(unloadPending_.begin(), unloadPending_.end(), driver),
                             unloadPending_.end());
        unloadWhenEmpty_.erase(
            std::remove(unloadWhenEmpty_.begin(), unloadWhenEmpty_.end(), driver),
            unloadWhenEmpty_.end());
    }
    ObjectHeader* header = ObjectOf(driver, "UnloadDriver");
    if (ObjectNamespace* names = CurrentNamespace())
        names->Remove(header);
    Objects().Dereference(header);
    return STATUS_SUCCESS;
}

bool IoManager::UnloadPending(PDRIVER_OBJECT driver) const {
    std::lock_guard lock(mutex_);
    return std::find(unloadPending_.begin(), unloadPending_.end(), driver) != unloadPending_.end();
}

void IoManager::DeviceCreated(PDRIVER_OBJECT driver) {
    std::lock_guard lock(mutex_);
    ++liveDevices_[driver];
}

void IoManager::UnloadWhenDevicesGone(PDRIVER_OBJECT driver) {
    std::lock_guard lock(mutex_);
    if (std::find(unloadWhenEmpty_.begin(), unloadWhenEmpty_.end(), driver) ==
        unloadWhenEmpty_.end())
        unloadWhenEmpty_.push_back(driver);
}

void IoManager::DeviceFreed(PDRIVER_OBJECT driver) {
    bool lastDeviceGone = false;
    {
        std::lock_guard lock(mutex_);
        if (--liveDevices_[driver] == 0)
            liveDevices_.erase(driver);
        const auto waiting = std::find(unloadWhenEmpty_.begin(), unloadWhenEmpty_.end(), driver);
        if (waiting != unloadWhenEmpty_.end() && driver->DeviceObject == nullptr &&
            liveDevices_.find(driver) == liveDevices_.end()) {
            unloadWhenEmpty_.erase(waiting);
            lastDeviceGone = true;
        }
    }
    if (lastDeviceGone) {
        // Refused (STATUS_DEVICE_BUSY) when the PnP manager uses the driver again.
        UnloadDriver(driver);
        return;
    }
    TryPendingUnload(driver);
}

void IoManager::FileClosed(PDEVICE_OBJECT device) {
    TryPendingUnload(device->DriverObject);
}

void IoManager::TryPendingUnload(PDRIVER_OBJECT driver) {
    {
        std::lock_guard lock(mutex_);
        if (std::find(unloadPending_.begin(), unloadPending_.end(), driver) ==
                unloadPending_.end() ||
            Busy(driver))
            return;
        unloadPending_.erase(std::remove(unloadPending_.begin(), unloadPending_.end(), driver),
                             unloadPending_.end());
    }
    CompleteUnload(driver);
}

void IoManager::UnloadAll() {
    std::vector<PDRIVER_OBJECT> drivers = LoadedDrivers();
    for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) {
        if (UnloadDriver(*it) != STATUS_INVALID_DEVICE_REQUEST)
            continue;
        // A driver without an unload routine (built into the machine) goes with the machine
        // once its devices are gone.
        if ((*it)->DeviceObject != nullptr)
            continue;
        {
            std::lock_guard lock(mutex_);
            drivers_.erase(ServiceOf(*it));
            order_.erase(std::find(order_.begin(), order_.end(), *it));
            builtin_.erase(std::remove(builtin_.begin(), builtin_.end(), *it), builtin_.end());
        }
        ObjectHeader* header = ObjectOf(*it, "UnloadAll");
        if (ObjectNamespace* names = CurrentNamespace())
            names->Remove(header);
        Objects().Dereference(header);
    }
}

void IoManager::CancelThreadIo(PKTHREAD thread) {
    Irps().CancelWhere([thread](PIRP, PKTHREAD owner) { return owner == thread; });
    for (LONGLONG waited = 0; Irps().CountForThread(thread) != 0; waited += kThreadIoPollMs) {
        if (waited >= kThreadIoLimitMs)
            VerifierStop("THREAD_IO_NOT_COMPLETED",
                         "%zu request(s) of exiting thread %lu were cancelled and not completed "
                         "within 5 minutes",
                         Irps().CountForThread(thread), static_cast<unsigned long>(thread->Id()));
        LARGE_INTEGER interval;
        interval.QuadPart = -kThreadIoPollMs * sched::kTicksPerMillisecond;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

void FinishThreadedIrp(PIRP irp, void* outputLength) {
    const NTSTATUS status = irp->IoStatus.Status;
    if ((irp->Flags & IRP_BUFFERED_IO) && (irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(status) &&
        irp->IoStatus.Information > 0) {
        const auto length = reinterpret_cast<ULONG_PTR>(outputLength);
        if (irp->IoStatus.Information > length)
            VerifierStop("IRP_INFORMATION_TOO_LARGE",
                         "IRP %p completed with Information %zu for an output buffer of %zu bytes",
                         static_cast<void*>(irp),
                         static_cast<std::size_t>(irp->IoStatus.Information),
                         static_cast<std::size_t>(length));
        std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
    }
    DriverScope kernel(nullptr);
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer != nullptr) {
        ExFreePool(irp->AssociatedIrp.SystemBuffer);
        irp->AssociatedIrp.SystemBuffer = nullptr;
    }
    while (PMDL mdl = irp->MdlAddress) {
        irp->MdlAddress = mdl->Next;
        if (mdl->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    PKEVENT event = irp->UserEvent;
    Irps().Free(irp, "I/O completion");
    if (event != nullptr)
        KeSetEvent(event, 0, FALSE);
}

NTSTATUS SendSynchronousIrp(PDEVICE_OBJECT device, PIRP irp, ULONG_PTR* information) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    done.Header.Name = "synchronous I/O request";
    IO_STATUS_BLOCK iosb{};
    irp->UserIosb = &iosb;
    irp->UserEvent = &done;
    Irps().SetFinisher(irp, FinishThreadedIrp, nullptr, nullptr);
    // The finisher sets the event whether the driver completed at once or later.
    IoCallDriver(device, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    if (information != nullptr)
        *information = iosb.Information;
    return iosb.Status;
}

} // namespace platform::kernel

using namespace platform::kernel;

namespace {
POBJECT_TYPE gDriverType = &DriverObjectType;

// "\Registry\Machine\System\CurrentControlSet\Services\<name>" -> "<name>".
bool ServiceFromPath(PUNICODE_STRING path, std::u16string* service) {
    const WCHAR* chars;
    std::size_t count;
    if (!CountedView(path, &chars, &count))
        return false;
    const std::u16string_view text(chars, count);
    static constexpr std::u16string_view kPrefix =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    if (text.size() <= kPrefix.size() ||
        !platform::base::EqualNoCase(text.substr(0, kPrefix.size()), kPrefix))
        return false;
    *service = std::u16string(text.substr(kPrefix.size()));
    return service->find(u'\\') == std::u16string::npos;
}
} // namespace

POBJECT_TYPE* IoDriverObjectType = &gDriverType;

NTSTATUS ZwLoadDriver(PUNICODE_STRING DriverServiceName) {
    std::u16string service;
    if (!ServiceFromPath(DriverServiceName, &service))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return Kernel::Current().Io().LoadDriver(service);
}

NTSTATUS ZwUnloadDriver(PUNICODE_STRING DriverServiceName) {
    std::u16string service;
    if (!ServiceFromPath(DriverServiceName, &service))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return Kernel::Current().Io().UnloadDriver(service);
}

namespace {

constexpr ULONG kThreadedBufferTag = 0x66427254; // "TrBf"

PIRP AllocateThreaded(PDEVICE_OBJECT device, PKEVENT event, PIO_STATUS_BLOCK iosb) {
    RequirePassiveLevel("IoBuild...Request");
    RequireDevice(device, "IoBuild...Request");
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr)
        return nullptr;
    irp->UserIosb = iosb;
    irp->UserEvent = event;
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return irp;
}

// A system buffer for a threaded request, charged to the kernel; false when the pool is out.
bool AttachSystemBuffer(PIRP irp, const void* input, ULONG inputLength, ULONG length) {
    if (length == 0)
        return true;
    DriverScope kernel(nullptr);
    PVOID buffer = ExAllocatePoolWithTag(NonPagedPoolNx, length, kThreadedBufferTag);
    if (buffer == nullptr)
        return false;
    if (inputLength != 0)
        std::memcpy(buffer, input, inputLength);
    std::memset(static_cast<BYTE*>(buffer) + inputLength, 0, length - inputLength);
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
    return true;
}

// Describes a caller's buffer with a locked MDL; false when that fails.
bool AttachMdl(PIRP irp, PVOID buffer, ULONG length, LOCK_OPERATION operation) {
    if (length == 0)
        return true;
    PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
    if (mdl == nullptr)
        return false;
    if (!NT_SUCCESS(QX_TRY(MmProbeAndLockPages(mdl, KernelMode, operation)))) {
        irp->MdlAddress = nullptr;
        IoFreeMdl(mdl);
        return false;
    }
    return true;
}

PIRP Abandon(PIRP irp) {
    if (irp->AssociatedIrp.SystemBuffer != nullptr) {
        DriverScope kernel(nullptr);
        ExFreePool(irp->AssociatedIrp.SystemBuffer);
    }
    IoFreeIrp(irp);
    return nullptr;
}

} // namespace

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                   ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                   PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    PIRP irp = AllocateThreaded(DeviceObject, Event, IoStatusBlock);
    if (irp == nullptr)
        return nullptr;
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation - 1;
    stack->MajorFunction =
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    stack->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    stack->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    switch (METHOD_FROM_CTL_CODE(IoControlCode)) {
    case METHOD_BUFFERED:
        if (!AttachSystemBuffer(irp, InputBuffer, InputBufferLength,
                                std::max(InputBufferLength, OutputBufferLength)))
            return Abandon(irp);
        if (OutputBufferLength != 0)
            irp->Flags |= IRP_INPUT_OPERATION;
        irp->UserBuffer = OutputBuffer;
        break;
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        if (!AttachSystemBuffer(irp, InputBuffer, InputBufferLength, InputBufferLength) ||
            !AttachMdl(irp, OutputBuffer, OutputBufferLength,
                       METHOD_FROM_CTL_CODE(IoControlCode) == METHOD_IN_DIRECT ? IoReadAccess
                                                                               : IoWriteAccess))
            return Abandon(irp);
        break;
    default: // METHOD_NEITHER
        stack->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
        break;
    }
    Irps().SetFinisher(irp, FinishThreadedIrp,
                       reinterpret_cast<void*>(ULONG_PTR(OutputBufferLength)),
                       KeGetCurrentThread());
    return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                  ULONG Length, PLARGE_INTEGER StartingOffset, PKEVENT Event,
                                  PIO_STATUS_BLOCK IoStatusBlock) {
    PIRP irp = AllocateThreaded(DeviceObject, Event, IoStatusBlock);
    if (irp == nullptr)
        return nullptr;
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation - 1;
    stack->MajorFunction = static_cast<UCHAR>(MajorFunction);
    irp->Flags |= IRP_SYNCHRONOUS_API;
    ULONG outputLength = 0;
    if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
        const bool read = MajorFunction == IRP_MJ_READ;
        stack->Parameters.Read.Length = Length;
        if (StartingOffset != nullptr)
            stack->Parameters.Read.ByteOffset = *StartingOffset;
        if (DeviceObject->Flags & DO_BUFFERED_IO) {
            if (!AttachSystemBuffer(irp, read ? nullptr : Buffer, read ? 0 : Length, Length))
                return Abandon(irp);
            if (read)
                irp->Flags |= IRP_INPUT_OPERATION;
            outputLength = read ? Length : 0;
        } else if (DeviceObject->Flags & DO_DIRECT_IO) {
            if (!AttachMdl(irp, Buffer, Length, read ? IoWriteAccess : IoReadAccess))
                return Abandon(irp);
        }
        irp->UserBuffer = Buffer;
    }
    Irps().SetFinisher(irp, FinishThreadedIrp, reinterpret_cast<void*>(ULONG_PTR(outputLength)),
                       KeGetCurrentThread());
    return irp;
}
