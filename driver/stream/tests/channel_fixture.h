// The real driver with one emulated interface plugged, and a program that drives it as the
// service does (its server handle bound to the device): the helpers of the tests of the
// channel set through the control device.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/core/kernel_driver.h"
#include "driver/stream/hw_port.h"
#include "driver/stream/tests/streaming_service.h"
#include "platform/kernel/registry_store.h"

namespace stream_test {

class ChannelTest : public control_test::ControlTest {
protected:
    // Plugs an application device as `configure` leaves it.
    void PlugDevice(const std::function<void(driver_test::QuintaraConfig&)>& configure = {}) {
        driver_test::QuintaraConfig config = driver_test::ApplicationDevice();
        if (configure)
            configure(config);
        port_ = Plug(config);
        ASSERT_EQ(StateOf(port_), driver_test::DeviceState::Started);
        id_ = DeviceList().Devices[0].DeviceId;
    }
    // `body` as the service, its server handle bound to the device; streaming is brought down
    // behind it.
    void RunAsService(const std::function<void(Service&, HANDLE)>& body) {
        EXPECT_EQ(Run(u"service.exe",
                      [&] {
                          Service service;
                          EXPECT_EQ(
                              Call(service.Server(), ZENTOR_IOCTL_OPEN_DEVICE, &id_, sizeof id_),
                              0u);
                          body(service, service.Server());
                          service.BringDown();
                          return 0u;
                      }),
                  0u);
    }

    UsbFunctionDevice& Function() { return *FunctionDevice(port_); }
    ChannelSetManager& Channels() { return Function().ChannelSet(); }
    HwPort* Port(bool input, ULONG type, ULONG index) {
        return Channels().FindChannel(input, index, type);
    }
    // Test bindings of ASIO rings on a port's halves (under the driver-wide spin lock).
    void Bind(HwPort* port, ULONG side, std::vector<LONG>& ring) {
        ASSERT_NE(port, nullptr);
        const KIRQL irql = Driver()->LockSpin();
        EXPECT_TRUE(port->Half(side).asio.Bind(ring.data(), ULONG(ring.size())));
        Driver()->UnlockSpin(irql);
    }
    void Unbind(HwPort* port) {
        const KIRQL irql = Driver()->LockSpin();
        port->Half(0).asio.Clear();
        port->Half(1).asio.Clear();
        Driver()->UnlockSpin(irql);
    }

    // A REG_DWORD below the device key ("Device Parameters" + `subkey`), or ~0.
    ULONG DeviceValue(const std::u16string& subkey, const char16_t* name) {
        platform::kernel::RegistryValue value;
        const std::u16string key = std::u16string(platform::kernel::kEnumKey) + u"\\" +
                                   K().Pnp().InstancePathOf(Host().Status(port_).pdo) +
                                   u"\\Device Parameters" + subkey;
        if (!NT_SUCCESS(K().Registry().QueryValue(platform::kernel::RegistryRoot::LocalMachine, key,
                                                  name, &value)) ||
            value.data.size() != 4)
            return ~0u;
        ULONG dword;
        std::memcpy(&dword, value.data.data(), 4);
        return dword;
    }
    // A value in the device key's "Settings" subkey (its port keys below it), or ~0.
    ULONG DeviceSetting(const std::u16string& subkey, const char16_t* name) {
        return DeviceValue(u"\\Settings" + subkey, name);
    }

    unsigned port_ = 0;
    ULONGLONG id_ = 0;
};

} // namespace stream_test
