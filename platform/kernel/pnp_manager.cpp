#include "platform/kernel/pnp_manager.h"

#include <algorithm>
#include <cstring>

#include "platform/base/guid_string.h"
#include "platform/base/wide_format.h"
#include "platform/kernel/driver_scope.h"
#include "platform/kernel/event.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/irp_tracker.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pnp_internal.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry_store.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

namespace platform::kernel {
namespace {

struct Waiter {
    KEVENT done;
    PnpAnswer answer;
};

void FinishWaited(PIRP irp, void* context) {
    auto* waiter = static_cast<Waiter*>(context);
    waiter->answer = {irp->IoStatus.Status, irp->IoStatus.Information, Irps().LowestDevice(irp)};
    {
        DriverScope kernel(nullptr);
        Irps().Free(irp, "I/O completion");
    }
    KeSetEvent(&waiter->done, 0, FALSE);
}

bool MustReachPdo(UCHAR minor) {
    switch (minor) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        return true;
    default:
        return false;
    }
}

std::string Narrow(std::u16string_view text) {
    return base::ToUtf8(text);
}

// The strings of a multi-string (or the one string) a driver answered with, read no further
// than its pool block; the block is freed.
std::vector<std::u16string> TakeStrings(ULONG_PTR information, bool list) {
    std::vector<std::u16string> strings;
    auto* text = reinterpret_cast<const WCHAR*>(information);
    if (text == nullptr)
        return strings;
    const SIZE_T bytes = Kernel::Current().Pool().BlockSize(text);
    if (bytes == 0)
        VerifierStop("PNP_ANSWER_NOT_FROM_POOL",
                     "a driver answered an identity query with %p, which is no pool block",
                     static_cast<const void*>(text));
    const std::size_t chars = bytes / sizeof(WCHAR);
    std::size_t start = 0;
    for (std::size_t i = 0; i < chars; ++i) {
        if (text[i] != 0)
            continue;
        if (i == start)
            break; // the list's terminating empty string
        strings.emplace_back(text + start, i - start);
        start = i + 1;
        if (!list)
            break;
    }
    ExFreePool(const_cast<WCHAR*>(text));
    return strings;
}

// A device id "<enumerator>\<device>" and an instance id: printable, no commas; the instance
// id holds no backslash.
bool ValidId(std::u16string_view id, bool instance) {
    if (id.empty() || id.size() > 200)
        return false;
    for (char16_t c : id)
        if (c <= u' ' || c == u',' || (instance && c == u'\\'))
            return false;
    return instance || id.find(u'\\') != std::u16string_view::npos;
}

// The prefix a parent gives the instance ids of children without unique ids: stable for the
// same parent, so the same device gets the same key again.
std::u16string ParentPrefix(const std::u16string& parentPath, int depth) {
    ULONG hash = 2166136261u;
    for (char16_t c : base::ToUpper(parentPath)) {
        hash ^= static_cast<ULONG>(c);
        hash *= 16777619u;
    }
    return base::WideStringFormat(u"%d&%08x&0", depth, hash);
}

std::vector<BYTE> MultiString(const std::vector<std::u16string>& strings) {
    std::u16string text;
    for (const std::u16string& s : strings) {
        text += s;
        text += u'\0';
    }
    text += u'\0';
    std::vector<BYTE> bytes(text.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

std::vector<std::u16string> ReadMultiString(const RegistryValue& value) {
    std::vector<std::u16string> strings;
    if (value.type != REG_MULTI_SZ)
        return strings;
    std::u16string text(value.data.size() / 2, u'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * 2);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == 0) {
            if (i == start)
                break;
            strings.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return strings;
}

// .reg text with keys relative to "[HKR]" made absolute.
std::string RootedRegText(const std::string& text, const std::u16string& keyPath) {
    const std::string absolute = "HKEY_LOCAL_MACHINE\\" + Narrow(keyPath);
    std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        for (const char* prefix : {"[HKR", "[-HKR"}) {
            const std::size_t n = std::strlen(prefix);
            if (line.compare(0, n, prefix) == 0) {
                line = std::string(prefix, n - 3) + absolute + line.substr(n);
                break;
            }
        }
        if (line.rfind("Windows Registry Editor", 0) != 0)
            out += line + "\r\n";
        pos = end + 1;
    }
    return out;
}

} // namespace

const char* DeviceStateName(DeviceState state) {
    switch (state) {
    case DeviceState::Added:
        return "added";
    case DeviceState::Started:
        return "started";
    case DeviceState::QueryStopped:
        return "query-stopped";
    case DeviceState::Stopped:
        return "stopped";
    case DeviceState::QueryRemoved:
        return "query-removed";
    case DeviceState::SurpriseRemoved:
        return "surprise-removed";
    case DeviceState::Removed:
        return "removed";
    case DeviceState::NoDriver:
        return "no driver";
    case DeviceState::Failed:
        return "failed";
    }
    return "?";
}

const char* PnpMinorName(UCHAR minor) {
    static const char* const names[] = {"START_DEVICE",
                                        "QUERY_REMOVE_DEVICE",
                                        "REMOVE_DEVICE",
                                        "CANCEL_REMOVE_DEVICE",
                                        "STOP_DEVICE",
                                        "QUERY_STOP_DEVICE",
                                        "CANCEL_STOP_DEVICE",
                                        "QUERY_DEVICE_RELATIONS",
                                        "QUERY_INTERFACE",
                                        "QUERY_CAPABILITIES",
                                        "QUERY_RESOURCES",
                                        "QUERY_RESOURCE_REQUIREMENTS",
                                        "QUERY_DEVICE_TEXT",
                                        "FILTER_RESOURCE_REQUIREMENTS",
                                        "0x0E",
                                        "READ_CONFIG",
                                        "WRITE_CONFIG",
                                        "EJECT",
                                        "SET_LOCK",
                                        "QUERY_ID",
                                        "QUERY_PNP_DEVICE_STATE",
                                        "QUERY_BUS_INFORMATION",
                                        "DEVICE_USAGE_NOTIFICATION",
                                        "SURPRISE_REMOVAL"};
    return minor < sizeof names / sizeof names[0] ? names[minor] : "?";
}

std::u16string GuidText(const GUID& guid) {
    return base::ToLower(base::GuidToString(guid));
}

PnpAnswer SendToStack(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor,
                      const std::function<void(PIO_STACK_LOCATION)>& setup) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    Waiter waiter{};
    KeInitializeEvent(&waiter.done, NotificationEvent, FALSE);
    waiter.done.Header.Name = "PnP request";
    PIRP irp;
    {
        DriverScope kernel(nullptr);
        irp = Irps().Allocate(top->StackSize);
    }
    IoInitializeIrp(irp, IoSizeOfIrp(top->StackSize), top->StackSize);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation - 1;
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    if (setup)
        setup(stack);
    Irps().SetFinisher(irp, FinishWaited, &waiter, nullptr);
    IoCallDriver(top, irp);
    KeWaitForSingleObject(&waiter.done, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(top);
    return waiter.answer;
}

PnpAnswer SendPnp(PDEVICE_OBJECT pdo, UCHAR minor,
                  const std::function<void(PIO_STACK_LOCATION)>& setup) {
    const PnpAnswer answer = SendToStack(pdo, IRP_MJ_PNP, minor, setup);
    if (MustReachPdo(minor) && NT_SUCCESS(answer.status) && answer.lowest != pdo)
        VerifierStop("PNP_IRP_NOT_PASSED_DOWN",
                     "IRP_MN_%s succeeded without reaching the physical device object %p (the "
                     "deepest device it reached was %p)",
                     PnpMinorName(minor), static_cast<void*>(pdo),
                     static_cast<void*>(answer.lowest));
    return answer;
}

PnpManager::PnpManager(sched::Scheduler& scheduler, IoManager& io)
    : scheduler_(scheduler), io_(io), root_(std::make_unique<Node>()) {
    sched::InitializeEvent(&ready_, false, false);
    ready_.Header.Name = "PnP work";
    thread_ = std::make_unique<sched::Thread>(scheduler_, "pnp", [this] { Run(); });
    threadObject_ = &thread_->Object();
    io_.SetDeviceUseQuery([this](PDRIVER_OBJECT driver) { return DriverInUse(driver); });
}

PnpManager::~PnpManager() {
    Shutdown();
}

void PnpManager::Run() {
    for (;;) {
        scheduler_.WaitOne(&ready_.Header, std::nullopt, "PnP work");
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    busy_ = false;
                    if (stopping_)
                        return;
                    break;
                }
                work = std::move(queue_.front());
                queue_.erase(queue_.begin());
                busy_ = true;
            }
            work();
        }
    }
}

