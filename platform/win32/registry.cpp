// The Win32 registry routines as the kernel's key routines see them: a predefined key is a
// key handle on one of the store's roots, every other HKEY is the kernel key handle itself.
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/kernel/registry_zw.h"
#include "platform/win32/crt_string.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winreg.h"

namespace {

using platform::kernel::CurrentRegistry;
using platform::kernel::RegistryRoot;

constexpr std::size_t kMaxCountedChars = 0x7FFF;

LSTATUS Error(NTSTATUS status) {
    return static_cast<LSTATUS>(RtlNtStatusToDosError(status));
}

std::u16string_view View(LPCWSTR text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, wcslen(text));
}

bool Counted(std::u16string_view text, UNICODE_STRING* out) {
    if (text.size() > kMaxCountedChars)
        return false;
    out->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    out->MaximumLength = out->Length;
    out->Buffer = const_cast<PWSTR>(text.data());
    return true;
}

bool IsPredefined(HKEY key, RegistryRoot* root) {
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    const auto base = static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000));
    if (value < base || value > base + 3)
        return false;
    static constexpr RegistryRoot kRoots[] = {RegistryRoot::ClassesRoot, RegistryRoot::CurrentUser,
                                              RegistryRoot::LocalMachine, RegistryRoot::Users};
    *root = kRoots[value - base];
    return true;
}

// A kernel key handle, closed at the end of its scope when this object opened it.
class KeyHandle {
public:
    KeyHandle() = default;
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    ~KeyHandle() { Reset(nullptr, false); }

    // The handle behind an HKEY: a new handle on the root for a predefined key.
    LSTATUS From(HKEY key) {
        RegistryRoot root;
        if (!IsPredefined(key, &root)) {
            if (key == nullptr)
                return ERROR_INVALID_HANDLE;
            Reset(reinterpret_cast<HANDLE>(key), false);
            return ERROR_SUCCESS;
        }
        auto& store = CurrentRegistry();
        HANDLE handle = nullptr;
        const NTSTATUS status =
            platform::kernel::OpenKeyHandle(store, store.Root(root), KEY_ALL_ACCESS, &handle);
        if (!NT_SUCCESS(status))
            return Error(status);
        Reset(handle, true);
        return ERROR_SUCCESS;
    }

    HANDLE Get() const { return handle_; }
    void Reset(HANDLE handle, bool owned) {
        if (owned_ && handle_ != nullptr)
            ZwClose(handle_);
        handle_ = handle;
        owned_ = owned;
    }

private:
    HANDLE handle_ = nullptr;
    bool owned_ = false;
};

// Opens or creates `path` below `root`: one component when `create` (the kernel creates only
// the last one), any relative path otherwise.
NTSTATUS OpenBelow(HANDLE root, std::u16string_view path, ACCESS_MASK access, bool create,
                   DWORD options, PULONG disposition, HANDLE* out) {
    UNICODE_STRING name;
    if (!Counted(path, &name))
        return STATUS_NAME_TOO_LONG;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, root, nullptr);
    return create ? ZwCreateKey(out, access, &attributes, 0, nullptr, options, disposition)
                  : ZwOpenKey(out, access, &attributes);
}

// Runs a kernel query into a buffer that grows until the record fits.
template <typename Query>
NTSTATUS QueryRecord(Query&& query, std::vector<BYTE>* buffer) {
    buffer->resize(512);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status = query(buffer->data(), static_cast<ULONG>(buffer->size()), &needed);
        if ((status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) ||
            needed <= buffer->size())
            return status;
        buffer->resize(needed);
    }
}

// Copies value data out with the size rules of RegQueryValueExW and RegEnumValueW.
LSTATUS CopyData(ULONG type, const BYTE* data, ULONG size, LPDWORD lpType, LPBYTE lpData,
                 LPDWORD lpcbData) {
    if (lpType != nullptr)
        *lpType = type;
    if (lpcbData == nullptr)
        return ERROR_SUCCESS;
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    const DWORD capacity = *lpcbData;
    *lpcbData = size;
    if (capacity < size)
        return ERROR_MORE_DATA;
    std::memcpy(lpData, data, size);
    return ERROR_SUCCESS;
}

