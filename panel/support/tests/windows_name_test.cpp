// The Windows name over many systems: each profile gives exactly its name.
#include <string>

#include "panel/support/system_info.h"
#include "panel/support/tests/system_info_machine.h"

namespace {

using platform::win32::OsProfile;
using sysinfo_test::SystemInfoTest;

constexpr WORD kX86 = PROCESSOR_ARCHITECTURE_INTEL;
constexpr WORD kX64 = PROCESSOR_ARCHITECTURE_AMD64;
constexpr WORD kItanium = PROCESSOR_ARCHITECTURE_IA64;
constexpr BYTE kWorkstation = VER_NT_WORKSTATION;
constexpr BYTE kServer = VER_NT_SERVER;

struct System {
    DWORD major, minor, build;
    const char16_t* servicePack;
    BYTE productType;
    WORD suite;
    WORD architecture;
};

OsProfile Nt(const System& s) {
    OsProfile os;
    os.major = s.major;
    os.minor = s.minor;
    os.build = s.build;
    os.servicePack = s.servicePack;
    os.productType = s.productType;
    os.suiteMask = s.suite;
    os.architecture = s.architecture;
    return os;
}

// Windows 95, 98 and Me know neither the long version record nor GetNativeSystemInfo.
OsProfile Windows9x(DWORD minor, const char16_t* release) {
    OsProfile os;
    os.platformId = VER_PLATFORM_WIN32_WINDOWS;
    os.major = 4;
    os.minor = minor;
    os.build = 1111;
    os.servicePack = release;
    os.architecture = kX86;
    os.versionInfoEx = false;
    os.nativeSystemInfoExport = false;
    os.wow64RedirectionExports = false;
    return os;
}

// Windows NT 4.0 before Service Pack 6: the product type comes from the registry.
OsProfile Nt4WithoutLongRecord(const char16_t* productOptions) {
    OsProfile os = Nt({4, 0, 1381, u"Service Pack 5", kServer, 0, kX86});
    os.versionInfoEx = false;
    os.nativeSystemInfoExport = false;
    os.wow64RedirectionExports = false;
    os.productOptions = productOptions;
    return os;
}

OsProfile With(OsProfile os, int OsProfile::*metric) {
    os.*metric = 1;
    return os;
}

OsProfile WithHotfix(OsProfile os) {
    os.hotfixQ246009 = true;
    return os;
}

TEST_F(SystemInfoTest, EverySystemHasItsName) {
    const System win7{6, 1, 7601, u"Service Pack 1", kWorkstation, VER_SUITE_SINGLEUSERTS, kX86};
    const System xp{5, 1, 2600, u"Service Pack 3", kWorkstation, VER_SUITE_SINGLEUSERTS, kX86};
    const System server2003{5, 2, 3790, u"Service Pack 2", kServer, 0, kX86};
    const System nt4{4, 0, 1381, u"Service Pack 6", kWorkstation, 0, kX86};
    struct Case {
        OsProfile os;
        std::u16string name; // empty: the answer is 0
    };
    auto on = [](System s, WORD architecture) {
        s.architecture = architecture;
        return s;
    };
    auto suite = [](System s, WORD mask) {
        s.suite = mask;
        return s;
    };
    auto server = [](System s, BYTE type = kServer) {
        s.productType = type;
        return s;
    };
    const Case cases[] = {
        {Nt(win7), u"Windows 7 Professional Service Pack 1 (Build 7601)"},
        {Nt(on(win7, kX64)), u"Windows 7 Service Pack 1 (Build 7601)"},
        {Nt(suite(win7, VER_SUITE_PERSONAL | VER_SUITE_SINGLEUSERTS)),
         u"Windows 7 Home Edition Service Pack 1 (Build 7601)"},
        {Nt({6, 0, 6002, u"Service Pack 2", kWorkstation, 0, kX86}),
         u"Windows Vista Professional Service Pack 2 (Build 6002)"},
        {Nt({6, 2, 9200, u"", kWorkstation, 0, kX64}), u"Windows 8  (Build 9200)"},
        {Nt({6, 3, 9600, u"", kWorkstation, 0, kX64}), u" (Build 9600)"},
        // Servers of NT 6 are named by their version alone.
        {Nt({6, 2, 9200, u"", kServer, 0, kX64}), u"Windows Server 2012  (Build 9200)"},
        {Nt(server(on(win7, kX64))), u"Windows Server 2008 \"R2\" Service Pack 1 (Build 7601)"},
        {Nt({6, 0, 6002, u"Service Pack 2", VER_NT_DOMAIN_CONTROLLER, VER_SUITE_ENTERPRISE, kX86}),
         u"Windows Server 2008 Service Pack 2 (Build 6002)"},
        {Nt(xp), u"Microsoft Windows XP Professional Service Pack 3 (Build 2600)"},
        {Nt(suite(xp, VER_SUITE_PERSONAL)),
         u"Microsoft Windows XP Home Edition Service Pack 3 (Build 2600)"},
        {With(Nt(xp), &OsProfile::mediaCenter),
         u"Microsoft Windows XP Media Center Edition Professional Service Pack 3 (Build 2600)"},
        {With(With(Nt(xp), &OsProfile::tabletPc), &OsProfile::starter),
         u"Microsoft Windows XP Tablet PC Edition Starter Edition Professional Service Pack 3 "
         u"(Build 2600)"},
        {Nt({5, 2, 3790, u"Service Pack 2", kWorkstation, 0, kX64}),
         u"Microsoft Windows XP Professional x64 Edition Service Pack 2 (Build 3790)"},
        {With(Nt(suite(on(server2003, kX64), VER_SUITE_ENTERPRISE)), &OsProfile::serverR2),
         u"Microsoft Windows Server 2003 \"R2\" Enterprise x64 Edition Service Pack 2 (Build "
         u"3790)"},
        {Nt(suite(on(server2003, kX64), VER_SUITE_DATACENTER)),
         u"Microsoft Windows Server 2003, Datacenter x64 Edition Service Pack 2 (Build 3790)"},
        {Nt(on(server2003, kX64)),
         u"Microsoft Windows Server 2003, Standard x64 Edition Service Pack 2 (Build 3790)"},
        {Nt(server2003),
         u"Microsoft Windows Server 2003, Standard Edition Service Pack 2 (Build 3790)"},
        {Nt(suite(server2003, VER_SUITE_BLADE)),
         u"Microsoft Windows Server 2003, Web Edition Service Pack 2 (Build 3790)"},
        {Nt(suite(server2003, VER_SUITE_BLADE | VER_SUITE_TERMINAL)),
         u"Microsoft Windows Server 2003, Standard Edition Service Pack 2 (Build 3790)"},
        {Nt(suite(server2003, VER_SUITE_ENTERPRISE)),
         u"Microsoft Windows Server 2003, Enterprise Edition Service Pack 2 (Build 3790)"},
        {Nt(suite(on(server2003, kItanium), VER_SUITE_DATACENTER)),
         u"Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems Service "
         u"Pack 2 (Build 3790)"},
        {Nt(suite(on(server2003, kItanium), VER_SUITE_ENTERPRISE)),
         u"Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems Service "
         u"Pack 2 (Build 3790)"},
        {Nt(on(server2003, kItanium)),
         u"Microsoft Windows Server 2003, Service Pack 2 (Build 3790)"},
        {Nt({5, 0, 2195, u"Service Pack 4", kWorkstation, 0, kX86}),
         u"Microsoft Windows 2000 Professional Service Pack 4 (Build 2195)"},
        {Nt({5, 0, 2195, u"Service Pack 4", kServer, VER_SUITE_ENTERPRISE, kX86}),
         u"Microsoft Windows 2000 Advanced Server Service Pack 4 (Build 2195)"},
        {Nt({5, 0, 2195, u"Service Pack 4", kServer, VER_SUITE_DATACENTER, kX86}),
         u"Microsoft Windows 2000 Datacenter Server Service Pack 4 (Build 2195)"},
        {Nt({5, 0, 2195, u"", kServer, 0, kX86}), u"Microsoft Windows 2000 Server  (Build 2195)"},
        {Nt(nt4), u"Microsoft Windows NT Workstation 4.0 Service Pack 6 (Build 1381)"},
        {WithHotfix(Nt(nt4)), u"Microsoft Windows NT Workstation 4.0 Service Pack 6a (Build 1381)"},
        {WithHotfix(Nt(suite(server(nt4), VER_SUITE_ENTERPRISE))),
         u"Microsoft Windows NT Server 4.0, Enterprise Edition Service Pack 6a (Build 1381)"},
        {Nt(server(nt4)), u"Microsoft Windows NT Server 4.0 Service Pack 6 (Build 1381)"},
        {Nt4WithoutLongRecord(u"WinNT"),
         u"Microsoft Windows NT Workstation 4.0 Service Pack 5 (Build 1381)"},
        {Nt4WithoutLongRecord(u"LANMANNT"),
         u"Microsoft Windows NT Server 4.0 Service Pack 5 (Build 1381)"},
        {Nt4WithoutLongRecord(u"ServerNT"),
         u"Microsoft Windows NT Advanced Server 4.0 Service Pack 5 (Build 1381)"},
        {Nt4WithoutLongRecord(u""), u""},
        {Windows9x(0, u" C"), u"Microsoft Windows 95 OSR2 "},
        {Windows9x(0, u" A"), u"Microsoft Windows 95 "},
        {Windows9x(10, u" A"), u"Microsoft Windows 98 SE "},
        {Windows9x(10, u""), u"Microsoft Windows 98 "},
        {Windows9x(90, u""), u"Microsoft Windows Millennium Edition"},
        {[] {
             OsProfile os = Windows9x(0, u"");
             os.platformId = VER_PLATFORM_WIN32s;
             os.major = 1;
             return os;
         }(),
         u"Microsoft Win32s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.name.begin(), c.name.end())));
        machine_->SetOsProfile(c.os);
        InProgram([&] {
            WCHAR name[256];
            const int answer = GetWindowsName(name, 256);
            EXPECT_EQ(answer, c.name.empty() ? 0 : 1);
            if (answer == 1) {
                EXPECT_EQ(std::u16string(name), c.name);
            }
        });
    }
}

TEST_F(SystemInfoTest, TheNameIsCutToTheBuffer) {
    InProgram([] {
        WCHAR name[12];
        for (WCHAR& c : name)
            c = u'#';
        EXPECT_EQ(GetWindowsName(name, 12), 1);
        EXPECT_EQ(std::u16string(name), u"Windows 7 S"); // 64-bit: no edition piece
        EXPECT_EQ(GetWindowsName(nullptr, 12), 0);
        EXPECT_EQ(GetWindowsName(name, 0), 0);
    });
}

TEST_F(SystemInfoTest, SixtyFourBitWindowsAndNt6AreTold) {
    struct Case {
        const char* what;
        WORD architecture;
        DWORD major;
        bool redirectionExports;
        BOOL wow64;
        BOOL nt6;
    };
    const Case cases[] = {
        {"64-bit Windows 7", kX64, 6, true, TRUE, TRUE},
        {"32-bit Windows 7 (the switch exists but fails)", kX86, 6, true, FALSE, TRUE},
        {"64-bit Windows XP", kX64, 5, true, TRUE, FALSE},
        {"32-bit Windows XP without the switch", kX86, 5, false, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OsProfile os;
        os.architecture = c.architecture;
        os.major = c.major;
        os.wow64RedirectionExports = c.redirectionExports;
        machine_->SetOsProfile(os);
        InProgram([&] {
            EXPECT_EQ(IsWow64(), c.wow64);
            EXPECT_EQ(IsWindowsNT6(), c.nt6);
        });
    }
}

} // namespace
