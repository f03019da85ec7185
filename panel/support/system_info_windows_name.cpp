// The name of the running Windows, built piece by piece; each piece carries its own trailing
// blank.
#include "lib/wn/wn_string.h"
#include "panel/support/system_info.h"
#include "panel/support/system_info_registry.h"
#include "platform/gui/gdi/system_params.h"

#include <iterator>

namespace {

// In bytes: 160 bytes make an array of 80 characters, and ReadRegistryText is given the 80.
constexpr DWORD kProductTypeBytes = 160;

// Appends pieces to a buffer the caller owns. The buffer must be non-null and the length positive,
// which GetWindowsName checks before it constructs one. The size passed on is the whole buffer's,
// not the space left.
class NameBuilder {
public:
    NameBuilder(WCHAR* buffer, int length) : buffer_(buffer), size_(static_cast<size_t>(length)) {
        // Emptied at once, because appending needs a terminated text to start from. A path that
        // adds nothing therefore leaves an empty name.
        buffer_[0] = 0;
    }
    void Add(const WCHAR* piece) { WnAppendString(buffer_, piece, size_); }
    template <typename... Args>
    void Format(const WCHAR* format, Args... args) {
        // The piece is formatted apart and then appended. The longest one, a service pack text of
        // at most 127 characters with the build number, fits.
        WCHAR piece[256];
        WnFormatString(piece, std::size(piece), format, args...);
        Add(piece);
    }

private:
    WCHAR* buffer_;
    size_t size_;
};

// The processor as the system really has it: GetNativeSystemInfo where the system library
// offers it (a 32-bit program on 64-bit Windows would otherwise see x86), else GetSystemInfo.
SYSTEM_INFO NativeSystemInfo() {
    SYSTEM_INFO info{};
    using NativeInfo = void (*)(LPSYSTEM_INFO);
    // Takes a reference of its own on the library, given back only after the routine has been
    // called.
    HMODULE library = LoadLibraryW(u"kernel32.dll");
    auto native = library != nullptr
                      ? ExportedRoutine<NativeInfo>(GetProcAddress(library, "GetNativeSystemInfo"))
                      : nullptr;
    if (native != nullptr)
        native(&info);
    else
        GetSystemInfo(&info);
    if (library != nullptr)
        FreeLibrary(library);
    return info;
}

// Windows 95, 98 and Millennium Edition; anything else on that platform has no name.
void Name9x(const OSVERSIONINFOEXW& v, NameBuilder& name) {
    if (v.dwMajorVersion != 4)
        return;
    // The release letter is the second character of the text, as in " C". An empty text gives 0,
    // which matches no letter.
    const WCHAR release = v.szCSDVersion[0] != 0 ? v.szCSDVersion[1] : 0;
    if (v.dwMinorVersion == 0) {
        name.Add(u"Microsoft Windows 95 ");
        if (release == 'C' || release == 'B')
            name.Add(u"OSR2 ");
    } else if (v.dwMinorVersion == 10) {
        name.Add(u"Microsoft Windows 98 ");
        if (release == 'A' || release == 'B')
            name.Add(u"SE ");
    } else if (v.dwMinorVersion == 90) {
        name.Add(u"Microsoft Windows Millennium Edition");
    }
}

// Adds the product name by version number. A version with no branch here, such as 6.3, gets no
// product name, but the pieces after it are still added. For NT 4 and older only the family name
// is added; the number comes from the edition step.
void NameNt(const OSVERSIONINFOEXW& v, bool workstation, bool amd64, NameBuilder& name) {
    const DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
    if (major == 6) {
        if (minor == 2)
            name.Add(workstation ? u"Windows 8 " : u"Windows Server 2012 ");
        else if (minor == 1)
            name.Add(workstation ? u"Windows 7 " : u"Windows Server 2008 \"R2\" ");
        else if (minor == 0)
            name.Add(workstation ? u"Windows Vista " : u"Windows Server 2008 ");
    } else if (major == 5 && minor == 2) {
        // Version 5.2 is shared by several products. The R2 metric is asked first; only then do
        // workstation and AMD64 together tell XP x64 from Server 2003.
        if (GetSystemMetrics(SM_SERVERR2) != 0)
            name.Add(u"Microsoft Windows Server 2003 \"R2\" ");
        else if (workstation && amd64)
            name.Add(u"Microsoft Windows XP Professional x64 Edition ");
        else
            name.Add(u"Microsoft Windows Server 2003, ");
    } else if (major == 5 && minor == 1) {
        name.Add(u"Microsoft Windows XP ");
    } else if (major == 5 && minor == 0) {
        name.Add(u"Microsoft Windows 2000 ");
    } else if (major <= 4) {
        name.Add(u"Microsoft Windows NT ");
    }
    // These metrics are independent of each other, so more than one edition may be added.
    if (major >= 5) {
        if (GetSystemMetrics(SM_TABLETPC) != 0)
            name.Add(u"Tablet PC Edition ");
        if (GetSystemMetrics(SM_MEDIACENTER) != 0)
            name.Add(u"Media Center Edition ");
        if (GetSystemMetrics(SM_STARTER) != 0)
            name.Add(u"Starter Edition ");
    }
}

// Adds the edition from the product type and suite mask. Both fields are filled only by the
// extended version query, so GetWindowsName calls this only when that query succeeded.
void Edition(const OSVERSIONINFOEXW& v, WORD architecture, NameBuilder& name) {
    const DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
    const WORD suite = v.wSuiteMask;
    if (v.wProductType == VER_NT_WORKSTATION) {
        if (architecture == PROCESSOR_ARCHITECTURE_AMD64)
            return;
        if (major == 4)
            name.Add(u"Workstation 4.0 ");
        else
            name.Add((suite & VER_SUITE_PERSONAL) ? u"Home Edition " : u"Professional ");
        return;
    }
    if (v.wProductType != VER_NT_SERVER && v.wProductType != VER_NT_DOMAIN_CONTROLLER)
        return;
    // Datacenter is tested before Enterprise throughout, so a mask with both bits set is named
    // Datacenter.
    if (major == 5 && minor == 2) {
        if (architecture == PROCESSOR_ARCHITECTURE_IA64) {
            if (suite & VER_SUITE_DATACENTER)
                name.Add(u"Datacenter Edition for Itanium-based Systems ");
            else if (suite & VER_SUITE_ENTERPRISE)
                name.Add(u"Enterprise Edition for Itanium-based Systems ");
        } else if (architecture == PROCESSOR_ARCHITECTURE_AMD64) {
            name.Add((suite & VER_SUITE_DATACENTER)   ? u"Datacenter x64 Edition "
                     : (suite & VER_SUITE_ENTERPRISE) ? u"Enterprise x64 Edition "
                                                      : u"Standard x64 Edition ");
        } else {
            name.Add((suite & VER_SUITE_DATACENTER)   ? u"Datacenter Edition "
                     : (suite & VER_SUITE_ENTERPRISE) ? u"Enterprise Edition "
                     : suite == VER_SUITE_BLADE       ? u"Web Edition "
                                                      : u"Standard Edition ");
        }
    } else if (major == 5 && minor == 0) {
        name.Add((suite & VER_SUITE_DATACENTER)   ? u"Datacenter Server "
                 : (suite & VER_SUITE_ENTERPRISE) ? u"Advanced Server "
                                                  : u"Server ");
    } else if (major == 4) {
        // Only NT 4.0 servers are named by version here; later servers (Windows Server 2008
        // and on) have their name from the version alone.
        name.Add((suite & VER_SUITE_ENTERPRISE) ? u"Server 4.0, Enterprise Edition "
                                                : u"Server 4.0 ");
    }
}

// Systems that know only OSVERSIONINFOW: the product type from the registry. False when it
// cannot be read.
bool EditionFromRegistry(const OSVERSIONINFOEXW& v, NameBuilder& name) {
    WCHAR type[kProductTypeBytes / sizeof(WCHAR)];
    if (ReadRegistryText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                         u"ProductType", type, std::size(type)) != ERROR_SUCCESS)
        return false;
    // The comparison ignores case. An unknown type adds no word, but the version number still
    // follows.
    if (_wcsicmp(type, u"WINNT") == 0)
        name.Add(u"Workstation ");
    else if (_wcsicmp(type, u"LANMANNT") == 0)
        name.Add(u"Server ");
    else if (_wcsicmp(type, u"SERVERNT") == 0)
        name.Add(u"Advanced Server ");
    // For NT 4.0 this gives "4.0 ", so a workstation reads "Microsoft Windows NT Workstation 4.0
    // ".
    name.Format(u"%d.%d ", static_cast<int>(v.dwMajorVersion), static_cast<int>(v.dwMinorVersion));
    return true;
}

