// A started function device on the emulated interface, and commands issued to its transport
// directly, as the driver's own callers issue them.
#pragma once

#include "driver/boot/device_command.h"
#include "driver/core/status.h"
#include "driver/tests/driver_machine.h"
#include "peers/quintara/data_plane.h"
#include "platform/kernel/driver_scope.h"

namespace driver_test {

// One command issued from the test with the completion time recorded.
struct IssuedCommand {
    DeviceCommand command;
    KEVENT done;
    LONGLONG completedMs = -1;
};

class MessagePathTest : public DriverMachineTest {
protected:
    void SetUp() override;

    peers::quintara::DataPlane& Plane() { return Device(port_).Plane(); }
    UsbFunctionDevice& Function() { return *function_; }

    // Runs `call` as the driver's own code (its allocations charged to the driver), with the
    // driver-wide mutex held when `locked`.
    template <typename Call>
    auto AsDriver(Call call, bool locked = true) {
        platform::kernel::DriverScope scope(Driver()->DriverObject());
        if (!locked)
            return call();
        struct Mutex {
            KernelDriver* driver;
            explicit Mutex(KernelDriver* d) : driver(d) { driver->LockMutex(); }
            ~Mutex() { driver->UnlockMutex(); }
        } mutex(Driver());
        return call();
    }

    // Prepares a command (arguments from byte 4 on) and submits it.
    void Issue(IssuedCommand& issued, UCHAR code, UCHAR length, ULONG timeoutMs,
               std::initializer_list<UCHAR> arguments);
    // Waits for the command (at most `limitMs` of machine time); its status.
    NTSTATUS Await(IssuedCommand& issued, LONGLONG limitMs = 10000);
    // A register access by the driver's own path, under the driver-wide mutex.
    NTSTATUS ReadRegister(UCHAR reg, USHORT* value);
    // The emulated interface's register as the device holds it.
    USHORT DeviceRegister(unsigned reg);
    // Queues bytes the device will send on the message IN pipe as they are, and waits until
    // the host has taken them.
    void DeviceSends(std::initializer_list<std::uint8_t> bytes);
    void DeviceSendsHostile(peers::quintara::HostileMessage kind);

    unsigned port_ = 0;
    UsbFunctionDevice* function_ = nullptr;

private:
    void AwaitDelivery(std::size_t before);
};

} // namespace driver_test