void PnpManager::Post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    scheduler_.SetEvent(&ready_);
}

void PnpManager::RunOnThread(const std::function<void()>& work) {
    if (sched::Scheduler::CurrentThread() == threadObject_.load()) {
        work();
        return;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    done.Header.Name = "PnP step";
    Post([&] {
        work();
        KeSetEvent(&done, 0, FALSE);
    });
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

void PnpManager::WaitIdle() {
    for (;;) {
        RunOnThread([] {});
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return;
    }
}

void PnpManager::Shutdown() {
    if (!thread_)
        return;
    RunOnThread([this] {
        std::vector<Node*> roots;
        for (auto& child : root_->children)
            roots.push_back(child.get());
        for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
            MarkRootPdoMissing((*it)->pdo);
            RemoveTree(*it, false, true);
            Forget(*it);
        }
    });
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    scheduler_.SetEvent(&ready_);
    thread_.reset();
}

void PnpManager::AddDriverPackage(DriverPackage package) {
    std::lock_guard lock(mutex_);
    packages_.push_back(std::move(package));
}

std::vector<UnmatchedDevice> PnpManager::UnmatchedDevices() const {
    std::lock_guard lock(mutex_);
    return unmatched_;
}

NTSTATUS PnpManager::CreateRootDevice(const RootDevice& device, std::u16string* instancePath) {
    NTSTATUS status = STATUS_SUCCESS;
    RunOnThread([&] {
        if (rootDriver_ == nullptr) {
            status = io_.CreateBuiltinDriver(u"PnpManager", RootBusEntry, &rootDriver_);
            if (!NT_SUCCESS(status))
                return;
        }
        const std::u16string path = device.deviceId + u"\\" + device.instanceId;
        if (FindLocked(path) != nullptr) {
            status = STATUS_OBJECT_NAME_COLLISION;
            return;
        }
        PDEVICE_OBJECT pdo = nullptr;
        status = CreateRootPdo(rootDriver_, device, &pdo);
        if (!NT_SUCCESS(status))
            return;
        ObReferenceObject(pdo);
        auto node = std::make_unique<Node>();
        node->pdo = pdo;
        node->parent = root_.get();
        node->root = true;
        Node* added = node.get();
        {
            std::lock_guard lock(mutex_);
            root_->children.push_back(std::move(node));
        }
        BringUp(added);
        if (instancePath != nullptr)
            *instancePath = added->instancePath;
    });
    return status;
}

void PnpManager::BringUp(Node* node) {
    NTSTATUS status = QueryIdentity(node);
    if (!NT_SUCCESS(status)) {
        Set(node, DeviceState::Failed, status);
        return;
    }
    Install(node);
    if (node->service.empty() && !node->capabilities.RawDeviceOK) {
        Set(node, DeviceState::NoDriver, STATUS_PLUGPLAY_NO_DEVICE);
        return;
    }
    status = AddDrivers(node);
    if (!NT_SUCCESS(status))
        return;
    if (NT_SUCCESS(StartNode(node)))
        Enumerate(node);
}

NTSTATUS PnpManager::QueryIdentity(Node* node) {
    auto query = [&](BUS_QUERY_ID_TYPE type, bool list) {
        const PnpAnswer answer = SendPnp(node->pdo, IRP_MN_QUERY_ID, [type](PIO_STACK_LOCATION s) {
            s->Parameters.QueryId.IdType = type;
        });
        return NT_SUCCESS(answer.status) ? TakeStrings(answer.information, list)
                                         : std::vector<std::u16string>{};
    };
    auto text = [&](DEVICE_TEXT_TYPE type) {
        const PnpAnswer answer =
            SendPnp(node->pdo, IRP_MN_QUERY_DEVICE_TEXT, [type](PIO_STACK_LOCATION s) {
                s->Parameters.QueryDeviceText.DeviceTextType = type;
            });
        const auto strings = NT_SUCCESS(answer.status) ? TakeStrings(answer.information, false)
                                                       : std::vector<std::u16string>{};
        return strings.empty() ? std::u16string() : strings.front();
    };
    const auto deviceId = query(BusQueryDeviceID, false);
    if (deviceId.empty())
        return STATUS_PLUGPLAY_NO_DEVICE;
    const auto instanceId = query(BusQueryInstanceID, false);
    node->deviceId = deviceId.front();
    node->instanceId = instanceId.empty() ? u"0" : instanceId.front();
    node->hardwareIds = query(BusQueryHardwareIDs, true);
    node->compatibleIds = query(BusQueryCompatibleIDs, true);
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof caps;
    caps.Version = 1;
    caps.Address = caps.UINumber = 0xFFFFFFFF;
    SendPnp(node->pdo, IRP_MN_QUERY_CAPABILITIES, [&caps](PIO_STACK_LOCATION s) {
        s->Parameters.DeviceCapabilities.Capabilities = &caps;
    });
    node->capabilities = caps;
    node->description = text(DeviceTextDescription);
    node->location = text(DeviceTextLocationInformation);
    if (!ValidId(node->deviceId, false) || !ValidId(node->instanceId, true))
        VerifierStop("PNP_INVALID_ID",
                     "physical device object %p reports device id \"%s\" and instance id \"%s\"",
                     static_cast<void*>(node->pdo), Narrow(node->deviceId).c_str(),
                     Narrow(node->instanceId).c_str());
    if (!caps.UniqueID && !node->parent->instancePath.empty()) {
        int depth = 1;
        for (Node* n = node->parent; n != nullptr && !n->instancePath.empty(); n = n->parent)
            ++depth;
        node->instanceId =
            ParentPrefix(node->parent->instancePath, depth) + u"&" + node->instanceId;
    }
    const std::u16string path = node->deviceId + u"\\" + node->instanceId;
    {
        std::lock_guard lock(mutex_);
        Node* other = FindLocked(path);
        if (other != nullptr && other != node)
            VerifierStop("PNP_DUPLICATE_INSTANCE",
                         "physical device objects %p and %p report the same instance \"%s\"",
                         static_cast<void*>(other->pdo), static_cast<void*>(node->pdo),
                         Narrow(path).c_str());
        node->instancePath = path;
    }
    return STATUS_SUCCESS;
}

void PnpManager::Install(Node* node) {
    RegistryStore& store = CurrentRegistry();
    const std::u16string keyPath = std::u16string(kEnumKey) + u"\\" + node->instancePath;
    RegistryStore::KeyRef key;
    if (!NT_SUCCESS(
            store.CreateKey(store.Root(RegistryRoot::LocalMachine), keyPath, false, true, &key)))
        return;
    RegistryValue value;
    if (NT_SUCCESS(store.QueryValue(key, u"Service", &value)) &&
        (value.type == REG_SZ || value.type == REG_EXPAND_SZ)) {
        std::u16string service(value.data.size() / 2, u'\0');
        std::memcpy(service.data(), value.data.data(), service.size() * 2);
        service.resize(base::WideLengthBounded(service.data(), service.size()));
        std::vector<std::u16string> upper, lower;
        if (NT_SUCCESS(store.QueryValue(key, u"UpperFilters", &value)))
            upper = ReadMultiString(value);
        if (NT_SUCCESS(store.QueryValue(key, u"LowerFilters", &value)))
            lower = ReadMultiString(value);
        std::lock_guard lock(mutex_);
        node->service = service;
        node->upperFilters = upper;
        node->lowerFilters = lower;
        return;
    }
    // First installation of this instance (or one no package matched before).
    auto setList = [&](const char16_t* name, const std::vector<std::u16string>& list) {
        if (!list.empty()) {
            const auto bytes = MultiString(list);
            store.SetValue(key, name, REG_MULTI_SZ, bytes.data(), bytes.size());
        }
    };
    setList(u"HardwareID", node->hardwareIds);
    setList(u"CompatibleIDs", node->compatibleIds);
    if (!node->description.empty())
        store.SetValue(key, u"DeviceDesc", REG_SZ, node->description.c_str(),
                       (node->description.size() + 1) * 2);
    const DriverPackage* match = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (const auto* ids : {&node->hardwareIds, &node->compatibleIds}) {
            for (const std::u16string& id : *ids) {
                for (const DriverPackage& package : packages_)
                    for (const std::u16string& packageId : package.hardwareIds)
                        if (base::EqualNoCase(id, packageId)) {
                            match = &package;
                            break;
                        }
                if (match != nullptr)
                    break;
            }
            if (match != nullptr)
                break;
        }
        if (match == nullptr) {
            unmatched_.push_back({node->instancePath, node->hardwareIds, node->compatibleIds});
            return;
        }
        node->service = match->service;
        node->upperFilters = match->upperFilters;
        node->lowerFilters = match->lowerFilters;
    }
    store.SetValue(key, u"Service", REG_SZ, node->service.c_str(), (node->service.size() + 1) * 2);
    setList(u"UpperFilters", node->upperFilters);
    setList(u"LowerFilters", node->lowerFilters);
    RegistryStore::KeyRef hardwareKey;
    store.CreateKey(key, u"Device Parameters", false, false, &hardwareKey);
    if (!match->hardwareKey.empty()) {
        const RegistryLoadResult loaded =
            store.LoadText(RootedRegText(match->hardwareKey, keyPath + u"\\Device Parameters"));
        if (!NT_SUCCESS(loaded.status))
            VerifierStop("DRIVER_PACKAGE_INVALID",
                         "the hardware-key entries for service %s do not load: line %zu: %s",
                         Narrow(node->service).c_str(), loaded.line, loaded.message.c_str());
    }
}

