// The driver's own notifications to the connections.
//
// Reduced: until the message relay exists no connection has a queue, so a notification
// reaches no one.
#include "driver/core/kernel_driver.h"

void KernelDriver::PostNotification(ULONG, const void*, ULONG) {}
