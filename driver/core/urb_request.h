// Sending an URB down the device stack in an IRP: the next stack location carries it as
// IOCTL_INTERNAL_USB_SUBMIT_URB. SendUrb is for the IRPs a transfer owns and reuses for every
// submission, with a completion routine called on success, error and cancel.
#pragma once

#include "platform/kernel/wdm.h"
#include "platform/usb/usb.h"
#include "platform/usb/usbioctl.h"

// The next stack location of `irp` submits `urb`.
inline void SetUrbRequest(PIRP irp, URB* urb) {
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    stack->Parameters.Others.Argument1 = urb;
}

// Reuses `irp` for `urb`, sets `done` with `context` and calls `lower`; its answer.
inline NTSTATUS SendUrb(PDEVICE_OBJECT lower, PIRP irp, URB* urb, PIO_COMPLETION_ROUTINE done,
                        PVOID context) {
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    SetUrbRequest(irp, urb);
    IoSetCompletionRoutine(irp, done, context, TRUE, TRUE, TRUE);
    return IoCallDriver(lower, irp);
}