NTSTATUS PnpManager::AddDrivers(Node* node) {
    std::vector<std::u16string> names = node->lowerFilters;
    if (!node->service.empty())
        names.push_back(node->service);
    names.insert(names.end(), node->upperFilters.begin(), node->upperFilters.end());
    std::vector<PDRIVER_OBJECT> drivers;
    for (const std::u16string& name : names) {
        PDRIVER_OBJECT driver = io_.FindDriver(name);
        if (driver == nullptr) {
            const NTSTATUS status = io_.LoadDriver(name, &driver);
            if (!NT_SUCCESS(status)) {
                Set(node, DeviceState::NoDriver, status);
                UnloadUnused(drivers);
                return status;
            }
        }
        drivers.push_back(driver);
    }
    SetDrivers(node, drivers);
    for (PDRIVER_OBJECT driver : drivers) {
        PDRIVER_ADD_DEVICE addDevice = driver->DriverExtension->AddDevice;
        NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
        PDEVICE_OBJECT before = IoGetAttachedDevice(node->pdo);
        if (addDevice != nullptr) {
            DriverScope scope(driver);
            status = addDevice(driver, node->pdo);
        }
        if (!NT_SUCCESS(status)) {
            Set(node, DeviceState::Failed, status);
            if (IoGetAttachedDevice(node->pdo) != node->pdo)
                RemoveStack(node);
            SetDrivers(node, {});
            UnloadUnused(drivers);
            return status;
        }
        PDEVICE_OBJECT after = IoGetAttachedDevice(node->pdo);
        if (after != before && (after->Flags & DO_DEVICE_INITIALIZING))
            VerifierStop("DEVICE_INITIALIZING_AFTER_ADD_DEVICE",
                         "AddDevice of %s left DO_DEVICE_INITIALIZING set on device %p",
                         Narrow(std::u16string_view(driver->DriverName.Buffer,
                                                    driver->DriverName.Length / 2))
                             .c_str(),
                         static_cast<void*>(after));
    }
    Set(node, DeviceState::Added);
    return STATUS_SUCCESS;
}

