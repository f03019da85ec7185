/*
 * Reads the fixed version from a file's version resource as one 64-bit number and turns it into
 * dotted text. GetFileVersionText relies on ReadFileVersion for the number and shows "unknown"
 * when that fails.
 */
#include "panel/support/system_info_file_version.h"

#include <cstring>
#include <vector>

#include "lib/wn/wn_string.h"
#include "panel/support/system_info.h"
#include "platform/gui/resources/winver.h"

bool ReadFileVersion(const WCHAR* path, ULONGLONG* version) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0)
        return false;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path, handle, size, block.data()))
        return false;
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), u"\\", &value, &length) || value == nullptr)
        return false;
    // The fixed part must lie whole inside the block the file gave.
    const auto* first = static_cast<const BYTE*>(value);
    // The length test alone is not enough: the structure must also end inside the block, so its
    // offset plus its size is compared with the block size.
    if (first < block.data() || length < sizeof(VS_FIXEDFILEINFO) ||
        static_cast<std::size_t>(first - block.data()) + sizeof(VS_FIXEDFILEINFO) > block.size())
        return false;
    VS_FIXEDFILEINFO fixed;
    // Copied out because the bytes in the block need not be aligned for the structure.
    std::memcpy(&fixed, first, sizeof fixed);
    if (fixed.dwSignature != VS_FFI_SIGNATURE)
        return false;
    *version = (ULONGLONG{fixed.dwFileVersionMS} << 32) | fixed.dwFileVersionLS;
    return true;
}

int GetFileVersionText(WCHAR* buffer, int length, const WCHAR* modulePath) {
    // Buffers under ten characters are left untouched; from ten on, a failure still writes
    // "unknown" and returns 0.
    if (buffer == nullptr || length < 10)
        return 0;
    WCHAR own[MAX_PATH] = {};
    if (modulePath == nullptr) {
        GetModuleFileNameW(nullptr, own, MAX_PATH);
        modulePath = own;
    }
    ULONGLONG version = 0;
    if (!ReadFileVersion(modulePath, &version)) {
        // The fallback for a file without version information.
        WnCopyString(buffer, u"unknown", static_cast<std::size_t>(length));
        return 0;
    }
    // Version 1,35,16,0 is 0x0001002300100000 and prints as 1.35.16.00. Two digits are a minimum,
    // so a part of 112 keeps all three.
    WnFormatString(buffer, static_cast<std::size_t>(length), u"%d.%02d.%02d.%02d",
                   static_cast<int>(version >> 48), static_cast<int>((version >> 32) & 0xFFFF),
                   static_cast<int>((version >> 16) & 0xFFFF), static_cast<int>(version & 0xFFFF));
    return 1;
}
