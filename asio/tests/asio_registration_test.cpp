// Registration of the driver library, hosts finding it under the ASIO key and creating it
// through COM, and the library's unloading.
#include "asio/tests/asio_machine.h"
#include "peers/asio_host/installed_drivers.h"
#include "platform/gui/dialogs/message_box.h"

namespace asio_test {
namespace {

constexpr char16_t kInstalledPath[] = u"c:\\program files\\quintara\\qxquintaraasio_x64.dll";
constexpr char16_t kOtherPath[] = u"D:\\Audio\\Drivers\\QXQuintaraAsio_x64.dll";

class AsioRegistrationTest : public AsioMachineTest {
protected:
    void SetValue(HKEY root, const std::u16string& key, const char16_t* name,
                  const std::u16string& value) {
        Run(u"regwrite.exe", [&] {
            HKEY handle = nullptr;
            EXPECT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &handle, nullptr),
                      ERROR_SUCCESS);
            RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2));
            RegCloseKey(handle);
            return 0u;
        });
    }
};

TEST_F(AsioRegistrationTest, RegistrationWritesTheClassKeyAndTheAsioKey) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    EXPECT_EQ(RegistryString(HKEY_CLASSES_ROOT, ClassKey()), u"Quintara USB ASIO Driver");
    EXPECT_EQ(RegistryString(HKEY_CLASSES_ROOT, ServerKey()), kInstalledPath);
    EXPECT_EQ(RegistryString(HKEY_CLASSES_ROOT, ServerKey(), u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, kAsioRegistryKey, u"CLSID"), ClassKey().substr(6));
    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, kAsioRegistryKey, u"Description"),
              u"Quintara USB ASIO Driver");

    // Again from the same file: the class key stays as it is, the ASIO key is written anew.
    SetValue(HKEY_CLASSES_ROOT, ClassKey(), u"Marker", u"class");
    SetValue(HKEY_LOCAL_MACHINE, kAsioRegistryKey, u"Marker", u"asio");
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    EXPECT_EQ(RegistryString(HKEY_CLASSES_ROOT, ClassKey(), u"Marker"), u"class");
    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, kAsioRegistryKey, u"Marker"), u"");
    EXPECT_EQ(RegistryString(HKEY_LOCAL_MACHINE, kAsioRegistryKey, u"CLSID"), ClassKey().substr(6));
    EXPECT_TRUE(platform::gui::dialogs::MessageBoxCalls().empty());
}

TEST_F(AsioRegistrationTest, TheRegisteredPathIsComparedWithoutCase) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    SetValue(HKEY_CLASSES_ROOT, ServerKey(), nullptr,
             u"C:\\PROGRAM FILES\\QUINTARA\\QXQUINTARAASIO_X64.DLL");
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    EXPECT_EQ(RegistryString(HKEY_CLASSES_ROOT, ServerKey()),
              u"C:\\PROGRAM FILES\\QUINTARA\\QXQUINTARAASIO_X64.DLL");
}

TEST_F(AsioRegistrationTest, RegisteringFromAnotherFolderReplacesThePath) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    SetValue(HKEY_CLASSES_ROOT, ClassKey(), u"Marker", u"class");
    // The same library copied to another folder (this machine holds one image per file name).
    machine_->RegisterProgramImage(AsioImage(kOtherPath));
    ASSERT_EQ(CallExport("DllRegisterServer", kOtherPath), S_OK);
    EXPECT_EQ(RegistryString(HKEY_CLASSES_ROOT, ServerKey()),
              u"d:\\audio\\drivers\\qxquintaraasio_x64.dll");
    EXPECT_EQ(RegistryString(HKEY_CLASSES_ROOT, ClassKey()), u"Quintara USB ASIO Driver");
    EXPECT_EQ(RegistryString(HKEY_CLASSES_ROOT, ClassKey(), u"Marker"), u"")
        << "the old class key was deleted first";
}

TEST_F(AsioRegistrationTest, UnregistrationRemovesBothKeys) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAsioRegistryKey));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO"));
    // Nothing left to remove is no failure.
    EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_TRUE(platform::gui::dialogs::MessageBoxCalls().empty());
}