NTSTATUS PnpManager::StartNode(Node* node) {
    const PnpAnswer answer = SendPnp(node->pdo, IRP_MN_START_DEVICE);
    if (NT_SUCCESS(answer.status)) {
        Set(node, DeviceState::Started);
        return answer.status;
    }
    // A device that fails to start is removed again.
    RemoveStack(node);
    Set(node, DeviceState::Failed, answer.status);
    const std::vector<PDRIVER_OBJECT> drivers = node->drivers;
    SetDrivers(node, {});
    UnloadUnused(drivers);
    return answer.status;
}

void PnpManager::Enumerate(Node* node) {
    const PnpAnswer answer =
        SendPnp(node->pdo, IRP_MN_QUERY_DEVICE_RELATIONS, [](PIO_STACK_LOCATION s) {
            s->Parameters.QueryDeviceRelations.Type = BusRelations;
        });
    std::vector<PDEVICE_OBJECT> reported;
    if (NT_SUCCESS(answer.status) && answer.information != 0) {
        auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(answer.information);
        const SIZE_T bytes = Kernel::Current().Pool().BlockSize(relations);
        const SIZE_T room =
            bytes < offsetof(DEVICE_RELATIONS, Objects)
                ? 0
                : (bytes - offsetof(DEVICE_RELATIONS, Objects)) / sizeof(PDEVICE_OBJECT);
        if (bytes == 0 || relations->Count > room)
            VerifierStop("PNP_INVALID_RELATIONS",
                         "bus relations at %p (%zu bytes) list %lu device objects",
                         static_cast<void*>(relations), static_cast<std::size_t>(bytes),
                         static_cast<unsigned long>(relations->Count));
        for (ULONG i = 0; i < relations->Count; ++i)
            reported.push_back(RequireDevice(relations->Objects[i], "bus relations"));
        ExFreePool(relations);
    }
    std::vector<Node*> added, missing;
    {
        std::lock_guard lock(mutex_);
        for (auto& child : node->children)
            child->reported =
                std::find(reported.begin(), reported.end(), child->pdo) != reported.end();
        for (PDEVICE_OBJECT pdo : reported) {
            auto known = std::find_if(node->children.begin(), node->children.end(),
                                      [pdo](const auto& child) { return child->pdo == pdo; });
            if (known != node->children.end() ||
                std::any_of(added.begin(), added.end(), [pdo](Node* n) { return n->pdo == pdo; })) {
                ObDereferenceObject(pdo); // the node holds it already
                continue;
            }
            if (!(pdo->Flags & DO_DEVICE_HAS_NAME))
                VerifierStop("PDO_UNNAMED",
                             "bus relations report device object %p, which has no name "
                             "(FILE_AUTOGENERATED_DEVICE_NAME)",
                             static_cast<void*>(pdo));
            pdo->Flags |= DO_BUS_ENUMERATED_DEVICE;
            auto child = std::make_unique<Node>();
            child->pdo = pdo; // keeps the reference the bus driver took
            child->parent = node;
            added.push_back(child.get());
            node->children.push_back(std::move(child));
        }
        for (auto& child : node->children)
            if (!child->reported)
                missing.push_back(child.get());
    }
    for (Node* child : missing) {
        RemoveTree(child, true, true);
        Forget(child);
    }
    for (Node* child : added)
        BringUp(child);
}

