// The operating system a machine pretends to be: the version records, the processor a
// program sees with and without WOW64, the system library's exports, and the wave devices.
#include <atomic>
#include <cstring>
#include <string>

#include "platform/win32/mmsystem.h"
#include "platform/win32/tests/program_fixture.h"

namespace {

using platform::win32::OsProfile;
using platform::win32::WaveDeviceList;
using win32_test::ProgramTest;

class OsVersionTest : public ProgramTest {
protected:
    // Runs the body as a 32-bit or 64-bit program; its exit code.
    DWORD RunAs(bool is32Bit, std::function<DWORD()> body) {
        const std::u16string name = is32Bit ? u"prog32.exe" : u"prog64.exe";
        if (win32_.Images().Find(name) == nullptr) {
            platform::win32::Image image;
            image.path = u"C:\\Test\\" + name;
            image.is32Bit = is32Bit;
            win32_.Images().Register(image);
        }
        return Run(name, std::move(body));
    }
};

OsProfile WindowsXp32() {
    OsProfile xp;
    xp.major = 5;
    xp.minor = 1;
    xp.build = 2600;
    xp.servicePack = u"Service Pack 3";
    xp.servicePackMajor = 3;
    xp.suiteMask = VER_SUITE_SINGLEUSERTS;
    xp.architecture = PROCESSOR_ARCHITECTURE_INTEL;
    return xp;
}

TEST_F(OsVersionTest, BothVersionRecordsTellTheProfile) {
    win32_.SetOs(WindowsXp32());
    EXPECT_EQ(RunAs(true,
                    [] {
                        OSVERSIONINFOEXW ex{};
                        ex.dwOSVersionInfoSize = sizeof ex;
                        EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
                        EXPECT_EQ(ex.dwMajorVersion, 5u);
                        EXPECT_EQ(ex.dwMinorVersion, 1u);
                        EXPECT_EQ(ex.dwBuildNumber, 2600u);
                        EXPECT_EQ(ex.dwPlatformId, DWORD{VER_PLATFORM_WIN32_NT});
                        EXPECT_EQ(std::u16string(ex.szCSDVersion), u"Service Pack 3");
                        EXPECT_EQ(ex.wServicePackMajor, 3);
                        EXPECT_EQ(ex.wSuiteMask, VER_SUITE_SINGLEUSERTS);
                        EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);

                        // The short record is filled up to its own size only.
                        OSVERSIONINFOEXW plain;
                        std::memset(&plain, 0xAB, sizeof plain);
                        plain.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
                        EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&plain)));
                        EXPECT_EQ(plain.dwBuildNumber, 2600u);
                        EXPECT_EQ(plain.wServicePackMajor, 0xABAB);

                        OSVERSIONINFOW wrong{};
                        wrong.dwOSVersionInfoSize = sizeof wrong - 4;
                        EXPECT_FALSE(GetVersionExW(&wrong));
                        EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
                        EXPECT_FALSE(GetVersionExW(nullptr));
                        return 0;
                    }),
              0u);
}

TEST_F(OsVersionTest, OldSystemsAnswerOnlyTheShortRecordAndCutTheServicePackText) {
    OsProfile nt4;
    nt4.major = 4;
    nt4.minor = 0;
    nt4.build = 1381;
    nt4.versionInfoEx = false;
    nt4.servicePack = std::u16string(200, u'x');
    win32_.SetOs(nt4);
    EXPECT_EQ(RunAs(true,
                    [] {
                        OSVERSIONINFOEXW ex{};
                        ex.dwOSVersionInfoSize = sizeof ex;
                        EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
                        OSVERSIONINFOW plain{};
                        plain.dwOSVersionInfoSize = sizeof plain;
                        EXPECT_TRUE(GetVersionExW(&plain));
                        EXPECT_EQ(plain.dwMajorVersion, 4u);
                        EXPECT_EQ(std::u16string(plain.szCSDVersion), std::u16string(127, u'x'));
                        return 0;
                    }),
              0u);
}

