// Two built-in test drivers forming a device stack, "upper" over "lower", whose dispatch
// routines each test sets, for the IRP routines' tests.
#pragma once

#include <functional>

#include "platform/kernel/wdm.h"

namespace kernel_test {

struct DeviceStack {
    // Creates both drivers (built-in) and the stack: one lower device, the upper attached.
    DeviceStack();
    // Detaches and deletes the devices and unloads both drivers.
    ~DeviceStack();
    DeviceStack(const DeviceStack&) = delete;
    DeviceStack& operator=(const DeviceStack&) = delete;

    PDRIVER_OBJECT upperDriver = nullptr;
    PDRIVER_OBJECT lowerDriver = nullptr;
    PDEVICE_OBJECT upper = nullptr;
    PDEVICE_OBJECT lower = nullptr;
    // Every major function of each driver goes to these.
    static std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> upperDispatch;
    static std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> lowerDispatch;
};

// Completes an IRP with a status and information.
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

// The buffered device control the helpers below send.
inline constexpr ULONG kStackCode = CTL_CODE(0x8124, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Sends a threaded device control to the top of the stack and waits for it; returns its
// final status (and byte count). `cancel` cancels it once it has pended.
NTSTATUS SendThreaded(const DeviceStack& stack, PVOID input = nullptr, ULONG inputLength = 0,
                      PVOID output = nullptr, ULONG outputLength = 0,
                      ULONG_PTR* information = nullptr, bool cancel = false);

} // namespace kernel_test
