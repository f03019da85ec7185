// The DirectX version: the registry text before NT 6, the system folder's file versions on
// NT 6, and the packed form.
#include <string>
#include <vector>

#include "panel/support/system_info.h"
#include "panel/support/tests/system_info_machine.h"
#include "platform/com/combaseapi.h"

namespace {

using platform::kernel::RegistryRoot;
using platform::win32::OsProfile;
using sysinfo_test::SystemInfoTest;

constexpr char16_t kDirectX[] = u"SOFTWARE\\Microsoft\\DirectX";

OsProfile WindowsXp() {
    OsProfile xp;
    xp.major = 5;
    xp.minor = 1;
    xp.build = 2600;
    xp.architecture = PROCESSOR_ARCHITECTURE_INTEL;
    return xp;
}

// In a program on NT 6: the packed release and its text, and the same text shown.
void ExpectRelease(DWORD packed, const std::u16string& text) {
    DWORD found = 0xFFFFFFFF;
    WCHAR buffer[16];
    EXPECT_EQ(GetDirectXVersion(&found, buffer, 16), S_OK);
    EXPECT_EQ(found, packed);
    EXPECT_EQ(std::u16string(buffer), text);
    WCHAR shown[16];
    EXPECT_EQ(GetDirectXVersionText(shown, 16), 1);
    EXPECT_EQ(std::u16string(shown), text);
}

TEST_F(SystemInfoTest, BeforeNt6TheRegistryTextIsShownWithItsRelease) {
    struct Case {
        std::u16string value; // empty: no value
        int answer;
        std::u16string text;
    };
    const Case cases[] = {
        {u"4.09.00.0904", 1, u"9.0c (4.09.00.904)"},
        {u"4.09.00.0902", 1, u"9.0b (4.09.00.902)"},
        {u"4.09.00.0900", 1, u"9.0 (4.09.00.900)"},
        {u"4.08.01.0881", 1, u"8.1 (4.08.01.881)"},
        // Fields the text does not have read as 0.
        {u"4.09", 1, u"9.0 (4.09.00.00)"},
        {u"4.x.1.2", 1, u"0.0 (4.00.00.00)"},
        {u"", 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value.begin(), c.value.end()));
        OsProfile os = WindowsXp();
        os.directXVersion = c.value;
        machine_->SetOsProfile(os);
        InProgram([&] {
            WCHAR text[64];
            EXPECT_EQ(GetDirectXVersionText(text, 64), c.answer);
            EXPECT_EQ(std::u16string(text), c.text);
        });
    }
}

TEST_F(SystemInfoTest, ARegistryTextWithoutTerminatorIsCutInsideTheBuffer) {
    machine_->SetOsProfile(WindowsXp());
    // Thirteen characters stored without their terminator, read into a buffer of thirteen:
    // the text read is the first twelve.
    const std::u16string value = u"4.09.00.09042";
    SetRawValue(RegistryRoot::LocalMachine, kDirectX, u"Version", REG_SZ, value.data(),
                value.size() * sizeof(char16_t));
    InProgram([] {
        WCHAR text[14];
        text[13] = u'#'; // what follows the caller's thirteen characters
        EXPECT_EQ(GetDirectXVersionText(text, 13), 1);
        // "4.09.00.0904" is 9.0c, formatted and cut to the buffer.
        EXPECT_EQ(std::u16string(text), u"9.0c (4.09.0");
        EXPECT_EQ(text[13], u'#');
    });
}

