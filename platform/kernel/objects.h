// Device and driver objects, as far as the facilities here use them: a work item belongs
// to a device object. The I/O manager completes these records.
#pragma once

#include "platform/kernel/kernel_types.h"

struct DRIVER_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;

struct DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    PVOID DeviceExtension;
    ULONG Flags;
};
using PDEVICE_OBJECT = DEVICE_OBJECT*;
