#include "asio/asio_registration.h"

#include "asio/asio_build.h"
#include "asio/asio_custom.h"
#include "asio/asio_image.h"
#include "lib/wn/wn_reg_key.h"
#include "lib/wn/wn_string.h"
#include "platform/gui/dialogs/winuser_dialogs.h"

namespace {

// Read, create subkey and set value.
constexpr REGSAM kRegistrationAccess = 0x2001F;
constexpr DWORD kPathChars = 360;

// The class id in its braced form and its key under HKEY_CLASSES_ROOT.
struct ClassKeyNames {
    WCHAR id[40];
    WCHAR key[64]; // "CLSID\{id}"
};

// 0 or the failure of StringFromCLSID.
HRESULT ClassNames(REFCLSID clsid, ClassKeyNames* names) {
    LPOLESTR text = nullptr;
    const HRESULT hr = StringFromCLSID(clsid, &text);
    if (FAILED(hr))
        return hr;
    WnCopyString(names->id, text, 40);
    CoTaskMemFree(text);
    WnFormatString(names->key, 64, u"CLSID\\%s", names->id);
    return S_OK;
}

// Whether HKCR\CLSID\{id}\InprocServer32 already names `ownPath` (compared without case).
// False when the key does not open; true when its default value is no string (the key is
// then left as it is).
bool ClassKeyIsCurrent(const WCHAR* serverKey, const WCHAR* ownPath) {
    WnRegKey key;
    const REGSAM access = kAsioEarlierBuild ? kRegistrationAccess : KEY_READ;
    if (key.Open(HKEY_CLASSES_ROOT, serverKey, access) != 0)
        return false;
    WCHAR registered[kPathChars] = {};
    DWORD type = 0;
    DWORD bytes = sizeof registered - sizeof(WCHAR);
    if (RegQueryValueExW(key.GetKey(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(registered),
                         &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return true;
    CharLowerW(registered);
    return wcscmp(registered, ownPath) == 0;
}

// Deletes `subkey` of `parent`; a key that is not there counts as deleted.
LONG DeleteKey(HKEY root, const WCHAR* parent, const WCHAR* subkey) {
    WnRegKey key;
    DWORD error = key.Open(root, parent, kRegistrationAccess | DELETE);
    if (error == ERROR_FILE_NOT_FOUND)
        return 0;
    if (error == 0)
        error = key.DeleteSubKey(subkey);
    return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<LONG>(error);
}

// Deletes the class key, its InprocServer32 subkey first (a key with subkeys cannot be
// deleted); the first failure.
LONG DeleteClassKey(const ClassKeyNames& names) {
    const LONG server = DeleteKey(HKEY_CLASSES_ROOT, names.key, u"InprocServer32");
    const LONG cls = DeleteKey(HKEY_CLASSES_ROOT, u"CLSID", names.id);
    return server != 0 ? server : cls;
}

HRESULT Failed(const WCHAR* what, LONG code) {
    WCHAR text[256];
    WnFormatString(text, 256, u"%s (%d)", what, static_cast<int>(code));
    AsioCustom custom;
    MessageBoxW(nullptr, text, custom.GetDescription(), MB_OK);
    return -1;
}

} // namespace

LONG AsioRegisterServer(REFCLSID clsid, const WCHAR* asioName, const WCHAR* description,
                        const WCHAR* threadingModel) {
    WCHAR ownPath[kPathChars] = {};
    if (GetModuleFileNameW(AsioModuleInstance(), ownPath, kPathChars - 1) == 0)
        return static_cast<LONG>(GetLastError());
    CharLowerW(ownPath);
    ClassKeyNames names;
    const HRESULT hr = ClassNames(clsid, &names);
    if (FAILED(hr))
        return hr;

    WCHAR serverKey[96];
    WnFormatString(serverKey, 96, u"%s\\InprocServer32", names.key);
    if (!ClassKeyIsCurrent(serverKey, ownPath)) {
        // A class key of another file goes first.
        (void)DeleteClassKey(names);
        WnRegKey key;
        if (key.Create(HKEY_CLASSES_ROOT, names.key, kRegistrationAccess) == 0)
            (void)key.SetString(nullptr, description);
        if (key.Create(HKEY_CLASSES_ROOT, serverKey, kRegistrationAccess) == 0) {
            (void)key.SetString(nullptr, ownPath);
            (void)key.SetString(u"ThreadingModel", threadingModel);
        }
    }

    (void)DeleteKey(HKEY_LOCAL_MACHINE, kAsioKey, asioName);
    WCHAR asioKey[128];
    WnFormatString(asioKey, 128, u"%s\\%s", kAsioKey, asioName);
    WnRegKey key;
    const DWORD error = key.Create(HKEY_LOCAL_MACHINE, asioKey, kRegistrationAccess);
    if (error != 0)
        return static_cast<LONG>(error);
    (void)key.SetString(u"CLSID", names.id);
    (void)key.SetString(u"Description", description);
    return 0;
}

LONG AsioUnregisterServer(REFCLSID clsid, const WCHAR* asioName) {
    ClassKeyNames names;
    const HRESULT hr = ClassNames(clsid, &names);
    if (FAILED(hr))
        return hr;
    const LONG cls = DeleteClassKey(names);
    const LONG asio = DeleteKey(HKEY_LOCAL_MACHINE, kAsioKey, asioName);
    return cls != 0 ? cls : asio;
}

HRESULT AsioDllRegisterServer() {
    AsioCustom custom;
    const LONG error =
        AsioRegisterServer(QUINTARA_ASIO_CLSID, kAsioName, custom.GetDescription(), u"Apartment");
    return error == 0 ? S_OK : Failed(u"Register server failed !", error);
}

HRESULT AsioDllUnregisterServer() {
    const LONG error = AsioUnregisterServer(QUINTARA_ASIO_CLSID, kAsioName);
    return error == 0 ? S_OK : Failed(u"Unregister server failed !", error);
}
