// The Plug and Play manager: the device tree, driver packages, device instances in the
// registry, the PnP requests of each step of a device's life, device interfaces, and the
// system power transitions. All PnP work runs on its own thread ("pnp"), one step at a time;
// the operations below queue their work there and wait for it.
//
// A new physical device object (a root device, or a child a bus driver reports in its bus
// relations after IoInvalidateDeviceRelations) is queried (QUERY_ID, QUERY_CAPABILITIES,
// QUERY_DEVICE_TEXT), installed the first time its instance is seen (its key
// HKLM\SYSTEM\CurrentControlSet\Enum\<device id>\<instance id> gets "HardwareID",
// "CompatibleIDs", "DeviceDesc", "Service", "UpperFilters" and the package's hardware-key
// entries under "Device Parameters"), its drivers are loaded and their AddDevice called
// (lower filters, function driver, upper filters), it is started, and its bus relations are
// queried. A device no package matches is reported (UnmatchedDevices) and left without a
// function driver. Children a bus stops reporting are removed (surprise removal first when
// they were started); a device's children always go before it. A driver whose last device
// went away is unloaded (built-in drivers stay).
//
// The stand-in checks each step as a verifier would: a PnP request that succeeded without
// reaching the physical device object (PNP_IRP_NOT_PASSED_DOWN), a device still attached or
// not deleted after IRP_MN_REMOVE_DEVICE (DEVICE_NOT_DELETED_AT_REMOVE), AddDevice leaving
// DO_DEVICE_INITIALIZING set, an unnamed child device object, an invalid or duplicate device
// identity.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wide_string.h"
#include "platform/kernel/irp.h"
#include "platform/sched/thread.h"

namespace platform::kernel {

class IoManager;
class RegistryStore;

inline constexpr char16_t kEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum";

// What an installation knows about a driver: the devices it serves and how it is set up.
struct DriverPackage {
    std::vector<std::u16string> hardwareIds; // matched against hardware, then compatible ids
    std::u16string service;                  // a service key name, or a built-in driver's name
    std::vector<std::u16string> upperFilters;
    std::vector<std::u16string> lowerFilters;
    // Registry text in the .reg syntax for the device's hardware key, written the first time
    // an instance is installed. Keys are given relative to that key: "[HKR]", "[HKR\Sub]".
    std::string hardwareKey;
};

// A device the PnP manager found no package for.
struct UnmatchedDevice {
    std::u16string instancePath;
    std::vector<std::u16string> hardwareIds;
    std::vector<std::u16string> compatibleIds;
};

// A root-enumerated device (created by the machine, e.g. the USB host controller).
struct RootDevice {
    std::u16string deviceId; // "ROOT\<name>"
    std::u16string instanceId = u"0000";
    std::vector<std::u16string> hardwareIds;
    std::vector<std::u16string> compatibleIds;
    std::u16string description;
    bool rawDeviceOk = false; // starts without a function driver
};

enum class DeviceState {
    Added, // drivers attached, not started yet
    Started,
    QueryStopped,
    Stopped,
    QueryRemoved,
    SurpriseRemoved,
    Removed,  // removed while still present (can be started again)
    NoDriver, // no package matched, or its drivers did not load
    Failed,   // AddDevice or start failed
};

const char* DeviceStateName(DeviceState state);

struct DeviceInfo {
    std::u16string instancePath;
    std::u16string parent; // empty for a root device
    std::vector<std::u16string> children;
    DeviceState state = DeviceState::Added;
    NTSTATUS problem = STATUS_SUCCESS; // why it is NoDriver or Failed
    std::u16string service;
    PDEVICE_OBJECT pdo = nullptr;
    DEVICE_POWER_STATE devicePower = PowerDeviceD0;
};

// PnP steps the machine (and tests) can ask for.
enum class PnpAction {
    Start,             // a device that was removed (but is present) or stopped: start it again
    Rebalance,         // query-stop, stop, start
    QueryStopVetoed,   // query-stop, then cancel-stop (vetoed elsewhere)
    QueryRemoveVetoed, // query-remove, then cancel-remove
    Remove,            // query-remove (children first), remove; a failed query cancels
    SurpriseRemove,    // the device vanished: surprise removal, then remove
};

// Device-interface arrivals and removals, as user mode's device notifications report them.
using InterfaceCallback =
    std::function<void(const GUID& interfaceClass, const std::u16string& link, bool arrival)>;

class PnpManager {
public:
    PnpManager(sched::Scheduler& scheduler, IoManager& io);
    ~PnpManager();
    PnpManager(const PnpManager&) = delete;
    PnpManager& operator=(const PnpManager&) = delete;

    void AddDriverPackage(DriverPackage package);
    std::vector<UnmatchedDevice> UnmatchedDevices() const;

    // Creates a root device and brings it up; its instance path is returned.
    NTSTATUS CreateRootDevice(const RootDevice& device, std::u16string* instancePath = nullptr);
    NTSTATUS Perform(std::u16string_view instancePath, PnpAction action);
    // Waits until every queued enumeration and step has run.
    void WaitIdle();

    std::optional<DeviceInfo> Find(std::u16string_view instancePath) const;
    // Every device in tree order (parents before children).
    std::vector<DeviceInfo> Devices() const;
    // The instance path of a physical device object, or empty.
    std::u16string InstancePathOf(PDEVICE_OBJECT pdo) const;
    // The hardware key ("Device Parameters") of a physical device object's instance, below
    // HKEY_LOCAL_MACHINE, or empty.
    std::u16string DeviceKeyPathOf(PDEVICE_OBJECT pdo) const;

    // A pending WAIT_WAKE of a root device completes (the device signalled wake).
    NTSTATUS SignalWake(std::u16string_view instancePath);

