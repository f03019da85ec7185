// Internal device control codes of the USB stack: a client driver sends its URBs to the
// physical device object of its USB device with IOCTL_INTERNAL_USB_SUBMIT_URB
// (IRP_MJ_INTERNAL_DEVICE_CONTROL, the URB as Parameters.Others.Argument1).
#pragma once

#include "platform/kernel/objects.h"

#define USB_SUBMIT_URB 0

#define IOCTL_INTERNAL_USB_SUBMIT_URB                                                              \
    CTL_CODE(FILE_DEVICE_USB, USB_SUBMIT_URB, METHOD_NEITHER, FILE_ANY_ACCESS)
