// The version, processor and WOW64 routines over the machine's operating-system profile, and
// the system library that exports them.
#include <algorithm>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/object_access.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/sysinfoapi.h"
#include "platform/win32/user_process.h"
#include "platform/win32/winerror.h"
#include "platform/win32/wow64apiset.h"

using platform::win32::OsProfile;
using platform::win32::Subsystem;

namespace {

constexpr DWORD kProcessors = 4;
// What a disable hands back, for the revert that follows.
constexpr ULONG_PTR kRedirectionWasOn = 1;

bool Is32BitProgram(const std::shared_ptr<platform::win32::Process>& process) {
    if (!process)
        return false;
    const platform::win32::Image* image = process->ImageOf(process->MainModule());
    return image != nullptr && image->is32Bit;
}

bool CallerRunsUnderWow64(const OsProfile& os) {
    return os.Is64Bit() && Is32BitProgram(Subsystem::Current().CurrentProcess());
}

void FillSystemInfo(WORD architecture, LPSYSTEM_INFO info) {
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = architecture;
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(
        architecture == PROCESSOR_ARCHITECTURE_INTEL ? 0x7FFEFFFFull : 0x7FFFFFEFFFFull);
    info->dwActiveProcessorMask = (1u << kProcessors) - 1;
    info->dwNumberOfProcessors = kProcessors;
    info->dwProcessorType = architecture == PROCESSOR_ARCHITECTURE_AMD64  ? PROCESSOR_AMD_X8664
                            : architecture == PROCESSOR_ARCHITECTURE_IA64 ? PROCESSOR_INTEL_IA64
                                                                          : PROCESSOR_INTEL_PENTIUM;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
}

} // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
    if (lpVersionInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const OsProfile os = Subsystem::Current().Os();
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    const bool extended = size == sizeof(OSVERSIONINFOEXW);
    if (size != sizeof(OSVERSIONINFOW) && !(extended && os.versionInfoEx)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = size;
    info.dwMajorVersion = os.major;
    info.dwMinorVersion = os.minor;
    info.dwBuildNumber = os.build;
    info.dwPlatformId = os.platformId;
    const std::size_t length = std::min<std::size_t>(os.servicePack.size(), 127);
    std::copy_n(os.servicePack.data(), length, info.szCSDVersion);
    info.wServicePackMajor = os.servicePackMajor;
    info.wServicePackMinor = os.servicePackMinor;
    info.wSuiteMask = os.suiteMask;
    info.wProductType = os.productType;
    if (extended)
        *reinterpret_cast<LPOSVERSIONINFOEXW>(lpVersionInformation) = info;
    else
        std::copy_n(reinterpret_cast<const BYTE*>(&info), sizeof(OSVERSIONINFOW),
                    reinterpret_cast<BYTE*>(lpVersionInformation));
    return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    const OsProfile os = Subsystem::Current().Os();
    FillSystemInfo(CallerRunsUnderWow64(os) ? WORD{PROCESSOR_ARCHITECTURE_INTEL} : os.architecture,
                   lpSystemInfo);
}

void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    FillSystemInfo(Subsystem::Current().Os().architecture, lpSystemInfo);
}

namespace {

UINT CopyFolder(std::u16string_view folder, LPWSTR buffer, UINT size) {
    const UINT length = static_cast<UINT>(folder.size());
    if (buffer == nullptr || size <= length)
        return length + 1;
    std::copy(folder.begin(), folder.end(), buffer);
    buffer[length] = 0;
    return length;
}

} // namespace

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return CopyFolder(u"C:\\Windows\\System32", lpBuffer, uSize);
}

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return CopyFolder(u"C:\\Windows", lpBuffer, uSize);
}

BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
    if (Wow64Process == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::win32::ObjectReference<EPROCESS> process(hProcess, PROCESS_QUERY_LIMITED_INFORMATION,
                                                       *PsProcessType);
    if (!process)
        return FALSE;
    Subsystem& subsystem = Subsystem::Current();
    *Wow64Process = subsystem.Os().Is64Bit() && Is32BitProgram(subsystem.FindProcess(process.Get()))
                        ? TRUE
                        : FALSE;
    return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(PVOID* OldValue) {
    if (!CallerRunsUnderWow64(Subsystem::Current().Os())) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (OldValue == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *OldValue = reinterpret_cast<PVOID>(kRedirectionWasOn);
    return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID OldValue) {
    if (!CallerRunsUnderWow64(Subsystem::Current().Os())) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (reinterpret_cast<ULONG_PTR>(OldValue) != kRedirectionWasOn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

namespace platform::win32 {

Image SystemLibraryImage(const OsProfile& profile) {
    Image image;
    image.path = u"C:\\Windows\\System32\\kernel32.dll"; // in the system folder
    image.shared = true;
    image.exports = {{"GetVersionExW", AsExport(&GetVersionExW)},
                     {"GetSystemInfo", AsExport(&GetSystemInfo)}};
    if (profile.nativeSystemInfoExport) {
        image.exports.push_back({"GetNativeSystemInfo", AsExport(&GetNativeSystemInfo)});
        image.exports.push_back({"IsWow64Process", AsExport(&IsWow64Process)});
    }
    if (profile.wow64RedirectionExports) {
        image.exports.push_back(
            {"Wow64DisableWow64FsRedirection", AsExport(&Wow64DisableWow64FsRedirection)});
        image.exports.push_back(
            {"Wow64RevertWow64FsRedirection", AsExport(&Wow64RevertWow64FsRedirection)});
    }
    return image;
}

} // namespace platform::win32