void PnpManager::RemoveTree(Node* node, bool surprise, bool missing) {
    // The whole subtree learns of a surprise removal (children first) before any of it is
    // removed, so a bus marks its children missing before their removal arrives.
    if (surprise)
        SurpriseTree(node);
    RemoveNodes(node, missing);
}

void PnpManager::SurpriseTree(Node* node) {
    for (auto& child : node->children)
        SurpriseTree(child.get());
    const bool running =
        node->state == DeviceState::Started || node->state == DeviceState::QueryStopped ||
        node->state == DeviceState::Stopped || node->state == DeviceState::QueryRemoved;
    if (running) {
        SendPnp(node->pdo, IRP_MN_SURPRISE_REMOVAL);
        Set(node, DeviceState::SurpriseRemoved);
    }
    DisableInterfaces(node);
}

void PnpManager::RemoveNodes(Node* node, bool missing) {
    std::vector<Node*> children;
    for (auto& child : node->children)
        children.push_back(child.get());
    // A parent's children go with it (their bus deletes the objects it still has).
    for (Node* child : children) {
        RemoveNodes(child, missing);
        Forget(child);
    }
    DisableInterfaces(node);
    // A device removed while present gets its removal again once it is gone, so that its bus
    // can delete the physical device object.
    if (node->state != DeviceState::Removed || missing) {
        RemoveStack(node);
        Set(node, DeviceState::Removed);
    }
    const std::vector<PDRIVER_OBJECT> drivers = node->drivers;
    SetDrivers(node, {});
    UnloadUnused(drivers);
}

