#include "asio/asio_image.h"

#include <atomic>

#include "asio/asio_driver.h"
#include "asio/asio_registration.h"

namespace {

std::atomic<HINSTANCE> gInstance{nullptr};

const CFactoryTemplate kTemplates[] = {{u"ASIODRV", &QUINTARA_ASIO_CLSID, AsioDriver::Create}};

BOOL AsioDllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        gInstance.store(instance);
    if (reason == DLL_PROCESS_DETACH)
        gInstance.store(nullptr);
    return TRUE;
}

HRESULT AsioDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return AsioServerModule().GetClassObject(rclsid, riid, ppv);
}

HRESULT AsioDllCanUnloadNow() {
    return AsioServerModule().CanUnloadNow();
}

} // namespace

HINSTANCE AsioModuleInstance() {
    return gInstance.load();
}

ComServerModule& AsioServerModule() {
    static ComServerModule module(kTemplates);
    return module;
}

platform::win32::Image AsioImage(const char16_t* path) {
    platform::win32::Image image;
    image.path = path;
    image.dllMain = AsioDllMain;
    image.exports = {{"DllGetClassObject", AsExport(AsioDllGetClassObject)},
                     {"DllCanUnloadNow", AsExport(AsioDllCanUnloadNow)},
                     {"DllRegisterServer", AsExport(AsioDllRegisterServer)},
                     {"DllUnregisterServer", AsExport(AsioDllUnregisterServer)}};
    return image;
}
