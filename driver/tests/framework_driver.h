// A small PnP driver built on the driver's device-object framework, for the framework's
// tests (it is not the system's driver). Its function device (a bus function device) records
// every hook it gets and can be told to refuse steps; it reports raw child devices on demand.
// Loaded through its service key "QxFrameTest" (image "qxframetest.sys") for the hardware id
// "ROOT\QXFRAME".
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"

namespace framework {

inline constexpr char16_t kService[] = u"QxFrameTest";
inline constexpr char16_t kImage[] = u"qxframetest.sys";
inline constexpr char16_t kHardwareId[] = u"ROOT\\QXFRAME";
inline constexpr char16_t kChildDeviceId[] = u"QXFRAME\\CHILD";

struct Record {
    std::mutex mutex;
    std::vector<std::string> calls; // hooks in order, e.g. "start", "power-down D3"
    // Answers of the hooks.
    NTSTATUS startResult = STATUS_SUCCESS;
    NTSTATUS queryStopResult = STATUS_SUCCESS;
    NTSTATUS queryRemoveResult = STATUS_SUCCESS;
    NTSTATUS queryDevicePowerResult = STATUS_SUCCESS;
    ULONG unloads = 0;

    void Reset();
    void Note(std::string call);
    std::vector<std::string> Calls();
};
Record& Frame();

// Writes the service key, registers the image and adds the driver package.
void Install();

// The function device of the running instance (null when there is none).
bool HasBus();
// Creates a child and reports it (the bus relations are invalidated); its index, 0 on failure.
int PlugChild();
// Stops reporting every child.
void UnplugChildren();
// Device objects of children still alive.
int LiveChildren();
// The function device's PnP state.
ULONG BusPnpState();

} // namespace framework