void PnpManager::RemoveStack(Node* node) {
    std::vector<PDEVICE_OBJECT> above;
    for (PDEVICE_OBJECT d = node->pdo->AttachedDevice; d != nullptr; d = d->AttachedDevice) {
        ObReferenceObject(d);
        above.push_back(d);
    }
    SendPnp(node->pdo, IRP_MN_REMOVE_DEVICE);
    for (PDEVICE_OBJECT d : above) {
        const bool deleted = (d->DeviceObjectExtension->ExtensionFlags & DOE_DELETE_PENDING) != 0;
        const bool attached = d->DeviceObjectExtension->AttachedTo != nullptr;
        if (!deleted || attached)
            VerifierStop("DEVICE_NOT_DELETED_AT_REMOVE",
                         "after IRP_MN_REMOVE_DEVICE device %p of %s is still %s",
                         static_cast<void*>(d),
                         Narrow(std::u16string_view(d->DriverObject->DriverName.Buffer,
                                                    d->DriverObject->DriverName.Length / 2))
                             .c_str(),
                         attached ? "attached" : "not deleted");
        ObDereferenceObject(d);
    }
}

void PnpManager::Forget(Node* node) {
    DisableInterfaces(node);
    std::unique_ptr<Node> owned;
    {
        std::lock_guard lock(mutex_);
        interfaces_.erase(std::remove_if(interfaces_.begin(), interfaces_.end(),
                                         [node](const auto& i) { return i->pdo == node->pdo; }),
                          interfaces_.end());
        auto& siblings = node->parent->children;
        auto found = std::find_if(siblings.begin(), siblings.end(),
                                  [node](const auto& child) { return child.get() == node; });
        owned = std::move(*found);
        siblings.erase(found);
    }
    ObDereferenceObject(owned->pdo);
}

