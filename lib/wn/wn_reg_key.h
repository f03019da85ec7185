// A registry key holder with typed value access. Every operation returns 0 or a Win32 error
// code. A new open or create closes the key held before; the destructor closes it too.
#pragma once

#include "platform/win32/windows.h"

class WnRegKey {
public:
    WnRegKey() = default;
    ~WnRegKey() { Close(); }
    WnRegKey(const WnRegKey&) = delete;
    WnRegKey& operator=(const WnRegKey&) = delete;

    // Creates the key (and any missing key on the way) or opens it, non-volatile.
    DWORD Create(HKEY root, const WCHAR* subkey, REGSAM access);
    DWORD Open(HKEY root, const WCHAR* subkey, REGSAM access);
    DWORD Close();
    HKEY GetKey() const { return key_; }
    bool IsOpen() const { return key_ != nullptr; }

    // ERROR_BAD_FORMAT (11) for a value that is not a 4-byte REG_DWORD; the output is set
    // only on success.
    DWORD QueryDword(const WCHAR* name, DWORD* value) const;
    DWORD SetDword(const WCHAR* name, DWORD value);
    // type: REG_SZ or REG_EXPAND_SZ (otherwise ERROR_BAD_FORMAT); stores the terminator too.
    DWORD SetString(const WCHAR* name, const WCHAR* text, DWORD type = REG_SZ);
    // Any type. *size: the buffer's bytes in, the value's bytes out (also with
    // ERROR_MORE_DATA), so a caller can require an exact size.
    DWORD QueryValue(const WCHAR* name, void* buffer, DWORD* size) const;
    DWORD SetBinary(const WCHAR* name, const void* data, DWORD size);
    // A key with subkeys of its own is not deleted.
    DWORD DeleteSubKey(const WCHAR* name);

private:
    HKEY key_ = nullptr;
};
