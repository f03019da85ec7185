// The Windows version level of the running system.
#include "panel/skin/windows_level.h"

#include "platform/win32/sysinfoapi.h"

int WindowsLevel(const OSVERSIONINFOW& version) {
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
        return 5;
    if (version.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS)
        return 1;
    if (version.dwMajorVersion == 4 && version.dwMinorVersion == 0)
        return 2;
    if (version.dwMajorVersion == 4 && version.dwMinorVersion <= 10)
        return 3;
    return 4;
}

int QueryWindowsLevel() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version))
        return 1;
    return WindowsLevel(version);
}
