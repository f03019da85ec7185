// The operating system a machine pretends to be: what the version, processor and WOW64
// queries answer, which of them the system library "kernel32.dll" exports, the system
// metrics that name editions, and the registry values Windows keeps about itself. Tests set
// one per machine (Machine::SetOsProfile) to run a program on many systems; the default is
// 64-bit Windows 7 Professional with Service Pack 1.
#pragma once

#include <string>

#include "platform/win32/image_registry.h"
#include "platform/win32/winnt_version.h"

namespace platform::win32 {

struct OsProfile {
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
    std::u16string servicePack = u"Service Pack 1"; // szCSDVersion (cut to 127 characters)
    WORD servicePackMajor = 1;
    WORD servicePackMinor = 0;
    WORD suiteMask = VER_SUITE_SINGLEUSERTS;
    BYTE productType = VER_NT_WORKSTATION;
    // The processor as GetNativeSystemInfo reports it; a 32-bit program on a 64-bit system
    // runs under WOW64 and GetSystemInfo shows it an x86 processor.
    WORD architecture = PROCESSOR_ARCHITECTURE_AMD64;
    // GetVersionExW takes OSVERSIONINFOEXW (Windows NT 4.0 SP6 and later); without it only
    // OSVERSIONINFOW is answered.
    bool versionInfoEx = true;
    // Exports of "kernel32.dll": GetNativeSystemInfo and IsWow64Process (Windows XP and
    // later), Wow64DisableWow64FsRedirection and Wow64RevertWow64FsRedirection (later
    // updates of XP and Server 2003, and every later system; on a 32-bit system they fail).
    bool nativeSystemInfoExport = true;
    bool wow64RedirectionExports = true;
    // GetSystemMetrics(SM_TABLETPC, SM_MEDIACENTER, SM_STARTER, SM_SERVERR2).
    int tabletPc = 0;
    int mediaCenter = 0;
    int starter = 0;
    int serverR2 = 0;
    // What the DirectX diagnostics provider reports ("dxdiagn.dll", DirectX 9 and later);
    // without it the provider's class is not registered.
    bool directXDiagnostics = true;
    DWORD directXMajor = 11;
    DWORD directXMinor = 0;
    std::u16string directXLetter = u" "; // a blank: no letter
    // Registry (HKLM): "Version" of SOFTWARE\Microsoft\DirectX and "ProductType" of
    // SYSTEM\CurrentControlSet\Control\ProductOptions (each empty: no value), and the key of
    // hot fix Q246009 under SOFTWARE\Microsoft\Windows NT\CurrentVersion\Hotfix.
    std::u16string directXVersion = u"4.09.00.0904";
    std::u16string productOptions = u"WinNT";
    bool hotfixQ246009 = false;

    bool Is64Bit() const {
        return architecture == PROCESSOR_ARCHITECTURE_AMD64 ||
               architecture == PROCESSOR_ARCHITECTURE_IA64;
    }
};

// "C:\Windows\System32\kernel32.dll" with the exports the profile gives it.
Image SystemLibraryImage(const OsProfile& profile);

} // namespace platform::win32
