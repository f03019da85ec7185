// Connections of the control device. Until the connection objects exist, no connection can
// be bound to a device, so there is no binding to forget.
#include "driver/control/control_device.h"

void ControlDevice::UnbindDevice(UsbFunctionDevice*) {}
