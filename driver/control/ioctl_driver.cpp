// Codes answered by the dispatcher itself: driver information, the trace mask of a build
// without tracing, the device list, the binding and the device check.
#include "driver/control/client_connection.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"

namespace ioctl {

NTSTATUS GetDriverInfo(IoctlRequest& request) {
    ZENTOR_DRIVER_INFO info = {};
    info.InterfaceMajor = ZENTOR_INTERFACE_VERSION_MAJOR;
    info.InterfaceMinor = ZENTOR_INTERFACE_VERSION_MINOR;
    info.DriverMajor = ZENTOR_DRIVER_VERSION_MAJOR;
    info.DriverMinor = ZENTOR_DRIVER_VERSION_MINOR;
    info.DriverBuild = ZENTOR_DRIVER_VERSION_BUILD;
    info.Flags = 0; // built without tracing
    RtlCopyMemory(request.buffer, &info, sizeof info);
    return STATUS_SUCCESS;
}

NTSTATUS GetTraceMask(IoctlRequest& request) {
    RtlZeroMemory(request.buffer, sizeof(ULONG));
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS SetTraceMask(IoctlRequest&) {
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS SaveTraceMask(IoctlRequest&) {
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS GetDeviceList(IoctlRequest& request) {
    request.driver->GetDeviceList(request.As<ZENTOR_DEVICE_LIST>());
    return STATUS_SUCCESS;
}

NTSTATUS OpenDevice(IoctlRequest& request) {
    ULONGLONG id;
    RtlCopyMemory(&id, request.buffer, sizeof id);
    return request.connection->BindDevice(id);
}

NTSTATUS CheckDevice(IoctlRequest&) {
    return STATUS_SUCCESS; // the table's binding check found the device present
}

} // namespace ioctl
