// Apartment initialisation, class objects through the registry's class keys, and the task
// allocator.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/guid_string.h"
#include "platform/base/wide_string.h"
#include "platform/com/combaseapi.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

struct Apartment {
    int initialisations = 0;
    DWORD model = 0;
};
thread_local Apartment tApartment;

// The libraries COM loaded into each program, by process id.
struct LoadedLibrary {
    std::u16string path;
    HMODULE module = nullptr;
};
std::mutex gLibrariesLock;
std::map<DWORD, std::vector<LoadedLibrary>> gLibraries;

// Whether a module is still loaded in the calling program (a program's exit unloads them).
bool StillLoaded(HMODULE module) {
    WCHAR path[2];
    return GetModuleFileNameW(module, path, 2) != 0 || GetLastError() != ERROR_MOD_NOT_FOUND;
}

// The InprocServer32 default value of a class; empty when there is none.
std::u16string InprocServerPath(REFCLSID rclsid) {
    const std::u16string subkey =
        u"CLSID\\" + platform::base::GuidToString(rclsid) + u"\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    WCHAR path[MAX_PATH + 1] = {};
    DWORD type = 0;
    DWORD bytes = sizeof path - sizeof(WCHAR); // the last character stays the terminator
    const LSTATUS status =
        RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return std::u16string(path);
}

// The library at `path` in the calling program, loaded once; null when it cannot be loaded.
HMODULE LoadServer(const std::u16string& path) {
    const DWORD process = GetCurrentProcessId();
    {
        std::lock_guard lock(gLibrariesLock);
        auto& loaded = gLibraries[process];
        for (auto it = loaded.begin(); it != loaded.end(); ++it) {
            if (!platform::base::EqualNoCase(it->path, path))
                continue;
            if (StillLoaded(it->module))
                return it->module;
            loaded.erase(it);
            break;
        }
    }
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr)
        return nullptr;
    std::lock_guard lock(gLibrariesLock);
    auto& loaded = gLibraries[process];
    for (const LoadedLibrary& library : loaded)
        if (library.module == module)
            return module;
    loaded.push_back({path, module});
    return module;
}

} // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr)
        return E_INVALIDARG;
    Apartment& apartment = tApartment;
    if (apartment.initialisations > 0) {
        if (apartment.model != dwCoInit)
            return RPC_E_CHANGED_MODE;
        ++apartment.initialisations;
        return S_FALSE;
    }
    apartment.initialisations = 1;
    apartment.model = dwCoInit;
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    if (tApartment.initialisations > 0)
        --tApartment.initialisations;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (pvReserved != nullptr)
        return E_INVALIDARG;
    if (tApartment.initialisations == 0)
        return CO_E_NOTINITIALIZED;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    const std::u16string path = InprocServerPath(rclsid);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    HMODULE module = LoadServer(path);
    if (module == nullptr)
        return CO_E_DLLNOTFOUND;
    auto getClassObject =
        ExportedRoutine<DllGetClassObjectRoutine>(GetProcAddress(module, "DllGetClassObject"));
    if (getClassObject == nullptr)
        return CO_E_ERRORINDLL;
    return getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    void* object = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, &object);
    if (FAILED(hr))
        return hr;
    auto* factory = static_cast<IClassFactory*>(object);
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

void CoFreeUnusedLibraries() {
    std::vector<LoadedLibrary> loaded;
    {
        std::lock_guard lock(gLibrariesLock);
        loaded = gLibraries[GetCurrentProcessId()];
    }
    // The libraries are asked without the lock: DllCanUnloadNow is the server's own code.
    std::vector<HMODULE> freed;
    for (const LoadedLibrary& library : loaded) {
        auto canUnload = ExportedRoutine<DllCanUnloadNowRoutine>(
            GetProcAddress(library.module, "DllCanUnloadNow"));
        if (canUnload != nullptr && canUnload() == S_OK) {
            FreeLibrary(library.module);
            freed.push_back(library.module);
        }
    }
    std::lock_guard lock(gLibrariesLock);
    auto& now = gLibraries[GetCurrentProcessId()];
    std::erase_if(now, [&](const LoadedLibrary& library) {
        return std::find(freed.begin(), freed.end(), library.module) != freed.end();
    });
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    return HeapAlloc(GetProcessHeap(), 0, cb == 0 ? 1 : cb);
}

void CoTaskMemFree(LPVOID pv) {
    if (pv != nullptr)
        HeapFree(GetProcessHeap(), 0, pv);
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (lplpsz == nullptr)
        return E_INVALIDARG;
    *lplpsz = nullptr;
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((platform::base::kGuidStringLength + 1) * 2));
    if (text == nullptr)
        return E_OUTOFMEMORY;
    WCHAR formatted[platform::base::kGuidStringLength + 1];
    platform::base::FormatGuid(rclsid, formatted);
    std::copy(std::begin(formatted), std::end(formatted), text);
    *lplpsz = text;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (lpsz == nullptr || pclsid == nullptr)
        return E_INVALIDARG;
    return platform::base::ParseGuid(std::u16string_view(lpsz), pclsid) ? S_OK : CO_E_CLASSSTRING;
}
