// The device interface class the USB stack publishes for every device on the bus, under which
// programs find USB devices and hear of their arrival and removal
// (RegisterDeviceNotificationW). Its links read "\\?\USB#VID_xxxx&PID_xxxx#<instance>#{class}".
#pragma once

#include "platform/base/wintypes.h"

inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
