#include "lib/wn/wn_reg_key.h"

DWORD WnRegKey::Create(HKEY root, const WCHAR* subkey, REGSAM access) {
    Close();
    return static_cast<DWORD>(RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                              access, nullptr, &key_, nullptr));
}

DWORD WnRegKey::Open(HKEY root, const WCHAR* subkey, REGSAM access) {
    Close();
    return static_cast<DWORD>(RegOpenKeyExW(root, subkey, 0, access, &key_));
}

DWORD WnRegKey::Close() {
    if (key_ == nullptr)
        return ERROR_SUCCESS;
    const auto result = static_cast<DWORD>(RegCloseKey(key_));
    key_ = nullptr;
    return result;
}

DWORD WnRegKey::QueryDword(const WCHAR* name, DWORD* value) const {
    DWORD data = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    const auto result = static_cast<DWORD>(
        RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size));
    if (result != ERROR_SUCCESS)
        return result;
    if (type != REG_DWORD || size != sizeof data)
        return ERROR_BAD_FORMAT;
    *value = data;
    return ERROR_SUCCESS;
}

DWORD WnRegKey::SetDword(const WCHAR* name, DWORD value) {
    return static_cast<DWORD>(RegSetValueExW(key_, name, 0, REG_DWORD,
                                             reinterpret_cast<const BYTE*>(&value), sizeof value));
}

DWORD WnRegKey::SetString(const WCHAR* name, const WCHAR* text, DWORD type) {
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_BAD_FORMAT;
    if (text == nullptr)
        return ERROR_INVALID_PARAMETER;
    const std::size_t length = wcslen(text);
    if (length >= 0x7FFFFFFF / sizeof(WCHAR))
        return ERROR_INVALID_PARAMETER;
    return static_cast<DWORD>(RegSetValueExW(key_, name, 0, type,
                                             reinterpret_cast<const BYTE*>(text),
                                             static_cast<DWORD>((length + 1) * sizeof(WCHAR))));
}

DWORD WnRegKey::QueryValue(const WCHAR* name, void* buffer, DWORD* size) const {
    return static_cast<DWORD>(
        RegQueryValueExW(key_, name, nullptr, nullptr, static_cast<BYTE*>(buffer), size));
}

DWORD WnRegKey::SetBinary(const WCHAR* name, const void* data, DWORD size) {
    return static_cast<DWORD>(
        RegSetValueExW(key_, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size));
}

DWORD WnRegKey::DeleteSubKey(const WCHAR* name) {
    return static_cast<DWORD>(RegDeleteKeyW(key_, name));
}
