// Named kernel objects of the Win32 routines: a Win32 object name lives in the machine-wide
// "\BaseNamedObjects" directory. CreateNamed and OpenNamed turn a Win32 name into object
// attributes, call the native service and set the last error as the Win32 routines do.
#pragma once

#include <string>

#include "platform/kernel/ob_native.h"
#include "platform/win32/crt_string.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/minwinbase.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {

inline constexpr std::u16string_view kNamedObjects = u"\\BaseNamedObjects\\";

// The object attributes of a Win32 object name ("" or null: unnamed).
class ObjectName {
public:
    ObjectName(LPCWSTR name, ULONG attributes) {
        if (name != nullptr && name[0] != 0) {
            const std::size_t length = wcslen(name);
            if (length > MAX_PATH) {
                valid_ = false;
                return;
            }
            path_ = std::u16string(kNamedObjects) + std::u16string(name, length);
            counted_.Length = static_cast<USHORT>(path_.size() * sizeof(WCHAR));
            counted_.MaximumLength = counted_.Length;
            counted_.Buffer = path_.data();
        }
        InitializeObjectAttributes(&attributes_, path_.empty() ? nullptr : &counted_, attributes,
                                   nullptr, nullptr);
    }
    bool Valid() const { return valid_; }
    POBJECT_ATTRIBUTES Get() { return &attributes_; }

private:
    std::u16string path_;
    UNICODE_STRING counted_{};
    OBJECT_ATTRIBUTES attributes_{};
    bool valid_ = true;
};

inline ULONG Attributes(LPSECURITY_ATTRIBUTES security, bool openIf) {
    ULONG attributes = openIf ? OBJ_OPENIF : 0;
    if (security != nullptr && security->bInheritHandle)
        attributes |= OBJ_INHERIT;
    return attributes;
}

template <typename Create>
HANDLE CreateNamed(LPSECURITY_ATTRIBUTES security, LPCWSTR name, Create create) {
    ObjectName object(name, Attributes(security, true));
    if (!object.Valid()) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    HANDLE handle = nullptr;
    const NTSTATUS status = create(&handle, object.Get());
    if (!NT_SUCCESS(status)) {
        SetLastNtStatus(status);
        return nullptr;
    }
    SetLastError(status == STATUS_OBJECT_NAME_EXISTS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

template <typename Open>
HANDLE OpenNamed(BOOL inherit, LPCWSTR name, Open open) {
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectName object(name, inherit ? OBJ_INHERIT : 0);
    if (!object.Valid()) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    HANDLE handle = nullptr;
    const NTSTATUS status = open(&handle, object.Get());
    if (!NT_SUCCESS(status)) {
        SetLastNtStatus(status);
        return nullptr;
    }
    return handle;
}

} // namespace platform::win32