bool PnpManager::DriverInUse(PDRIVER_OBJECT driver) const {
    std::lock_guard lock(mutex_);
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (std::find(node->drivers.begin(), node->drivers.end(), driver) != node->drivers.end())
            return true;
        for (const auto& child : node->children)
            stack.push_back(child.get());
    }
    return false;
}

void PnpManager::UnloadUnused(const std::vector<PDRIVER_OBJECT>& drivers) {
    for (PDRIVER_OBJECT driver : drivers) {
        if (io_.IsBuiltin(driver) || DriverInUse(driver))
            continue;
        if (driver->DeviceObject != nullptr) {
            io_.UnloadWhenDevicesGone(driver); // a control device of its own keeps it loaded
            continue;
        }
        const std::vector<PDRIVER_OBJECT> loaded = io_.LoadedDrivers();
        if (std::find(loaded.begin(), loaded.end(), driver) != loaded.end())
            io_.UnloadDriver(driver);
    }
}

void PnpManager::Set(Node* node, DeviceState state, NTSTATUS problem) {
    std::lock_guard lock(mutex_);
    node->state = state;
    node->problem = problem;
}

void PnpManager::SetDrivers(Node* node, std::vector<PDRIVER_OBJECT> drivers) {
    std::lock_guard lock(mutex_);
    node->drivers = std::move(drivers);
}

