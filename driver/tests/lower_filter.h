// A lower filter for the driver's tests: it sits between the function device and the bus's
// physical device object, passes every request on, and once it has passed the device's start
// down it refuses the requests of one kind, so that each step of the start, or a transfer of
// the running device, can be made to fail against the real bus.
#pragma once

#include <string>

#include "platform/kernel/kernel.h"

namespace driver_test::lower_filter {

// The built-in filter driver's name; a driver package names it among its lower filters.
inline constexpr char16_t kDriverName[] = u"QxLowerFilter";

enum class Refuse {
    Nothing,
    BusInterface,     // IRP_MN_QUERY_INTERFACE of the USB bus interface, every version
    InstanceId,       // IRP_MN_QUERY_ID for the instance id
    Capabilities,     // IRP_MN_QUERY_CAPABILITIES
    DeviceDescriptor, // the device descriptor (an URB the bus stalls)
    DeviceInfo,       // vendor request 0x03, the device information record (stalled)
    MidiOutput,       // an interrupt OUT transfer of a MIDI output packet (a transaction error)
    PipeReset,        // a pipe reset (the device stalls the clear-feature request)
};

// From the next start on: after `skip` matching requests pass, `times` of them (0: every one)
// are refused. Arm(Refuse::Nothing) lets everything pass again.
void Arm(Refuse what, unsigned skip = 0, unsigned times = 0);
// How many requests were refused since the last Arm.
unsigned Refused();
// From the next start on, the instance-id query is answered here with `id` (empty: passed on
// to the bus).
void AnswerInstanceId(const std::u16string& id);

// Creates the built-in filter driver on the current kernel.
NTSTATUS CreateDriver(platform::kernel::Kernel& kernel);

} // namespace driver_test::lower_filter
