// What every pass-through filter driver of the test peers does: attach a device above a
// physical device object, and hand a request on to the device below (a power request with the
// power manager's rules; a removal detaches and deletes the filter's device afterwards).
#pragma once

#include "platform/kernel/wdm.h"

namespace peers::filter {

// The first member of every filter device's extension.
struct FilterExtension {
    PDEVICE_OBJECT lower;
};

// AddDevice: a device with an extension of `extensionSize` bytes (zeroed, at least a
// FilterExtension) attached above `pdo`.
NTSTATUS AddFilterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, ULONG extensionSize);
// DriverEntry: every request goes to `dispatch`, devices come through `addDevice`.
void InitFilterDriver(PDRIVER_OBJECT driver, PDRIVER_DISPATCH dispatch,
                      PDRIVER_ADD_DEVICE addDevice);
// Hands the request to the device below.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp);

} // namespace peers::filter