NTSTATUS PnpManager::QueryRemoveTree(Node* node, std::vector<Node*>* queried) {
    for (auto& child : node->children) {
        const NTSTATUS status = QueryRemoveTree(child.get(), queried);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (node->state != DeviceState::Started && node->state != DeviceState::Stopped)
        return STATUS_SUCCESS;
    queried->push_back(node);
    const NTSTATUS status = SendPnp(node->pdo, IRP_MN_QUERY_REMOVE_DEVICE).status;
    if (NT_SUCCESS(status))
        Set(node, DeviceState::QueryRemoved);
    return status;
}

NTSTATUS PnpManager::Perform(std::u16string_view instancePath, PnpAction action) {
    NTSTATUS status = STATUS_SUCCESS;
    RunOnThread([&] {
        Node* node;
        {
            std::lock_guard lock(mutex_);
            node = FindLocked(instancePath);
        }
        status = node == nullptr ? STATUS_NO_SUCH_DEVICE : DoPerform(node, action);
    });
    return status;
}

NTSTATUS PnpManager::DoPerform(Node* node, PnpAction action) {
    switch (action) {
    case PnpAction::Start: {
        if (node->state == DeviceState::Stopped) {
            const NTSTATUS status = StartNode(node);
            if (NT_SUCCESS(status))
                Enumerate(node);
            return status;
        }
        if (node->state != DeviceState::Removed && node->state != DeviceState::Failed &&
            node->state != DeviceState::NoDriver)
            return STATUS_INVALID_DEVICE_STATE;
        Install(node);
        if (node->service.empty() && !node->capabilities.RawDeviceOK)
            return STATUS_PLUGPLAY_NO_DEVICE;
        NTSTATUS status = AddDrivers(node);
        if (NT_SUCCESS(status))
            status = StartNode(node);
        if (NT_SUCCESS(status))
            Enumerate(node);
        return status;
    }
    case PnpAction::Rebalance:
    case PnpAction::QueryStopVetoed: {
        if (node->state != DeviceState::Started)
            return STATUS_INVALID_DEVICE_STATE;
        NTSTATUS status = SendPnp(node->pdo, IRP_MN_QUERY_STOP_DEVICE).status;
        if (!NT_SUCCESS(status) || action == PnpAction::QueryStopVetoed) {
            SendPnp(node->pdo, IRP_MN_CANCEL_STOP_DEVICE);
            Set(node, DeviceState::Started);
            return status;
        }
        Set(node, DeviceState::QueryStopped);
        SendPnp(node->pdo, IRP_MN_STOP_DEVICE);
        Set(node, DeviceState::Stopped);
        return StartNode(node);
    }
    case PnpAction::QueryRemoveVetoed:
    case PnpAction::Remove: {
        if (node->state != DeviceState::Started && node->state != DeviceState::Stopped)
            return STATUS_INVALID_DEVICE_STATE;
        std::vector<Node*> queried;
        const NTSTATUS status = QueryRemoveTree(node, &queried);
        if (!NT_SUCCESS(status) || action == PnpAction::QueryRemoveVetoed) {
            for (auto it = queried.rbegin(); it != queried.rend(); ++it) {
                SendPnp((*it)->pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
                Set(*it, DeviceState::Started);
            }
            return status;
        }
        RemoveTree(node, false, false);
        return STATUS_SUCCESS;
    }
    case PnpAction::SurpriseRemove:
        if (!node->root)
            return STATUS_INVALID_DEVICE_REQUEST; // a bus driver reports its children's loss
        MarkRootPdoMissing(node->pdo);
        RemoveTree(node, true, true);
        Forget(node);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

PnpManager::Node* PnpManager::FindLocked(std::u16string_view instancePath) const {
    std::vector<Node*> stack{root_.get()};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (!node->instancePath.empty() && base::EqualNoCase(node->instancePath, instancePath))
            return node;
        for (auto& child : node->children)
            stack.push_back(child.get());
    }
    return nullptr;
}

PnpManager::Node* PnpManager::NodeOf(PDEVICE_OBJECT pdo) const {
    std::vector<Node*> stack{root_.get()};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (node->pdo == pdo)
            return node;
        for (auto& child : node->children)
            stack.push_back(child.get());
    }
    return nullptr;
}

void PnpManager::Collect(Node* node, std::vector<Node*>* order, bool parentsFirst) const {
    if (parentsFirst && node != root_.get())
        order->push_back(node);
    for (auto& child : node->children)
        Collect(child.get(), order, parentsFirst);
    if (!parentsFirst && node != root_.get())
        order->push_back(node);
}

DeviceInfo PnpManager::InfoOf(const Node* node) const {
    DeviceInfo info;
    info.instancePath = node->instancePath;
    if (node->parent != nullptr)
        info.parent = node->parent->instancePath;
    for (const auto& child : node->children)
        info.children.push_back(child->instancePath);
    info.state = node->state;
    info.problem = node->problem;
    info.service = node->service;
    info.pdo = node->pdo;
    info.devicePower =
        static_cast<DEVICE_POWER_STATE>(node->pdo->DeviceObjectExtension->DevicePowerState);
    return info;
}

std::optional<DeviceInfo> PnpManager::Find(std::u16string_view instancePath) const {
    std::lock_guard lock(mutex_);
    const Node* node = FindLocked(instancePath);
    if (node == nullptr)
        return std::nullopt;
    return InfoOf(node);
}

std::vector<DeviceInfo> PnpManager::Devices() const {
    std::lock_guard lock(mutex_);
    std::vector<Node*> order;
    Collect(root_.get(), &order, true);
    std::vector<DeviceInfo> infos;
    for (const Node* node : order)
        infos.push_back(InfoOf(node));
    return infos;
}

std::u16string PnpManager::DeviceKeyPathOf(PDEVICE_OBJECT pdo) const {
    const std::u16string instancePath = InstancePathOf(pdo);
    if (instancePath.empty())
        return {};
    return std::u16string(kEnumKey) + u"\\" + instancePath + u"\\Device Parameters";
}

std::u16string PnpManager::InstancePathOf(PDEVICE_OBJECT pdo) const {
    std::lock_guard lock(mutex_);
    const Node* node = NodeOf(pdo);
    return node == nullptr ? std::u16string() : node->instancePath;
}

NTSTATUS PnpManager::SignalWake(std::u16string_view instancePath) {
    PDEVICE_OBJECT pdo = nullptr;
    {
        std::lock_guard lock(mutex_);
        const Node* node = FindLocked(instancePath);
        if (node == nullptr || !node->root)
            return STATUS_NO_SUCH_DEVICE;
        pdo = node->pdo;
    }
    return SignalRootWake(pdo);
}

void PnpManager::InvalidateRelations(PDEVICE_OBJECT pdo) {
    {
        std::lock_guard lock(mutex_);
        if (NodeOf(pdo) == nullptr)
            VerifierStop("PNP_INVALID_PDO",
                         "IoInvalidateDeviceRelations on %p, which is no physical device object "
                         "the PnP manager knows",
                         static_cast<void*>(pdo));
    }
    Post([this, pdo] {
        Node* node;
        {
            std::lock_guard lock(mutex_);
            node = NodeOf(pdo);
        }
        if (node != nullptr && node->state == DeviceState::Started)
            Enumerate(node);
    });
}

} // namespace platform::kernel

VOID IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        platform::kernel::VerifierStop(
            "IRQL_NOT_LESS_OR_EQUAL", "IoInvalidateDeviceRelations at IRQL %u", KeGetCurrentIrql());
    if (Type == BusRelations)
        platform::kernel::Kernel::Current().Pnp().InvalidateRelations(DeviceObject);
}