    // System power: S3 (and other sleep states) queries then sets every started device,
    // children first; a failed query sends S0 back to those queried and answers its status.
    // S0 sets every device, parents first.
    NTSTATUS SetSystemPowerState(SYSTEM_POWER_STATE state);
    SYSTEM_POWER_STATE SystemPowerState() const;

    // Device interfaces: the enabled symbolic links of a class, and subscriptions.
    std::vector<std::u16string> EnabledInterfaces(const GUID& interfaceClass) const;
    int SubscribeInterfaces(InterfaceCallback callback);
    void Unsubscribe(int token);

    // Machine shutdown: removes every device (children first) and stops the thread.
    void Shutdown();

    // For the kernel routines.
    void InvalidateRelations(PDEVICE_OBJECT pdo);
    NTSTATUS RegisterInterface(PDEVICE_OBJECT pdo, const GUID& interfaceClass,
                               std::u16string_view reference, std::u16string* link);
    NTSTATUS SetInterfaceState(std::u16string_view link, bool enable);
    NTSTATUS OpenDeviceKey(PDEVICE_OBJECT pdo, ULONG keyType, ACCESS_MASK access, PHANDLE key);
    // Whether a driver has a device in a stack the manager has.
    bool DriverInUse(PDRIVER_OBJECT driver) const;

    struct Node;
    struct Interface;

private:
    void Run();
    void Post(std::function<void()> work);
    // Runs `work` on the PnP thread and waits for it (runs it at once on that thread).
    void RunOnThread(const std::function<void()>& work);

    // Steps (PnP thread).
    void BringUp(Node* node);
    NTSTATUS QueryIdentity(Node* node);
    void Install(Node* node);
    NTSTATUS AddDrivers(Node* node);
    NTSTATUS StartNode(Node* node);
    void Enumerate(Node* node);
    void RemoveTree(Node* node, bool surprise, bool missing);
    void SurpriseTree(Node* node);
    void RemoveNodes(Node* node, bool missing);
    void RemoveStack(Node* node);
    void Forget(Node* node);
    void UnloadUnused(const std::vector<PDRIVER_OBJECT>& drivers);
    NTSTATUS QueryRemoveTree(Node* node, std::vector<Node*>* queried);
    NTSTATUS DoPerform(Node* node, PnpAction action);
    void DisableInterfaces(Node* node);
    void Publish(const GUID& interfaceClass, const std::u16string& link, bool arrival);
    NTSTATUS SendPowerIrp(Node* node, UCHAR minor, SYSTEM_POWER_STATE state);

    // Node changes other threads read (under mutex_).
    void Set(Node* node, DeviceState state, NTSTATUS problem = STATUS_SUCCESS);
    void SetDrivers(Node* node, std::vector<PDRIVER_OBJECT> drivers);
    Node* FindLocked(std::u16string_view instancePath) const;
    Node* NodeOf(PDEVICE_OBJECT pdo) const;
    DeviceInfo InfoOf(const Node* node) const;
    void Collect(Node* node, std::vector<Node*>* order, bool parentsFirst) const;

    sched::Scheduler& scheduler_;
    IoManager& io_;
    PDRIVER_OBJECT rootDriver_ = nullptr;
    mutable std::mutex mutex_; // tree, packages, interfaces, queue
    std::unique_ptr<Node> root_;
    std::vector<DriverPackage> packages_;
    std::vector<UnmatchedDevice> unmatched_;
    std::vector<std::unique_ptr<Interface>> interfaces_;
    std::map<int, InterfaceCallback> subscribers_;
    int nextToken_ = 1;
    std::vector<std::function<void()>> queue_;
    sched::Event ready_{};
    bool stopping_ = false;
    bool busy_ = false;
    SYSTEM_POWER_STATE systemPower_ = PowerSystemWorking;
    std::unique_ptr<sched::Thread> thread_;
    std::atomic<sched::ThreadObject*> threadObject_{nullptr};
};

} // namespace platform::kernel

// Plug and Play and power routines drivers call.
VOID IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type);
// Opens the hardware key ("Device Parameters") of a physical device object's instance
// (PLUGPLAY_REGKEY_DEVICE), creating it when missing. STATUS_INVALID_DEVICE_REQUEST for a
// device object that is no known physical device object, STATUS_INVALID_PARAMETER for
// another key type.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey);
// Registers an interface of a class for a physical device object; SymbolicLinkName gets
// "\??\<instance path with '#' for '\'>#{class}[\reference]" (free it with
// RtlFreeUnicodeString). Registering again gives the same name.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName);
// Enabling creates the link (to the physical device object) and reports an arrival;
// disabling removes it and reports a removal. STATUS_OBJECT_NAME_EXISTS when already enabled,
// STATUS_OBJECT_NAME_NOT_FOUND for an unknown or already disabled interface.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

typedef VOID REQUEST_POWER_COMPLETE(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                    POWER_STATE PowerState, PVOID Context,
                                    PIO_STATUS_BLOCK IoStatus);
using PREQUEST_POWER_COMPLETE = REQUEST_POWER_COMPLETE*;

// Sends a power request to the top of the device's stack from a system worker thread (so at
// PASSIVE_LEVEL); CompletionFunction runs when it completes, in the requesting driver's
// scope. STATUS_PENDING on success; *Irp (optional) names the request, e.g. to cancel a
// WAIT_WAKE. STATUS_INVALID_PARAMETER_2 for another minor function.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp);
// IoCallDriver for power requests (any other IRP stops the machine).
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Lets the next power request reach the device (no serialisation is needed here; the call is
// checked to name a power request).
VOID PoStartNextPowerIrp(PIRP Irp);
// Records the device's new power state; returns the previous one.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);
