// A registry key handle with typed value reads and writes (PASSIVE_LEVEL only). Reads leave
// their out values untouched on failure, so callers keep their defaults.
#pragma once

#include "platform/kernel/wdm.h"

class KernelDriver;
class UsbFunctionDevice;

// The two access masks the driver opens keys with.
inline constexpr ACCESS_MASK kKeyRead = KEY_READ;
inline constexpr ACCESS_MASK kKeyReadWrite = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(KernelDriver* owner) : driver_(owner) {}
    explicit RegistryKey(UsbFunctionDevice* owner) : device_(owner) {}
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Makes `owner` the device whose keys OpenDeviceKey and OpenDeviceSubkey open (closing
    // a handle still held).
    void SetOwner(UsbFunctionDevice* owner) {
        Close();
        driver_ = nullptr;
        device_ = owner;
    }

    // Opens (or, with `create`, creates as a non-volatile key) `path` below `parent` (or an
    // absolute kernel path without one). Any handle held is closed first; on failure the
    // handle stays null and the system's status is returned.
    NTSTATUS Open(HANDLE parent, PCWSTR path, ACCESS_MASK access, bool create);
    // Opens a subkey of this key in place of it.
    NTSTATUS OpenSubkey(PCWSTR name, ACCESS_MASK access, bool create);

    // The service key's "Parameters" (created when missing) and "Parameters\Settings";
    // ZENTOR_STATUS_INTERNAL_ERROR without a driver owner.
    NTSTATUS OpenParameters();
    NTSTATUS OpenSettings();
    // The device's hardware key (read and write), and a subkey of it (created when
    // missing); ZENTOR_STATUS_INTERNAL_ERROR without a device that has a physical device object.
    NTSTATUS OpenDeviceKey();
    NTSTATUS OpenDeviceSubkey(PCWSTR name);

    // REG_DWORD of at least 4 bytes: STATUS_OBJECT_NAME_NOT_FOUND, STATUS_OBJECT_TYPE_MISMATCH
    // or STATUS_UNSUCCESSFUL otherwise.
    NTSTATUS QueryDword(PCWSTR name, ULONG* value);
    // REG_SZ or REG_EXPAND_SZ into `characters` characters, terminated (a terminator is added
    // when the stored text has none); STATUS_BUFFER_TOO_SMALL when it does not fit.
    NTSTATUS QueryString(PCWSTR name, PWSTR buffer, ULONG characters);
    // REG_BINARY: copies at most `length` bytes and reports the stored length.
    NTSTATUS QueryBinary(PCWSTR name, PVOID buffer, ULONG length, ULONG* storedLength);
    NTSTATUS SetDword(PCWSTR name, ULONG value);
    NTSTATUS SetBinary(PCWSTR name, const void* data, ULONG length);
    void Close();

    HANDLE Handle() const { return handle_; }
    bool IsOpen() const { return handle_ != nullptr; }

private:
    // The value as KEY_VALUE_PARTIAL_INFORMATION in a paged "KnRg" block (free it with
    // FreeValue), with `slack` spare bytes behind the data.
    NTSTATUS QueryPartial(PCWSTR name, PKEY_VALUE_PARTIAL_INFORMATION* info, ULONG slack = 0);
    static void FreeValue(PKEY_VALUE_PARTIAL_INFORMATION info);

    HANDLE handle_ = nullptr;
    KernelDriver* driver_ = nullptr;
    UsbFunctionDevice* device_ = nullptr;
};
