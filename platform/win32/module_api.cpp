// Module routines: the calling program's image and libraries.
#include <string>

#include "platform/win32/crt_string.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"
#include "platform/win32/winerror.h"

using platform::win32::Subsystem;

namespace {

std::shared_ptr<platform::win32::Process> Caller() {
    auto* subsystem = Subsystem::TryCurrent();
    return subsystem != nullptr ? subsystem->CurrentProcess() : nullptr;
}

} // namespace

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    auto process = Caller();
    const platform::win32::Image* image = nullptr;
    if (process)
        image = process->ImageOf(hModule != nullptr ? hModule : process->MainModule());
    if (image == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::u16string& path = image->path;
    if (path.size() < nSize) {
        path.copy(lpFilename, path.size());
        lpFilename[path.size()] = 0;
        return static_cast<DWORD>(path.size());
    }
    path.copy(lpFilename, nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    auto process = Caller();
    HMODULE module = nullptr;
    if (process)
        module = lpModuleName == nullptr
                     ? process->MainModule()
                     : process->FindModule(std::u16string_view(lpModuleName, wcslen(lpModuleName)));
    if (module == nullptr)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    auto process = Caller();
    const platform::win32::Image* image =
        process && lpLibFileName != nullptr
            ? Subsystem::Current().Images().Find(
                  std::u16string_view(lpLibFileName, wcslen(lpLibFileName)))
            : nullptr;
    if (image == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE module = nullptr;
    const DWORD error = process->LoadLibrary(*image, &module);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return module;
}

BOOL FreeLibrary(HMODULE hLibModule) {
    auto process = Caller();
    if (!process || !process->FreeLibrary(hLibModule)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    auto process = Caller();
    const platform::win32::Image* image = process ? process->ImageOf(hModule) : nullptr;
    if (image == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Lookups by ordinal (a value below 0x10000 in place of a name) are not offered.
    FARPROC routine =
        reinterpret_cast<ULONG_PTR>(lpProcName) >> 16 == 0 ? nullptr : image->Export(lpProcName);
    if (routine == nullptr)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return routine;
}
