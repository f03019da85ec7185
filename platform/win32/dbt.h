// Device broadcasts: the events of WM_DEVICECHANGE and SERVICE_CONTROL_DEVICEEVENT, the
// records they point to, and the registration of device-interface notifications.
#pragma once

#include <cstddef>

#include "platform/win32/minwindef.h"

// Events (WM_DEVICECHANGE wParam, a service handler's event type).
#define DBT_DEVNODES_CHANGED 0x0007
#define DBT_QUERYCHANGECONFIG 0x0017
#define DBT_CONFIGCHANGED 0x0018
#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEQUERYREMOVE 0x8001
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002
#define DBT_DEVICEREMOVEPENDING 0x8003
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVICETYPESPECIFIC 0x8005
#define DBT_CUSTOMEVENT 0x8006

// Device types of a broadcast record.
#define DBT_DEVTYP_OEM 0x00000000
#define DBT_DEVTYP_VOLUME 0x00000002
#define DBT_DEVTYP_PORT 0x00000003
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005
#define DBT_DEVTYP_HANDLE 0x00000006

// The header every broadcast record starts with.
struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);

// A device interface: its class and (in a notification) its symbolic link name, "\\?\...",
// terminated; dbcc_size counts the record up to and including the terminator.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype; // DBT_DEVTYP_DEVICEINTERFACE
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};
using PDEV_BROADCAST_DEVICEINTERFACE_W = DEV_BROADCAST_DEVICEINTERFACE_W*;
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == 12);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == 28);

struct DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype; // DBT_DEVTYP_VOLUME
    DWORD dbcv_reserved;
    DWORD dbcv_unitmask;
    WORD dbcv_flags;
};
static_assert(sizeof(DEV_BROADCAST_VOLUME) == 20);

struct DEV_BROADCAST_PORT_W {
    DWORD dbcp_size;
    DWORD dbcp_devicetype; // DBT_DEVTYP_PORT
    DWORD dbcp_reserved;
    WCHAR dbcp_name[1];
};
static_assert(sizeof(DEV_BROADCAST_PORT_W) == 16);

// Recipients of RegisterDeviceNotificationW.
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004

using HDEVNOTIFY = PVOID;
using PHDEVNOTIFY = HDEVNOTIFY*;

// Registers a window (WM_DEVICECHANGE) or a service status handle (the service's
// HandlerEx with SERVICE_CONTROL_DEVICEEVENT) for the arrivals and removals of device
// interfaces. The filter is a DEV_BROADCAST_DEVICEINTERFACE_W of at least 32 bytes naming the
// class (every class with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES). Null with the last error set
// on failure: ERROR_INVALID_DATA for a filter of another type or size,
// ERROR_INVALID_WINDOW_HANDLE / ERROR_INVALID_HANDLE for a recipient that does not exist,
// ERROR_INVALID_PARAMETER for unknown flags.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
// ERROR_INVALID_HANDLE for a handle that is not a registration.
BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);
