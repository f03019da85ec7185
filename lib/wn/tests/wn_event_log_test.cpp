// The event-log writer and the event source's installation, and the service's texts as the
// machine's event log stores them and a reader sees them.
#include "lib/wn/tests/wn_fixture.h"
#include "lib/wn/wn_event_log.h"
#include "lib/wn/wn_reg_key.h"
#include "platform/kernel/registry_store.h"
#include "platform/win32/event_message.h"

namespace {

using platform::kernel::EventLevel;
using platform::kernel::RegistryRoot;
using wn_test::WnTest;

constexpr char16_t kProgram[] = u"C:\\Program Files\\Quintara\\qxquintarasvc.exe";

class WnEventLogTest : public WnTest {
protected:
    void SetUp() override {
        platform::win32::Image image;
        image.path = kProgram;
        for (const WnEventMessage& message : kWnEventMessages)
            image.messages.push_back({message.id, message.text});
        win32_.Images().Register(image);
    }
};

TEST_F(WnEventLogTest, InstallingTwiceLeavesOneKeyWithItsTwoValues) {
    RunBody(u"installer.exe", [] {
        EXPECT_EQ(WnInstallEventSource(u"Application", u"qxquintarasvc", kProgram), 0u);
        EXPECT_EQ(WnInstallEventSource(u"Application", u"qxquintarasvc", kProgram), 0u);
        WnRegKey key;
        ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE,
                           u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                           u"qxquintarasvc",
                           KEY_READ),
                  0u);
        DWORD types = 0;
        EXPECT_EQ(key.QueryDword(u"TypesSupported", &types), 0u);
        EXPECT_EQ(types, 7u);
        WCHAR file[MAX_PATH] = {};
        DWORD size = sizeof(file);
        EXPECT_EQ(key.QueryValue(u"EventMessageFile", file, &size), 0u);
        EXPECT_EQ(std::u16string(file), kProgram);
        DWORD values = 0;
        RegQueryInfoKeyW(key.GetKey(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &values, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(values, 2u);
        key.Close();

        EXPECT_EQ(WnRemoveEventSource(u"Application", u"qxquintarasvc"), 0u);
        EXPECT_EQ(WnRemoveEventSource(u"Application", u"qxquintarasvc"), 0u)
            << "a source that is not installed, in a log that exists";
        EXPECT_EQ(WnRemoveEventSource(u"NoSuchLog", u"qxquintarasvc"),
                  static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        const std::u16string longLog(300, u'L');
        EXPECT_EQ(WnInstallEventSource(longLog.c_str(), u"qxquintarasvc", kProgram),
                  static_cast<DWORD>(ERROR_BUFFER_OVERFLOW))
            << "a path cut to 260 characters would name another key";
        EXPECT_NE(
            key.Open(HKEY_LOCAL_MACHINE,
                     (u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + longLog.substr(0, 200))
                         .c_str(),
                     KEY_READ),
            0u)
            << "nothing was written";
    });
}

TEST_F(WnEventLogTest, TheServicesTextsAsTheLogStoresAndShowsThem) {
    RunBody(u"qxquintarasvc.exe", [] {
        ASSERT_EQ(WnInstallEventSource(u"Application", u"qxquintarasvc", kProgram), 0u);
        WnEventLogWriter log;
        log.Set(RegisterEventSourceW(nullptr, u"qxquintarasvc"));
        EXPECT_EQ(log.ReportInfo(
                      u"%s started\r\nExePath: %s\r\nVersion %u.%u.%u\r\nInterface Version %u.%u",
                      u"qxquintarasvc", kProgram, 1, 34, 12, 2, 0),
                  0u);
        EXPECT_EQ(log.ReportError(u"Unable to register for PnP notifications."), 0u);
        EXPECT_EQ(log.ReportInfo(u"%s terminating.", u"qxquintarasvc"), 0u);
        EXPECT_EQ(log.ReportInfo(u"%s", std::u16string(5000, u'y').c_str()), 0u);
        EXPECT_EQ(log.Close(), 0u);
        EXPECT_EQ(log.ReportError(u"after the close"), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    });
    const auto entries = K().Events().Entries();
    ASSERT_EQ(entries.size(), 4u);
    struct Expected {
        DWORD id;
        EventLevel level;
        std::u16string shown;
    };
    const Expected expected[] = {
        {WN_EVENT_INFORMATION, EventLevel::Information,
         std::u16string(u"qxquintarasvc started\r\nExePath: ") + kProgram +
             u"\r\nVersion 1.34.12\r\nInterface Version 2.0\r\n"},
        {WN_EVENT_ERROR, EventLevel::Error, u"Unable to register for PnP notifications.\r\n"},
        {WN_EVENT_INFORMATION, EventLevel::Information, u"qxquintarasvc terminating.\r\n"},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].source, u"qxquintarasvc");
        EXPECT_EQ(entries[i].eventId, expected[i].id);
        EXPECT_EQ(entries[i].level, expected[i].level);
        ASSERT_EQ(entries[i].strings.size(), 1u);
        EXPECT_EQ(platform::win32::EventMessageText(entries[i]), expected[i].shown);
    }
    EXPECT_EQ(entries[3].strings[0], std::u16string(4095, u'y')) << "cut at 4095 characters";
}

} // namespace
