// The version and 32/64-bit questions.
#include "panel/support/system_info.h"

BOOL IsWindowsNT6() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info))
        return FALSE;
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6;
}

BOOL IsWow64() {
    using DisableRedirection = BOOL (*)(PVOID*);
    using RevertRedirection = BOOL (*)(PVOID);
    HMODULE library = LoadLibraryW(u"Kernel32.dll");
    if (library == nullptr)
        return FALSE;
    auto disable = ExportedRoutine<DisableRedirection>(
        GetProcAddress(library, "Wow64DisableWow64FsRedirection"));
    auto revert = ExportedRoutine<RevertRedirection>(
        GetProcAddress(library, "Wow64RevertWow64FsRedirection"));
    BOOL wow64 = FALSE;
    PVOID old = nullptr;
    // Only a program under WOW64 can switch its redirection off; it is switched back at once.
    if (disable != nullptr && disable(&old)) {
        if (revert != nullptr)
            revert(old);
        wow64 = TRUE;
    }
    FreeLibrary(library);
    return wow64;
}
