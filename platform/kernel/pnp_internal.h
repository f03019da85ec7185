// The PnP manager's records and helpers, shared by its source files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/pnp_manager.h"

namespace platform::kernel {

struct PnpManager::Node {
    PDEVICE_OBJECT pdo = nullptr; // referenced while the node exists
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    std::u16string deviceId, instanceId, instancePath, description, location;
    std::vector<std::u16string> hardwareIds, compatibleIds;
    DEVICE_CAPABILITIES capabilities{};
    std::u16string service;
    std::vector<std::u16string> upperFilters, lowerFilters;
    std::vector<PDRIVER_OBJECT> drivers; // loaded for this stack
    DeviceState state = DeviceState::Added;
    NTSTATUS problem = STATUS_SUCCESS;
    bool reported = true;
    bool root = false; // a root device (its physical device object is the manager's)
};

struct PnpManager::Interface {
    GUID classGuid;
    std::u16string link; // "\??\..."
    PDEVICE_OBJECT pdo;
    bool enabled = false;
};

// The answer to a PnP or power request the manager sent.
struct PnpAnswer {
    NTSTATUS status;
    ULONG_PTR information;
    PDEVICE_OBJECT lowest; // the deepest device the request reached
};

// Sends a request to the top of a physical device object's stack and waits for it; the
// request starts with STATUS_NOT_SUPPORTED.
PnpAnswer SendToStack(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor,
                      const std::function<void(PIO_STACK_LOCATION)>& setup);
// Same for PnP requests that must reach the physical device object when they succeed.
PnpAnswer SendPnp(PDEVICE_OBJECT pdo, UCHAR minor,
                  const std::function<void(PIO_STACK_LOCATION)>& setup = {});

// The root bus driver: its physical device objects and what they answer.
DRIVER_INITIALIZE RootBusEntry;
NTSTATUS CreateRootPdo(PDRIVER_OBJECT rootDriver, const RootDevice& device, PDEVICE_OBJECT* pdo);
// The device vanished: its REMOVE deletes it.
void MarkRootPdoMissing(PDEVICE_OBJECT pdo);
NTSTATUS SignalRootWake(PDEVICE_OBJECT pdo);

const char* PnpMinorName(UCHAR minor);
std::u16string GuidText(const GUID& guid);

} // namespace platform::kernel
