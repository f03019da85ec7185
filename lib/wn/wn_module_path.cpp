#include "lib/wn/wn_module_path.h"

#include <cstring>

void WnModulePath::Clear() {
    std::memset(FullPath, 0, sizeof FullPath);
    std::memset(Drive, 0, sizeof Drive);
    std::memset(Directory, 0, sizeof Directory);
    std::memset(FileName, 0, sizeof FileName);
    std::memset(Extension, 0, sizeof Extension);
}

DWORD WnModulePath::Load(HMODULE module) {
    Clear();
    const DWORD length = GetModuleFileNameW(module, FullPath, MAX_PATH);
    if (length == 0)
        return GetLastError();
    if (length >= MAX_PATH || _wsplitpath_s(FullPath, Drive, _MAX_DRIVE, Directory, _MAX_DIR,
                                            FileName, _MAX_FNAME, Extension, _MAX_EXT) != 0) {
        Clear();
        return ERROR_INSUFFICIENT_BUFFER;
    }
    return ERROR_SUCCESS;
}