TEST_F(AsioRegistrationTest, AClassKeyThatCannotBeDeletedIsReported) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    // A subkey the driver does not know keeps the class key from being deleted.
    SetValue(HKEY_CLASSES_ROOT, ClassKey() + u"\\Extra", u"Marker", u"x");
    EXPECT_EQ(CallExport("DllUnregisterServer"), -1);
    const auto boxes = platform::gui::dialogs::MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Unregister server failed ! (5)");
    EXPECT_EQ(boxes[0].caption, u"Quintara USB ASIO Driver");
    EXPECT_EQ(boxes[0].type, UINT(MB_OK));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey())) << "the server key went first";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAsioRegistryKey));
}

TEST_F(AsioRegistrationTest, AHostFindsTheDriverAndTheLibraryUnloadsWithItsLastObject) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    Run(u"host.exe", [] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        const auto drivers = peers::asio_host::InstalledDrivers();
        EXPECT_EQ(drivers.size(), 1u);
        if (drivers.empty())
            return 1u;
        EXPECT_EQ(drivers[0].name, u"Quintara ASIO");
        EXPECT_EQ(drivers[0].description, u"Quintara USB ASIO Driver");
        EXPECT_TRUE(IsEqualCLSID(drivers[0].clsid, QUINTARA_ASIO_CLSID));
        void* first = nullptr;
        void* second = nullptr;
        EXPECT_EQ(CoCreateInstance(drivers[0].clsid, nullptr, CLSCTX_INPROC_SERVER,
                                   drivers[0].clsid, &first),
                  S_OK);
        EXPECT_EQ(CoCreateInstance(drivers[0].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   &second),
                  S_OK);
        HMODULE library = GetModuleHandleW(u"qxquintaraasio_x64.dll");
        EXPECT_NE(library, nullptr);
        auto canUnload =
            ExportedRoutine<DllCanUnloadNowRoutine>(GetProcAddress(library, "DllCanUnloadNow"));
        auto* asio = static_cast<IASIO*>(first);
        EXPECT_EQ(asio->getDriverVersion(), 0x123);
        char name[32];
        asio->getDriverName(name);
        EXPECT_STREQ(name, "Quintara USB ASIO Driver");
        // Its identity answers IASIO too.
        void* again = nullptr;
        EXPECT_EQ(static_cast<IUnknown*>(second)->QueryInterface(QUINTARA_ASIO_CLSID, &again),
                  S_OK);
        static_cast<IASIO*>(again)->Release();
        asio->Release();
        EXPECT_EQ(canUnload(), S_FALSE) << "one object lives";
        static_cast<IUnknown*>(second)->Release();
        EXPECT_EQ(canUnload(), S_OK);
        CoFreeUnusedLibraries();
        EXPECT_EQ(GetModuleHandleW(u"qxquintaraasio_x64.dll"), nullptr);
        CoUninitialize();
        return 0u;
    });
}

TEST_F(AsioRegistrationTest, TheDriverObjectCanBeAggregated) {
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    Run(u"host.exe", [] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        struct Outer final : IUnknown {
            HRESULT QueryInterface(REFIID riid, void** ppv) override {
                return inner->QueryInterface(riid, ppv);
            }
            ULONG AddRef() override { return ++references; }
            ULONG Release() override { return --references; }
            IUnknown* inner = nullptr;
            ULONG references = 1;
        } outer;
        void* inner = nullptr;
        EXPECT_EQ(CoCreateInstance(QUINTARA_ASIO_CLSID, &outer, CLSCTX_INPROC_SERVER,
                                   QUINTARA_ASIO_CLSID, &inner),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(CoCreateInstance(QUINTARA_ASIO_CLSID, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   &inner),
                  S_OK);
        outer.inner = static_cast<IUnknown*>(inner);
        void* asio = nullptr;
        EXPECT_EQ(outer.QueryInterface(QUINTARA_ASIO_CLSID, &asio), S_OK);
        EXPECT_EQ(outer.references, 2u) << "the driver's references are the outer object's";
        EXPECT_EQ(static_cast<IASIO*>(asio)->getDriverVersion(), 0x123);
        static_cast<IASIO*>(asio)->Release();
        EXPECT_EQ(outer.references, 1u);
        EXPECT_EQ(outer.inner->Release(), 0u);
        CoUninitialize();
        return 0u;
    });
}

} // namespace
} // namespace asio_test
