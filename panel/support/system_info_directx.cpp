// The installed DirectX version: from the registry before Windows NT 6; on NT 6 from the
// diagnostics provider, else from the system folder's file versions.
#include <cwctype>
#include <string>

#include "lib/wn/wn_string.h"
#include "panel/support/system_info.h"
#include "panel/support/system_info_dxdiag.h"
#include "panel/support/system_info_file_version.h"
#include "panel/support/system_info_registry.h"
#include "panel/support/system_info_version_fields.h"

namespace {

// One row of the file table: the release applies when the file's version reaches `minimum`,
// or, for rows that name two minimums, when its major word is 4 and it reaches `minimum`
// or its major word is 5 and it reaches `minimum5`.
struct FileRow {
    const WCHAR* file;
    ULONGLONG minimum;
    ULONGLONG minimum5;
    DirectXRelease release;
};

// In release order: each row that applies overwrites the ones before it.
const FileRow kFileRows[] = {
    {u"ddraw.dll", FileVersion(4, 2, 0, 95), 0, {1, 0, ' '}},
    {u"ddraw.dll", FileVersion(4, 3, 0, 1096), 0, {2, 0, ' '}},
    {u"ddraw.dll", FileVersion(4, 4, 0, 68), 0, {3, 0, ' '}},
    {u"d3drg8x.dll", FileVersion(4, 4, 0, 70), 0, {3, 0, 'a'}},
    {u"ddraw.dll", FileVersion(4, 5, 0, 155), 0, {5, 0, ' '}},
    {u"ddraw.dll", FileVersion(4, 6, 0, 318), 0, {6, 0, ' '}},
    {u"ddraw.dll", FileVersion(4, 6, 0, 436), 0, {6, 1, ' '}},
    {u"dplayx.dll", FileVersion(4, 6, 3, 518), 0, {6, 1, 'a'}},
    {u"ddraw.dll", FileVersion(4, 7, 0, 700), 0, {7, 0, ' '}},
    {u"dinput.dll", FileVersion(4, 7, 0, 716), 0, {7, 0, 'a'}},
    {u"ddraw.dll", FileVersion(4, 8, 0, 400), FileVersion(5, 1, 2258, 400), {8, 0, ' '}},
    {u"d3d8.dll", FileVersion(4, 8, 1, 881), FileVersion(5, 1, 2600, 881), {8, 1, ' '}},
    {u"d3d8.dll", FileVersion(4, 8, 1, 901), FileVersion(5, 1, 2600, 901), {8, 1, 'a'}},
    {u"mpg2splt.ax", FileVersion(6, 3, 1, 885), 0, {8, 1, 'b'}},
    {u"dpnet.dll", FileVersion(4, 9, 0, 134), FileVersion(5, 2, 3677, 134), {8, 2, ' '}},
};
// Any readable version of this file means 9.0, and the scan ends there.
constexpr WCHAR kDirect3D9[] = u"d3d9.dll";

bool SystemFileVersion(const WCHAR* file, ULONGLONG* version) {
    WCHAR path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    if (WnFormatString(path + length, MAX_PATH - length, u"\\%s", file) != ERROR_SUCCESS)
        return false;
    return ReadFileVersion(path, version);
}

bool Applies(const FileRow& row, ULONGLONG version) {
    if (row.minimum5 == 0)
        return version >= row.minimum;
    const ULONGLONG majorWord = version >> 48;
    return (majorWord == 4 && version >= row.minimum) ||
           (majorWord == 5 && version >= row.minimum5);
}

DirectXRelease FromFiles() {
    DirectXRelease release;
    for (const FileRow& row : kFileRows) {
        ULONGLONG version = 0;
        if (SystemFileVersion(row.file, &version) && Applies(row, version))
            release = row.release;
    }
    ULONGLONG version = 0;
    if (SystemFileVersion(kDirect3D9, &version))
        release = {9, 0, ' '};
    return release;
}

} // namespace

HRESULT GetDirectXVersion(DWORD* packed, WCHAR* text, int textLength) {
    if (packed == nullptr || text == nullptr || textLength <= 0)
        return E_FAIL;
    *packed = 0;
    text[0] = 0;
    DirectXRelease release;
    if (!DirectXFromDiagnostics(&release))
        release = FromFiles();
    const WCHAR letter = static_cast<WCHAR>(std::towlower(release.letter));
    const DWORD letterValue = letter >= 'a' && letter <= 'z' ? letter - 'a' + 1 : 0;
    *packed =
        ((static_cast<DWORD>(release.major) * 256) + static_cast<DWORD>(release.minor)) * 256 +
        letterValue;
    if (letter == ' ')
        WnFormatString(text, static_cast<std::size_t>(textLength), u"%d.%d", release.major,
                       release.minor);
    else
        WnFormatString(text, static_cast<std::size_t>(textLength), u"%d.%d%c", release.major,
                       release.minor, static_cast<int>(letter));
    return S_OK;
}

int GetDirectXVersionText(WCHAR* buffer, int length) {
    if (buffer == nullptr || length <= 0)
        return 0;
    buffer[0] = 0;
    if (IsWindowsNT6()) {
        DWORD packed = 0;
        if (GetDirectXVersion(&packed, buffer, length) == S_OK)
            return 1;
    }
    // The value is read into the caller's buffer, then formatted back into it.
    if (ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", u"Version", buffer,
                         static_cast<DWORD>(length)) != ERROR_SUCCESS)
        return 0;
    const std::u16string value(buffer);
    int v[4];
    ReadVersionFields(value.c_str(), value.size(), v);
    const WCHAR* format = value == u"4.09.00.0904"   ? u"%d.%dc (%d.%02d.%02d.%02d)"
                          : value == u"4.09.00.0902" ? u"%d.%db (%d.%02d.%02d.%02d)"
                                                     : u"%d.%d (%d.%02d.%02d.%02d)";
    WnFormatString(buffer, static_cast<std::size_t>(length), format, v[1], v[2], v[0], v[1], v[2],
                   v[3]);
    return 1;
}
