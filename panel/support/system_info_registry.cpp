#include "panel/support/system_info_registry.h"

#include <algorithm>

#include "lib/wn/wn_reg_key.h"

namespace {

constexpr DWORD kMaxChars = 0x7FFFFFFF;

} // namespace

DWORD ReadRegistryText(HKEY root, const WCHAR* path, const WCHAR* name, WCHAR* buffer,
                       DWORD chars) {
    if (buffer == nullptr || chars == 0)
        return ERROR_INVALID_PARAMETER;
    buffer[0] = 0;
    WnRegKey key;
    if (const DWORD error = key.Open(root, path, KEY_READ))
        return error;
    // The byte count of a very large buffer is kept within a DWORD.
    DWORD bytes = chars > kMaxChars ? kMaxChars * sizeof(WCHAR) : chars * sizeof(WCHAR);
    if (const DWORD error = key.QueryValue(name, buffer, &bytes)) {
        buffer[0] = 0;
        return error;
    }
    // The registry hands the bytes back as stored, with or without a terminator.
    const DWORD read = std::min(bytes / static_cast<DWORD>(sizeof(WCHAR)), chars - 1);
    buffer[read] = 0;
    return ERROR_SUCCESS;
}

bool RegistryKeyExists(HKEY root, const WCHAR* path) {
    WnRegKey key;
    return key.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}
