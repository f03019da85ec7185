// File version texts of the machine's images, and the preferred wave devices without a
// driver.
#include <string>

#include "panel/support/system_info.h"
#include "panel/support/tests/system_info_machine.h"

namespace {

using platform::kernel::RegistryRoot;
using sysinfo_test::SystemInfoTest;

// Must be the same path GetPreferredWaveDevices reads, or the stored values would go unnoticed.
constexpr char16_t kSoundMapper[] = u"Software\\Microsoft\\Multimedia\\Sound Mapper";

TEST_F(SystemInfoTest, FileVersionsAreShownWithTwoDigitParts) {
    AddFile(u"C:\\Windows\\System32\\drivers\\qxquintara.sys", "1,35,16,0");
    AddFile(u"C:\\Program Files\\Quintara\\qxquintaraasio.dll", "2,0,112,3");
    AddFileWithoutVersion(u"C:\\Program Files\\Quintara\\plain.dll");
    struct Case {
        const char16_t* path;
        int length;
        int answer;
        std::u16string text;
    };
    const Case cases[] = {
        {u"QXQUINTARA.SYS", 32, 1, u"1.35.16.00"},
        {u"C:\\Program Files\\Quintara\\qxquintaraasio.dll", 32, 1, u"2.00.112.03"},
        {u"qxquintaraasio.dll", 10, 1, u"2.00.112."},
        {u"plain.dll", 32, 0, u"unknown"},
        {u"missing.dll", 32, 0, u"unknown"},
    };
    InProgram([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
            WCHAR text[32];
            EXPECT_EQ(GetFileVersionText(text, c.length, c.path), c.answer);
            EXPECT_EQ(std::u16string(text), c.text);
        }
        // A buffer of fewer than ten characters is not written.
        WCHAR small[9] = u"kept";
        // Nine is one below the smallest accepted length; the old text must survive.
        EXPECT_EQ(GetFileVersionText(small, 9, u"QXQUINTARA.SYS"), 0);
        EXPECT_EQ(std::u16string(small), u"kept");
        EXPECT_EQ(GetFileVersionText(nullptr, 32, u"QXQUINTARA.SYS"), 0);
    });
}

// A null path means the running program's own image. The first program is started with version
// resources and shows them; the second has none and gets "unknown" with answer 0.
TEST_F(SystemInfoTest, TheProgramsOwnVersionComesFromItsImage) {
    InProgram(
        [] {
            WCHAR text[16];
            EXPECT_EQ(GetFileVersionText(text, 16, nullptr), 1);
            EXPECT_EQ(std::u16string(text), u"3.01.07.00");
        },
        &VersionResources("3,1,7,0"));
    InProgram([] {
        WCHAR text[16];
        EXPECT_EQ(GetFileVersionText(text, 16, nullptr), 0);
        EXPECT_EQ(std::u16string(text), u"unknown");
    });
}

// With no stored choice and no devices, both directions must end at their messages, and the call
// still answers 1.
TEST_F(SystemInfoTest, WithoutSoundMapperOrDevicesTheTextsSaySo) {
    InProgram([] {
        WCHAR playback[64], record[64];
        EXPECT_EQ(GetPreferredWaveDevices(playback, 64, record, 64), 1);
        EXPECT_EQ(std::u16string(playback), u"No Wave Out device installed");
        EXPECT_EQ(std::u16string(record), u"No Wave In device installed");
        // Either buffer may be missing.
        EXPECT_EQ(GetPreferredWaveDevices(nullptr, 0, record, 64), 1);
        EXPECT_EQ(std::u16string(record), u"No Wave In device installed");
    });
}

// Only the playback value is stored. It is shown although no device exists, while recording still
// falls back, which proves the two directions independent.
TEST_F(SystemInfoTest, TheUsersSoundMapperChoiceComesFirst) {
    machine_->Registry().SetString(RegistryRoot::CurrentUser, kSoundMapper, u"Playback",
                                   u"Out 3/4 (Quintara USB)");
    InProgram([] {
        WCHAR playback[64], record[64];
        EXPECT_EQ(GetPreferredWaveDevices(playback, 64, record, 64), 1);
        EXPECT_EQ(std::u16string(playback), u"Out 3/4 (Quintara USB)");
        EXPECT_EQ(std::u16string(record), u"No Wave In device installed");
    });
}

TEST_F(SystemInfoTest, ASoundMapperTextWithoutTerminatorStaysInsideTheBuffer) {
    // Eight characters without a terminator, read into buffers of eight.
    const std::u16string name = u"Out 1/2X";
    // The byte count covers the eight characters only, so the value is stored without a
    // terminator.
    SetRawValue(RegistryRoot::CurrentUser, kSoundMapper, u"Record", REG_SZ, name.data(),
                name.size() * sizeof(char16_t));
    InProgram([] {
        // Larger than the length passed below, and filled with a marker, so a write past the
        // eighth character would show.
        WCHAR record[12];
        for (WCHAR& c : record)
            c = u'#';
        EXPECT_EQ(GetPreferredWaveDevices(nullptr, 0, record, 8), 1);
        // ReadRegistryText gets all eight characters, then keeps min(8, 8 - 1) = 7 to make room
        // for the terminator, so the final X is lost.
        EXPECT_EQ(std::u16string(record), u"Out 1/2");
        // Index 8 is the first character beyond the stated length.
        EXPECT_EQ(record[8], u'#');
    });
}

} // namespace