// Adds the last piece, the service pack and the build. Only the low word of the build number is
// used.
void Build(const OSVERSIONINFOEXW& v, NameBuilder& name) {
    const int build = static_cast<int>(v.dwBuildNumber & 0xFFFF);
    // Service Pack 6a reports itself as "Service Pack 6"; the hotfix key tells the two apart. The
    // registry is looked at only when version and text already match.
    if (v.dwMajorVersion == 4 && _wcsicmp(v.szCSDVersion, u"Service Pack 6") == 0 &&
        RegistryKeyExists(HKEY_LOCAL_MACHINE,
                          u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009"))
        name.Format(u"Service Pack 6a (Build %d)", build);
    else
        name.Format(u"%s (Build %d)", v.szCSDVersion, build);
}

} // namespace

// Joins product name, edition and build, for example "Microsoft Windows XP " + "Home Edition " +
// "Service Pack 3 (Build 2600)". Returns 0 for an unusable buffer, when the version cannot be
// read, or when the registry fallback fails; in that last case the buffer already holds the
// product name.
int GetWindowsName(WCHAR* buffer, int length) {
    if (buffer == nullptr || length <= 0)
        return 0;
    NameBuilder name(buffer, length);
    OSVERSIONINFOEXW v{};
    // The size tells GetVersionExW which form of the structure it gets, so it must be set before
    // each call.
    v.dwOSVersionInfoSize = sizeof v;
    bool extended = GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&v)) != FALSE;
    if (!extended) {
        // Cleared before the second try with the short form, so the fields only the extended form
        // fills are zero.
        v = OSVERSIONINFOEXW{};
        v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&v)))
            return 0;
    }
    // The version record's text is terminated by the system; keep it so whatever it holds.
    v.szCSDVersion[std::size(v.szCSDVersion) - 1] = 0;
    const WORD architecture = NativeSystemInfo().wProcessorArchitecture;

    // Only the NT platform goes on to edition and build; the others return here. An unknown
    // platform returns 1 with an empty name.
    switch (v.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        name.Add(u"Microsoft Win32s");
        return 1;
    case VER_PLATFORM_WIN32_WINDOWS:
        Name9x(v, name);
        return 1;
    case VER_PLATFORM_WIN32_NT:
        break;
    default:
        return 1;
    }
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    // The product type counts only when the extended query supplied it.
    NameNt(v, extended && workstation, architecture == PROCESSOR_ARCHITECTURE_AMD64, name);
    if (extended)
        Edition(v, architecture, name);
    else if (!EditionFromRegistry(v, name))
        return 0;
    Build(v, name);
    return 1;
}