TEST_F(SystemInfoTest, OnNt6TheDiagnosticsProviderTellsTheRelease) {
    AddFile(u"C:\\Windows\\System32\\d3d9.dll", "6,1,7601,17514");
    struct Case {
        const char* what;
        bool provider;
        DWORD major, minor;
        std::u16string letter;
        DWORD packed;
        std::u16string text;
    };
    const Case cases[] = {
        {"DirectX 11", true, 11, 0, u" ", 0x0B0000, u"11.0"},
        {"9.0c", true, 9, 0, u"c", 0x090003, u"9.0c"},
        {"an upper-case letter", true, 9, 0, u"C", 0x090003, u"9.0c"},
        {"a letter text of several characters", true, 8, 1, u"bz", 0x080102, u"8.1b"},
        // Without all three values the file versions tell: d3d9.dll is there.
        {"an empty letter", true, 11, 0, u"", 0x090000, u"9.0"},
        {"no provider", false, 11, 0, u" ", 0x090000, u"9.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OsProfile os;
        os.directXDiagnostics = c.provider;
        os.directXMajor = c.major;
        os.directXMinor = c.minor;
        os.directXLetter = c.letter;
        machine_->SetOsProfile(os);
        InProgram([&] {
            ExpectRelease(c.packed, c.text);
            // COM is left as the program had it: not initialised.
            EXPECT_EQ(CoInitialize(nullptr), S_OK);
            CoUninitialize();
        });
    }
    // Before NT 6 the registry text counts, whatever the provider says.
    OsProfile xp = WindowsXp();
    xp.directXMajor = 9;
    xp.directXLetter = u"c";
    xp.directXVersion = u"4.09.00.0902";
    machine_->SetOsProfile(xp);
    InProgram([] {
        WCHAR shown[32];
        EXPECT_EQ(GetDirectXVersionText(shown, 32), 1);
        EXPECT_EQ(std::u16string(shown), u"9.0b (4.09.00.902)");
    });
}

TEST_F(SystemInfoTest, OnNt6TheSystemFilesTellTheRelease) {
    const std::u16string system = u"C:\\Windows\\System32\\";
    struct File {
        const char16_t* name;
        const char* version;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        DWORD packed;
        std::u16string text;
    };
    const Case cases[] = {
        {"no files", {}, 0x000000, u"0.0"},
        {"DirectX 1", {{u"ddraw.dll", "4,2,0,95"}}, 0x010000, u"1.0"},
        {"just below DirectX 1", {{u"ddraw.dll", "4,2,0,94"}}, 0x000000, u"0.0"},
        {"3.0a", {{u"ddraw.dll", "4,4,0,68"}, {u"d3drg8x.dll", "4,4,0,70"}}, 0x030001, u"3.0a"},
        {"6.1a", {{u"ddraw.dll", "4,6,0,436"}, {u"dplayx.dll", "4,6,3,518"}}, 0x060101, u"6.1a"},
        {"7.0a", {{u"ddraw.dll", "4,7,0,700"}, {u"dinput.dll", "4,7,0,716"}}, 0x070001, u"7.0a"},
        {"8.1 on Windows 98",
         {{u"ddraw.dll", "4,8,0,400"}, {u"d3d8.dll", "4,8,1,881"}},
         0x080100,
         u"8.1"},
        {"8.1b on Windows 2000",
         {{u"ddraw.dll", "5,1,2258,400"},
          {u"d3d8.dll", "5,1,2600,901"},
          {u"mpg2splt.ax", "6,3,1,885"}},
         0x080102,
         u"8.1b"},
        {"8.2",
         {{u"ddraw.dll", "5,3,2600,5512"},
          {u"d3d8.dll", "5,3,2600,5512"},
          {u"dpnet.dll", "5,3,2600,5512"}},
         0x080200,
         u"8.2"},
        // A major word other than 4 or 5 matches neither minimum of a two-minimum row.
        {"8.1 rows skip version 6 files",
         {{u"ddraw.dll", "4,7,0,700"}, {u"d3d8.dll", "6,0,6000,16386"}},
         0x070000,
         u"7.0"},
        {"9.0 ends the scan",
         {{u"ddraw.dll", "4,7,0,700"}, {u"d3d9.dll", "6,1,7601,17514"}},
         0x090000,
         u"9.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine_ = nullptr;
        machine_ = machine::Machine::Create();
        OsProfile withoutDiagnostics;
        withoutDiagnostics.directXDiagnostics = false;
        machine_->SetOsProfile(withoutDiagnostics);
        for (const File& f : c.files)
            AddFile(system + f.name, f.version);
        // A file without version information is skipped like a missing one.
        if (c.files.empty())
            AddFileWithoutVersion(system + u"d3d9.dll");
        InProgram([&] { ExpectRelease(c.packed, c.text); });
    }
    InProgram([] {
        WCHAR text[16];
        DWORD packed = 0;
        EXPECT_EQ(GetDirectXVersion(nullptr, text, 16), E_FAIL);
        EXPECT_EQ(GetDirectXVersion(&packed, nullptr, 16), E_FAIL);
    });
}

} // namespace
