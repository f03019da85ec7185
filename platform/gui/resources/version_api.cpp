// The version routines over the images' version resources.
#include <algorithm>
#include <cstring>

#include "platform/base/wide_string.h"
#include "platform/gui/resources/module_resources.h"
#include "platform/gui/resources/version_block.h"
#include "platform/gui/resources/winuser_resources.h"
#include "platform/gui/resources/winver.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

using namespace platform::gui::resources;

namespace {

// Answers version queries from the version resource of an image found by its path. Size and copy
// calls both go through the same lookup, so they agree on the entry as long as the thread's
// language stays the same. The query call works on the caller's copy alone and relies on the
// length stored in its first two bytes.
const ResourceEntry* VersionOf(LPCWSTR path) {
    const ResourceTable* table = TableOfFile(path);
    if (table == nullptr)
        return nullptr;
    const ResourceEntry* entry =
        table->FindPreferred(ResourceId{16, {}}, ResourceId{1, {}}, GetThreadUILanguage());
    if (entry == nullptr)
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return entry;
}

} // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle != nullptr)
        *lpdwHandle = 0;
    const ResourceEntry* entry = VersionOf(lptstrFilename);
    return entry != nullptr ? static_cast<DWORD>(entry->data.size()) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
    if (lpData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ResourceEntry* entry = VersionOf(lptstrFilename);
    if (entry == nullptr)
        return FALSE;
    // At most the resource's own size is copied; any rest of a larger buffer stays untouched.
    const std::size_t count = std::min<std::size_t>(dwLen, entry->data.size());
    std::memcpy(lpData, entry->data.data(), count);
    // A short copy states its own length, so that a later lookup stays within it.
    if (count < entry->data.size() && count >= 2) {
        auto* bytes = static_cast<BYTE*>(lpData);
        bytes[0] = static_cast<BYTE>(count);
        bytes[1] = static_cast<BYTE>(count >> 8);
    }
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(pBlock);
    // The call is given no buffer size, so the root's stated length, low byte first, bounds the
    // whole walk. The block must really hold that many bytes.
    const std::size_t length = bytes[0] | (bytes[1] << 8);
    auto value =
        FindVersionValue(std::span<const std::uint8_t>(bytes, length),
                         std::u16string_view(lpSubBlock, platform::base::WideLength(lpSubBlock)));
    if (!value) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *lplpBuffer = const_cast<std::uint8_t*>(value->bytes.data());
    // The result points into the caller's block and lives as long as it does. The length counts
    // characters for text and bytes for binary values.
    if (puLen != nullptr)
        *puLen = value->length;
    return TRUE;
}
