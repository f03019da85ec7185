#include "peers/asio_host/installed_drivers.h"

namespace peers::asio_host {
namespace {

std::u16string ReadString(HKEY key, const char16_t* name) {
    WCHAR text[260] = {};
    DWORD type = 0;
    DWORD bytes = sizeof text - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return text;
}

} // namespace

std::vector<InstalledDriver> InstalledDrivers() {
    std::vector<InstalledDriver> drivers;
    HKEY asio = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO", 0, KEY_READ, &asio) != ERROR_SUCCESS)
        return drivers;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256] = {};
        DWORD chars = 256;
        if (RegEnumKeyExW(asio, index, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(asio, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        InstalledDriver driver;
        driver.name = name;
        const std::u16string clsid = ReadString(key, u"CLSID");
        driver.description = ReadString(key, u"Description");
        RegCloseKey(key);
        if (CLSIDFromString(clsid.c_str(), &driver.clsid) == S_OK)
            drivers.push_back(driver);
    }
    RegCloseKey(asio);
    return drivers;
}

} // namespace peers::asio_host