TEST_F(OsVersionTest, AProgramSeesItsProcessorThroughWow64) {
    struct Case {
        const char* what;
        WORD windows;
        bool program32;
        BOOL wow64;
        WORD seen;
        DWORD disableError; // 0: the redirection switch works
    };
    const Case cases[] = {
        {"32-bit program on 64-bit Windows", PROCESSOR_ARCHITECTURE_AMD64, true, TRUE,
         PROCESSOR_ARCHITECTURE_INTEL, 0},
        {"64-bit program on 64-bit Windows", PROCESSOR_ARCHITECTURE_AMD64, false, FALSE,
         PROCESSOR_ARCHITECTURE_AMD64, ERROR_INVALID_FUNCTION},
        {"32-bit program on Itanium Windows", PROCESSOR_ARCHITECTURE_IA64, true, TRUE,
         PROCESSOR_ARCHITECTURE_INTEL, 0},
        {"32-bit program on 32-bit Windows", PROCESSOR_ARCHITECTURE_INTEL, true, FALSE,
         PROCESSOR_ARCHITECTURE_INTEL, ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OsProfile os;
        os.architecture = c.windows;
        win32_.SetOs(os);
        EXPECT_EQ(RunAs(c.program32,
                        [&] {
                            BOOL wow64 = 2;
                            EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
                            EXPECT_EQ(wow64, c.wow64);
                            SYSTEM_INFO seen{}, native{};
                            GetSystemInfo(&seen);
                            GetNativeSystemInfo(&native);
                            EXPECT_EQ(seen.wProcessorArchitecture, c.seen);
                            EXPECT_EQ(native.wProcessorArchitecture, c.windows);
                            PVOID old = nullptr;
                            const BOOL disabled = Wow64DisableWow64FsRedirection(&old);
                            EXPECT_EQ(disabled, c.disableError == 0);
                            if (disabled)
                                EXPECT_TRUE(Wow64RevertWow64FsRedirection(old));
                            else
                                EXPECT_EQ(GetLastError(), c.disableError);
                            return 0;
                        }),
                  0u);
    }
}

TEST_F(OsVersionTest, TheSystemLibraryExportsWhatTheSystemHasAndIsSharedByPrograms) {
    OsProfile old = WindowsXp32();
    old.nativeSystemInfoExport = false;
    old.wow64RedirectionExports = false;
    for (const OsProfile& os : {OsProfile{}, old}) {
        win32_.SetOs(os);
        const bool exported = os.wow64RedirectionExports;
        // A second program holds the library loaded while the first loads it too.
        std::atomic<bool> loaded{false}, release{false};
        auto holder = Start(u"holder.exe", [&] {
            HMODULE library = LoadLibraryW(u"kernel32.dll");
            EXPECT_NE(library, nullptr);
            loaded = true;
            while (!release)
                Sleep(1);
            FreeLibrary(library);
            return 0;
        });
        ASSERT_TRUE(S().RunUntil([&] { return loaded.load(); }, 1000));
        EXPECT_EQ(RunAs(true,
                        [&] {
                            HMODULE library = LoadLibraryW(u"Kernel32.dll");
                            EXPECT_NE(library, nullptr);
                            EXPECT_EQ(GetProcAddress(library, "Wow64DisableWow64FsRedirection") !=
                                          nullptr,
                                      exported);
                            EXPECT_EQ(GetProcAddress(library, "GetNativeSystemInfo") != nullptr,
                                      os.nativeSystemInfoExport);
                            EXPECT_NE(GetProcAddress(library, "GetVersionExW"), nullptr);
                            FreeLibrary(library);
                            return 0;
                        }),
                  0u);
        release = true;
        holder->WaitForExit();
    }
}

TEST_F(OsVersionTest, WaveDevicesAreListedWithTheirCapabilities) {
    const std::u16string longName = u"A name longer than the thirty-one characters of the field";
    win32_.SetWaveDeviceSource([&] {
        WaveDeviceList list;
        list.outputs = {{u"Out 1/2", 2}, {longName, 6}};
        list.inputs = {{u"In 1/2", 2}};
        return list;
    });
    EXPECT_EQ(
        RunAs(
            true,
            [&] {
                EXPECT_EQ(waveOutGetNumDevs(), 2u);
                EXPECT_EQ(waveInGetNumDevs(), 1u);
                WAVEOUTCAPSW out{};
                EXPECT_EQ(waveOutGetDevCapsW(0, &out, sizeof out), MMRESULT{MMSYSERR_NOERROR});
                EXPECT_EQ(std::u16string(out.szPname), u"Out 1/2");
                EXPECT_EQ(out.wChannels, 2);
                EXPECT_EQ(waveOutGetDevCapsW(1, &out, sizeof out), MMRESULT{MMSYSERR_NOERROR});
                EXPECT_EQ(std::u16string(out.szPname), longName.substr(0, MAXPNAMELEN - 1));
                EXPECT_EQ(out.wChannels, 6);
                WAVEINCAPSW in{};
                EXPECT_EQ(waveInGetDevCapsW(0, &in, sizeof in), MMRESULT{MMSYSERR_NOERROR});
                EXPECT_EQ(std::u16string(in.szPname), u"In 1/2");

                EXPECT_EQ(waveOutGetDevCapsW(2, &out, sizeof out), MMRESULT{MMSYSERR_BADDEVICEID});
                EXPECT_EQ(waveInGetDevCapsW(1, &in, sizeof in), MMRESULT{MMSYSERR_BADDEVICEID});
                EXPECT_EQ(waveOutGetDevCapsW(0, nullptr, sizeof out),
                          MMRESULT{MMSYSERR_INVALPARAM});
                // A short record gets only the bytes it has room for.
                BYTE shortRecord[12];
                std::memset(shortRecord, 0xCD, sizeof shortRecord);
                EXPECT_EQ(waveOutGetDevCapsW(0, reinterpret_cast<LPWAVEOUTCAPSW>(shortRecord), 10),
                          MMRESULT{MMSYSERR_NOERROR});
                EXPECT_EQ(shortRecord[8], 'O');
                EXPECT_EQ(shortRecord[10], 0xCD);
                return 0;
            }),
        0u);
}

} // namespace
