#include "asio/tests/asio_machine.h"

#include "platform/base/guid_string.h"
#include "platform/gui/dialogs/message_box.h"

namespace asio_test {

std::u16string ClassKey() {
    return u"CLSID\\" + platform::base::GuidToString(QUINTARA_ASIO_CLSID);
}

std::u16string ServerKey() {
    return ClassKey() + u"\\InprocServer32";
}

// The base class comes first, because it provides the machine that the image and the layers are
// attached to.
void AsioMachineTest::SetUp() {
    ServiceTest::SetUp();
    machine_->RegisterProgramImage(AsioImage());
    painting_ = std::make_unique<platform::gui::paint::PaintLayer>(machine_->Windows());
    input_ = std::make_unique<platform::gui::input::InputLayer>(machine_->Windows());
    dialogs_ = std::make_unique<platform::gui::dialogs::DialogLayer>(machine_->Windows());
    controls_ = std::make_unique<platform::gui::controls::ControlsLayer>(machine_->Windows());
    platform::gui::dialogs::ClearMessageBoxCalls();
    // Answers any message box with OK, so that no test waits for a user.
    platform::gui::dialogs::SetMessageBoxScript([](HWND, const auto&) { return IDOK; });
}

// The service goes first, while the machine its program runs in still exists; the layers follow in
// the reverse of their creation.
void AsioMachineTest::TearDown() {
    service_.reset();
    platform::gui::dialogs::SetMessageBoxScript(nullptr);
    // The layers go before the machine's window manager.
    controls_.reset();
    dialogs_.reset();
    input_.reset();
    painting_.reset();
    ServiceTest::TearDown();
}

bool AsioMachineTest::PlugAndServe(StandInOptions options) {
    return PlugAndServe(driver_test::ApplicationDevice(), options);
}

bool AsioMachineTest::PlugAndServe(const driver_test::QuintaraConfig& config,
                                   StandInOptions options) {
    port_ = Plug(config);
    // Without a started device there would be no entry in the device list for StartStandIn to
    // read.
    if (StateOf(port_) != driver_test::DeviceState::Started)
        return false;
    return StartStandIn(options);
}

bool AsioMachineTest::StartStandIn(StandInOptions options) {
    // A copy: the list's records are packed.
    const ULONGLONG device = DeviceList().Devices[0].DeviceId;
    service_ = std::make_unique<StandInService>(
        [this](const std::u16string& name, std::function<DWORD()> body) {
            return Start(name, std::move(body));
        },
        device, options);
    // The service gets the machine's own wait, and the result tells whether it came up in time.
    return service_->Start(
        [this](const std::function<bool()>& done, LONGLONG ms) { return RunUntil(done, ms); });
}

// Calls an export that has DllRegisterServer's signature from a process of its own. The result
// stays E_FAIL when the library does not load or lacks the export.
HRESULT AsioMachineTest::CallExport(const char* name, const char16_t* library) {
    HRESULT result = E_FAIL;
    Run(u"register.exe", [&] {
        HMODULE module = LoadLibraryW(library);
        if (module == nullptr)
            return 1u;
        auto routine = ExportedRoutine<DllRegisterServerRoutine>(GetProcAddress(module, name));
        if (routine != nullptr)
            result = routine();
        FreeLibrary(module);
        return 0u;
    });
    return result;
}

// The body receives the only reference and must release it, since COM is shut down right after.
DWORD AsioMachineTest::Host(const std::function<void(IASIO*)>& body) {
    return Run(u"host.exe", [&] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        void* object = nullptr;
        // ASIO drivers use their class ID as the interface ID too, so it is passed twice.
        const HRESULT hr = CoCreateInstance(QUINTARA_ASIO_CLSID, nullptr, CLSCTX_INPROC_SERVER,
                                            QUINTARA_ASIO_CLSID, &object);
        EXPECT_EQ(hr, S_OK);
        body(static_cast<IASIO*>(object));
        CoUninitialize();
        return 0u;
    });
}

DWORD AsioMachineTest::HostProgram(const std::function<void(peers::asio_host::AsioHost&)>& body,
                                   peers::asio_host::HostSupport support) {
    return Run(u"host.exe", [&] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        {
            // The inner scope destroys the host, and with it its hold on the driver, before
            // CoUninitialize.
            peers::asio_host::AsioHost host(support);
            EXPECT_EQ(host.Load(QUINTARA_ASIO_CLSID), S_OK);
            if (host.Driver() != nullptr)
                body(host);
        }
        CoUninitialize();
        return 0u;
    });
}

bool AsioMachineTest::Serve(StandInOptions options) {
    // The driver is registered only once the service is up.
    return PlugAndServe(options) && CallExport("DllRegisterServer") == S_OK;
}

// Gives an empty string when the key or the value cannot be read.
std::u16string AsioMachineTest::RegistryString(HKEY root, const std::u16string& key,
                                               const char16_t* value) {
    std::u16string text;
    Run(u"regread.exe", [&] {
        HKEY handle = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
            return 0u;
        WCHAR data[400] = {};
        // Two bytes fewer than the array, 798 of 800, so the last character stays zero and ends a
        // value stored without a terminator.
        DWORD bytes = sizeof data - 2;
        if (RegQueryValueExW(handle, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                             &bytes) == ERROR_SUCCESS)
            text = data;
        RegCloseKey(handle);
        return 0u;
    });
    return text;
}

bool AsioMachineTest::KeyExists(HKEY root, const std::u16string& key) {
    bool exists = false;
    Run(u"regread.exe", [&] {
        HKEY handle = nullptr;
        exists = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS;
        if (exists)
            RegCloseKey(handle);
        return 0u;
    });
    return exists;
}

} // namespace asio_test