// Copies a name out with the size rules of the enumerations: *count is the buffer's
// characters in and the name's length out.
LSTATUS CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD count) {
    if (buffer == nullptr || count == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (*count <= name.size())
        return ERROR_MORE_DATA;
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

void ToFileTime(const LARGE_INTEGER& time, PFILETIME out) {
    if (out == nullptr)
        return;
    out->dwLowDateTime = time.LowPart;
    out->dwHighDateTime = static_cast<DWORD>(time.HighPart);
}

// Runs `use` with the kernel handle behind an HKEY.
template <typename Use>
LSTATUS WithKey(HKEY hKey, Use&& use) {
    KeyHandle key;
    const LSTATUS error = key.From(hKey);
    return error != ERROR_SUCCESS ? error : use(key.Get());
}

// Runs `use` with the kernel handle behind an HKEY and a value name (null: the default value).
template <typename Use>
LSTATUS WithValue(HKEY hKey, LPCWSTR valueName, Use&& use) {
    return WithKey(hKey, [&](HANDLE key) -> LSTATUS {
        UNICODE_STRING name;
        if (!Counted(View(valueName), &name))
            return ERROR_INVALID_PARAMETER;
        return use(key, &name);
    });
}

// Reads a kernel information record about the key behind an HKEY into `buffer`.
template <typename Query>
LSTATUS ReadKeyRecord(HKEY hKey, Query&& query, std::vector<BYTE>* buffer) {
    return WithKey(hKey, [&](HANDLE key) -> LSTATUS {
        const NTSTATUS status = QueryRecord(
            [&](PVOID data, ULONG size, PULONG needed) { return query(key, data, size, needed); },
            buffer);
        return NT_SUCCESS(status) ? ERROR_SUCCESS : Error(status);
    });
}

// Keys have no class: an empty one is reported.
void NoClass(LPWSTR lpClass, LPDWORD lpcchClass) {
    if (lpcchClass == nullptr)
        return;
    if (lpClass != nullptr && *lpcchClass > 0)
        lpClass[0] = 0;
    *lpcchClass = 0;
}

} // namespace

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (Reserved != 0 || (dwOptions & ~REG_OPTION_VOLATILE) != 0)
        return ERROR_INVALID_PARAMETER;
    KeyHandle current;
    LSTATUS error = current.From(hKey);
    if (error != ERROR_SUCCESS)
        return error;
    std::u16string_view rest = View(lpSubKey);
    ULONG disposition = REG_OPENED_EXISTING_KEY;
    HANDLE opened = nullptr;
    if (rest.empty()) {
        const NTSTATUS status =
            OpenBelow(current.Get(), {}, samDesired, false, 0, nullptr, &opened);
        if (!NT_SUCCESS(status))
            return Error(status);
    }
    while (!rest.empty()) {
        const std::size_t slash = rest.find(u'\\');
        const std::u16string_view component = rest.substr(0, slash);
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
        const bool last = rest.empty();
        HANDLE next = nullptr;
        const NTSTATUS status =
            OpenBelow(current.Get(), component, last ? samDesired : KEY_CREATE_SUB_KEY, true,
                      dwOptions, last ? &disposition : nullptr, &next);
        if (!NT_SUCCESS(status))
            return Error(status);
        if (last)
            opened = next;
        else
            current.Reset(next, true);
    }
    *phkResult = reinterpret_cast<HKEY>(opened);
    if (lpdwDisposition != nullptr)
        *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyHandle base;
    const LSTATUS error = base.From(hKey);
    if (error != ERROR_SUCCESS)
        return error;
    HANDLE opened = nullptr;
    const NTSTATUS status =
        OpenBelow(base.Get(), View(lpSubKey), samDesired, false, 0, nullptr, &opened);
    if (!NT_SUCCESS(status))
        return Error(status);
    *phkResult = reinterpret_cast<HKEY>(opened);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    RegistryRoot root;
    if (IsPredefined(hKey, &root))
        return ERROR_SUCCESS;
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    return Error(ZwClose(reinterpret_cast<HANDLE>(hKey)));
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    return WithValue(hKey, lpValueName, [&](HANDLE key, PUNICODE_STRING name) -> LSTATUS {
        std::vector<BYTE> buffer;
        const NTSTATUS status = QueryRecord(
            [&](PVOID data, ULONG size, PULONG needed) {
                return ZwQueryValueKey(key, name, KeyValuePartialInformation, data, size, needed);
            },
            &buffer);
        if (!NT_SUCCESS(status))
            return Error(status);
        const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
        return CopyData(info->Type, info->Data, info->DataLength, lpType, lpData, lpcbData);
    });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
    if (Reserved != 0)
        return ERROR_INVALID_PARAMETER;
    if (lpData == nullptr && cbData != 0)
        return ERROR_NOACCESS;
    return WithValue(hKey, lpValueName, [&](HANDLE key, PUNICODE_STRING name) {
        return Error(ZwSetValueKey(key, name, 0, dwType, const_cast<BYTE*>(lpData), cbData));
    });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    KeyHandle base;
    LSTATUS error = base.From(hKey);
    if (error != ERROR_SUCCESS)
        return error;
    KeyHandle target;
    HANDLE opened = nullptr;
    NTSTATUS status = OpenBelow(base.Get(), View(lpSubKey), DELETE, false, 0, nullptr, &opened);
    if (!NT_SUCCESS(status))
        return Error(status);
    target.Reset(opened, true);
    return Error(ZwDeleteKey(target.Get()));
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return WithValue(hKey, lpValueName, [](HANDLE key, PUNICODE_STRING name) {
        return Error(ZwDeleteValueKey(key, name));
    });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime) {
    if (lpReserved != nullptr || lpName == nullptr || lpcchName == nullptr ||
        (lpClass != nullptr && lpcchClass == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> buffer;
    LSTATUS error = ReadKeyRecord(
        hKey,
        [&](HANDLE key, PVOID data, ULONG size, PULONG needed) {
            return ZwEnumerateKey(key, dwIndex, KeyBasicInformation, data, size, needed);
        },
        &buffer);
    if (error != ERROR_SUCCESS)
        return error;
    const auto* info = reinterpret_cast<const KEY_BASIC_INFORMATION*>(buffer.data());
    error = CopyName({info->Name, info->NameLength / sizeof(WCHAR)}, lpName, lpcchName);
    if (error != ERROR_SUCCESS)
        return error;
    NoClass(lpClass, lpcchClass);
    ToFileTime(info->LastWriteTime, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> buffer;
    LSTATUS error = ReadKeyRecord(
        hKey,
        [&](HANDLE key, PVOID data, ULONG size, PULONG needed) {
            return ZwEnumerateValueKey(key, dwIndex, KeyValueFullInformation, data, size, needed);
        },
        &buffer);
    if (error != ERROR_SUCCESS)
        return error;
    const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer.data());
    error = CopyName({info->Name, info->NameLength / sizeof(WCHAR)}, lpValueName, lpcchValueName);
    if (error != ERROR_SUCCESS)
        return error;
    return CopyData(info->Type, buffer.data() + info->DataOffset, info->DataLength, lpType, lpData,
                    lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved != nullptr || (lpClass != nullptr && lpcchClass == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> buffer;
    const LSTATUS error = ReadKeyRecord(
        hKey,
        [](HANDLE key, PVOID data, ULONG size, PULONG needed) {
            return ZwQueryKey(key, KeyFullInformation, data, size, needed);
        },
        &buffer);
    if (error != ERROR_SUCCESS)
        return error;
    const auto* info = reinterpret_cast<const KEY_FULL_INFORMATION*>(buffer.data());
    NoClass(lpClass, lpcchClass);
    const auto set = [](LPDWORD out, DWORD value) {
        if (out != nullptr)
            *out = value;
    };
    set(lpcSubKeys, info->SubKeys);
    set(lpcbMaxSubKeyLen, info->MaxNameLen / sizeof(WCHAR));
    set(lpcbMaxClassLen, 0);
    set(lpcValues, info->Values);
    set(lpcbMaxValueNameLen, info->MaxValueNameLen / sizeof(WCHAR));
    set(lpcbMaxValueLen, info->MaxValueDataLen);
    set(lpcbSecurityDescriptor, 0);
    ToFileTime(info->LastWriteTime, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY hKey) {
    return WithKey(hKey, [](HANDLE key) { return Error(ZwFlushKey(key)); });
}
