// Event sources of programs: entries in the machine's event log, their checks, and the text a
// reader sees through the source's message file.
#include "platform/kernel/eventlog.h"
#include "platform/kernel/registry_store.h"
#include "platform/win32/event_message.h"
#include "platform/win32/tests/program_fixture.h"

namespace {

using platform::kernel::EventLevel;
using platform::kernel::EventLogEntry;
using platform::kernel::RegistryRoot;
using win32_test::ProgramTest;

// Follows an event from a program's report to the text a reader sees. Programs run through the
// fixture register a source and report through its handle, and the test then reads the kernel's
// log from outside to see what was stored or that nothing was. The message test runs no program:
// it registers an image with message texts, points the source's registry key at it, and formats
// entries built by hand.
class EventLogTest : public ProgramTest {
protected:
    std::vector<EventLogEntry> Entries() { return K().Events().Entries(); }
};

TEST_F(EventLogTest, ReportEventWritesEntriesOfTheSource) {
    Run(u"writer.exe", [] {
        HANDLE source = RegisterEventSourceW(nullptr, u"QxWriter");
        EXPECT_NE(source, nullptr);
        LPCWSTR strings[] = {u"first", u"second"};
        const BYTE data[] = {1, 2, 3};
        EXPECT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 7, 0xA0070002, nullptr, 2,
                                 sizeof(data), strings, const_cast<BYTE*>(data)));
        // The count of 1 limits the report to the first string, although the array holds two.
        EXPECT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0xE0070003, nullptr, 1, 0, strings,
                                 nullptr));
        EXPECT_TRUE(DeregisterEventSource(source));
        // The first call ended the handle, so a second one must fail with an invalid handle.
        EXPECT_FALSE(DeregisterEventSource(source));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        return 0u;
    });
    const auto entries = Entries();
    // Stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, u"QxWriter");
    // The id is stored with all 32 bits, not cut down to its low word.
    EXPECT_EQ(entries[0].eventId, 0xA0070002u);
    EXPECT_EQ(entries[0].level, EventLevel::Warning);
    EXPECT_EQ(entries[0].category, 7);
    EXPECT_EQ(entries[0].strings, (std::vector<std::u16string>{u"first", u"second"}));
    EXPECT_EQ(entries[0].data, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(entries[1].level, EventLevel::Error);
}

TEST_F(EventLogTest, ReportsTheLogRefuses) {
    Run(u"refused.exe", [] {
        HANDLE source = RegisterEventSourceW(nullptr, u"QxWriter");
        // One character over the limit of 31839, so this tests the exact boundary.
        const std::u16string huge(31840, u'x');
        LPCWSTR tooLong[] = {huge.c_str()};
        LPCWSTR missing[] = {nullptr};
        struct Case {
            const char* what;
            std::function<BOOL()> report;
            DWORD error;
        };
        // Apart from the first case, the source is valid and one argument is wrong, so the error
        // can be traced to that argument. A count or size above zero needs its pointer: two
        // strings with no array and four data bytes with no buffer are both refused.
        const Case cases[] = {
            {"a handle it did not give",
             [] {
                 return ReportEventW(reinterpret_cast<HANDLE>(0x10), EVENTLOG_ERROR_TYPE, 0, 1,
                                     nullptr, 0, 0, nullptr, nullptr);
             },
             ERROR_INVALID_HANDLE},
            {"an unknown type",
             [&] { return ReportEventW(source, 3, 0, 1, nullptr, 0, 0, nullptr, nullptr); },
             ERROR_INVALID_PARAMETER},
            {"strings without their array",
             [&] {
                 return ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr,
                                     nullptr);
             },
             ERROR_INVALID_PARAMETER},
            {"a missing string",
             [&] {
                 return ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, missing,
                                     nullptr);
             },
             ERROR_INVALID_PARAMETER},
            {"a string over 31839 characters",
             [&] {
                 return ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, tooLong,
                                     nullptr);
             },
             ERROR_INVALID_PARAMETER},
            {"data without its pointer",
             [&] {
                 return ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 4, nullptr,
                                     nullptr);
             },
             ERROR_INVALID_PARAMETER},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_FALSE(c.report());
            EXPECT_EQ(GetLastError(), c.error);
        }
        // Registration itself fails for another machine's name and for an empty source name.
        EXPECT_EQ(RegisterEventSourceW(u"\\\\other", u"QxWriter"), nullptr);
        EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
        DeregisterEventSource(source);
        return 0u;
    });
    // A refused report must leave no partial entry behind.
    EXPECT_TRUE(Entries().empty());
}

TEST_F(EventLogTest, TheReaderSeesTheMessageFilesTextWithItsStrings) {
    platform::win32::Image image;
    image.path = u"C:\\Program Files\\Test\\messages.exe";
    image.messages = {{0x60070001, u"%1\r\n"}, {0x40000010, u"Copied %2 of %1 (%3!u!%%)."}};
    win32_.Images().Register(image);
    // The last part of the key has to equal the entry's source, and the value has to equal the
    // path the image is registered under; this is how the text is found from the entry.
    K().Registry().SetString(RegistryRoot::LocalMachine,
                             u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QxText",
                             u"EventMessageFile", image.path, REG_EXPAND_SZ);
    EventLogEntry entry;
    entry.source = u"QxText";
    struct Case {
        DWORD id;
        std::vector<std::u16string> strings;
        std::u16string text;
    };
    // Strings replace the numbered inserts, and %% becomes one percent sign. With a, b and 50 the
    // second message reads "Copied b of a (50%)."; with a alone, %2 and %3!u! stay as written
    // while %% is still reduced.
    const Case cases[] = {
        {0x60070001, {u"qxquintarasvc terminating."}, u"qxquintarasvc terminating.\r\n"},
        {0x40000010, {u"a", u"b", u"50"}, u"Copied b of a (50%)."},
        {0x40000010, {u"a"}, u"Copied %2 of a (%3!u!%)."},
    };
    for (const auto& c : cases) {
        entry.eventId = c.id;
        entry.strings = c.strings;
        EXPECT_EQ(platform::win32::EventMessageText(entry), c.text);
    }
    // The message file has no text for this id. The fallback names the low 16 bits, 5 out of
    // 0x60070005, and still appends the entry's strings so that they are not lost.
    entry.eventId = 0x60070005;
    entry.strings = {u"kept"};
    EXPECT_EQ(platform::win32::EventMessageText(entry),
              u"The description for event id 5 from source QxText cannot be found. The "
              u"following information was included with the event:\r\nkept");
}

} // namespace
