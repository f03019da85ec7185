// The Win32 registry routines on the machine's one registry (the kernel's store, so what the
// driver writes user mode reads and the reverse). Keys are case-insensitive and
// case-preserving; key handles are kernel key handles carrying the access they were opened
// with. Every routine returns ERROR_SUCCESS or a Win32 error code (it does not set the last
// error). The value types and key access rights are the kernel's (registry_types.h).
#pragma once

#include "platform/kernel/registry_types.h"
#include "platform/win32/minwinbase.h"
#include "platform/win32/winerror.h"

using REGSAM = ACCESS_MASK;

// The predefined keys. HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes and
// HKEY_CURRENT_USER is HKEY_USERS\<the machine's one user>. Closing one does nothing.
#define HKEY_CLASSES_ROOT                                                                          \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000))))
#define HKEY_CURRENT_USER                                                                          \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE                                                                         \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003))))

// Creates every missing key of the path (with dwOptions REG_OPTION_VOLATILE or
// REG_OPTION_NON_VOLATILE) and opens the last; a null or empty subkey opens hKey again.
// *lpdwDisposition: REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY for the last key.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
// ERROR_FILE_NOT_FOUND when a key of the path is missing. *phkResult is null on failure.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);
// lpType, lpData and lpcbData are each optional (lpData needs lpcbData). *lpcbData is the
// buffer size in, the value's size out; ERROR_MORE_DATA (nothing copied) when the value is
// larger than the buffer; ERROR_FILE_NOT_FOUND for a missing value. A null or empty name is
// the key's default value.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData);
// Stores cbData bytes as given (string values should include their terminator).
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData);
// A key with subkeys of its own is not deleted: ERROR_ACCESS_DENIED.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Subkeys in the registry's order (case-insensitive by name). *lpcchName: the buffer's
// characters in, the name's length (without terminator) out; ERROR_MORE_DATA when it does
// not fit; ERROR_NO_MORE_ITEMS past the last.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime);
// Values in the order they were first set; name and data sizes as for RegEnumKeyExW and
// RegQueryValueExW.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Name lengths in characters without terminator; the data length in bytes. Keys have no
// class and no security descriptor here (both reported as 0).
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);
LSTATUS RegFlushKey(HKEY hKey);
