// The ASIO driver image in a machine with the real kernel driver, the real service and an
// emulated interface: programs of that machine register the driver and play the host.
#pragma once

#include <functional>
#include <string>

#include "asio/asio_image.h"
#include "asio/asio_registration.h"
#include "asio/tests/stand_in_service.h"
#include "peers/asio_host/asio_host.h"
#include "platform/com/iasio.h"
#include "platform/gui/controls/controls_layer.h"
#include "platform/gui/dialogs/dialog_layer.h"
#include "platform/gui/input/input_layer.h"
#include "platform/gui/paint/paint_layer.h"
#include "service/tests/service_fixture.h"

namespace asio_test {

using control_test::Process;

class AsioMachineTest : public service_test::ServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs the interface (the application device unless given) and starts the stand-in
    // service; true once streaming is Ready.
    bool PlugAndServe(StandInOptions options = {});
    bool PlugAndServe(const driver_test::QuintaraConfig& config, StandInOptions options);
    // Starts the stand-in service for the plugged interface; true once streaming is Ready.
    bool StartStandIn(StandInOptions options);
    // Runs a program that loads the driver library and calls one of its registration
    // exports ("DllRegisterServer"); its result.
    HRESULT CallExport(const char* name, const char16_t* library = kAsioImagePath);
    // Runs `body` as a host program with COM initialised and the driver object created through
    // COM (null when it could not be created; the body releases it).
    DWORD Host(const std::function<void(IASIO*)>& body);
    // Runs `body` as a host program with the ASIO host peer, its driver loaded (and released
    // when the body returns).
    DWORD HostProgram(const std::function<void(peers::asio_host::AsioHost&)>& body,
                      peers::asio_host::HostSupport support = {});
    // PlugAndServe and the driver registered.
    bool Serve(StandInOptions options = {});
    // The requests the stand-in service answered.
    std::vector<StandInService::Request> Requests() { return service_->Requests(); }
    // The default value of a key, or "" when it cannot be read.
    std::u16string RegistryString(HKEY root, const std::u16string& key,
                                  const char16_t* value = nullptr);
    bool KeyExists(HKEY root, const std::u16string& key);

    unsigned port_ = 0;
    std::unique_ptr<StandInService> service_;
    // The window layers a message box needs.
    std::unique_ptr<platform::gui::paint::PaintLayer> painting_;
    std::unique_ptr<platform::gui::input::InputLayer> input_;
    std::unique_ptr<platform::gui::dialogs::DialogLayer> dialogs_;
    std::unique_ptr<platform::gui::controls::ControlsLayer> controls_;
};

// The class key and its server key of the driver.
std::u16string ClassKey();
std::u16string ServerKey();
inline const std::u16string kAsioRegistryKey = u"SOFTWARE\\ASIO\\Quintara ASIO";

} // namespace asio_test
