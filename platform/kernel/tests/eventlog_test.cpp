#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/kernel/eventlog.h"
#include "platform/kernel/tests/files_test_folder.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace {

using namespace platform::kernel;

constexpr ULONG kErrorLogTag = 'I' | ('o' << 8) | ('E' << 16) | (ULONG('r') << 24);

class ErrorLog : public kernel_test::KernelTest {
protected:
    void SetUp() override {
        log.SetFile(folder.Path() / "eventlog.txt");
        SetCurrentEventLog(&log);
        SetErrorLogSourceResolver([this](PVOID object) -> std::u16string {
            return object == &device ? u"qxquintara_x64" : u"other";
        });
    }
    void TearDown() override {
        SetErrorLogSourceResolver(nullptr);
        SetCurrentEventLog(nullptr);
        EXPECT_EQ(K().Pool().UsageOf(kErrorLogTag).blocks, 0u) << "an entry was left allocated";
        KernelTest::TearDown();
    }

    // What the driver's event writer does: one insertion string behind the packet.
    void LogText(ULONG code, const std::u16string& text, NTSTATUS status, ULONG unique) {
        const std::size_t length = text.size() * 2;
        auto* packet = static_cast<IO_ERROR_LOG_PACKET*>(
            IoAllocateErrorLogEntry(&device, static_cast<UCHAR>(length + 42)));
        ASSERT_NE(packet, nullptr);
        packet->NumberOfStrings = 1;
        packet->StringOffset = 40;
        packet->ErrorCode = static_cast<NTSTATUS>(code);
        packet->FinalStatus = status;
        packet->UniqueErrorValue = unique;
        std::memcpy(reinterpret_cast<BYTE*>(packet) + 40, text.data(), length);
        IoWriteErrorLogEntry(packet);
    }

    tests::TestFolder folder;
    EventLog log;
    DEVICE_OBJECT device{};
};

TEST_F(ErrorLog, EntryWithItsStringIsKeptAndWrittenToTheFile) {
    DelayMs(3000);
    LogText(0xE0070003, u"Insufficient memory.", STATUS_INSUFFICIENT_RESOURCES, 7);
    LogText(0xA0070002, u"Running on full speed port, functionality reduced.", STATUS_SUCCESS, 0);

    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 2u);
    const EventLogEntry& e = entries[0];
    EXPECT_EQ(e.record, 1u);
    EXPECT_EQ(e.source, u"qxquintara_x64");
    EXPECT_EQ(e.eventId, 0xE0070003u);
    EXPECT_EQ(e.level, EventLevel::Error);
    EXPECT_EQ(e.strings, std::vector<std::u16string>{u"Insufficient memory."});
    EXPECT_EQ(e.finalStatus, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(e.uniqueValue, 7u);
    EXPECT_EQ(e.time, S().SystemTimeEpoch() + 3000 * kernel_test::kTicksPerMs);
    EXPECT_TRUE(e.data.empty());
    EXPECT_EQ(entries[1].level, EventLevel::Warning);

    EXPECT_EQ(tests::TestFolder::Read(folder.Path() / "eventlog.txt"),
              "2024-01-01 00:00:03.000 Error qxquintara_x64 id=0xE0070003 status=0xC000009A "
              "unique=0x7 \"Insufficient memory.\"\r\n"
              "2024-01-01 00:00:03.000 Warning qxquintara_x64 id=0xA0070002 status=0x00000000 "
              "unique=0x0 \"Running on full speed port, functionality reduced.\"\r\n");
}

TEST_F(ErrorLog, SeverityComesFromTheTopBitsOfTheId) {
    const std::pair<ULONG, EventLevel> cases[] = {{0x60070001, EventLevel::Information},
                                                  {0xA0070002, EventLevel::Warning},
                                                  {0xE0070003, EventLevel::Error},
                                                  {0x00070004, EventLevel::Success}};
    for (const auto& [id, level] : cases)
        EXPECT_EQ(EventLog::LevelOf(id), level) << std::hex << id;
}

TEST_F(ErrorLog, AllocationRefusals) {
    EXPECT_EQ(IoAllocateErrorLogEntry(nullptr, 64), nullptr);
    EXPECT_EQ(IoAllocateErrorLogEntry(&device, ERROR_LOG_MAXIMUM_SIZE + 1), nullptr);
    void* largest = IoAllocateErrorLogEntry(&device, ERROR_LOG_MAXIMUM_SIZE);
    ASSERT_NE(largest, nullptr);
    const BYTE* bytes = static_cast<const BYTE*>(largest);
    EXPECT_TRUE(std::all_of(bytes, bytes + ERROR_LOG_MAXIMUM_SIZE, [](BYTE b) { return b == 0; }));
    IoFreeErrorLogEntry(largest);
    {
        ScopedFault fault({FaultSite::PoolAllocation, "IoEr"});
        EXPECT_EQ(IoAllocateErrorLogEntry(&device, 64), nullptr);
    }
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(ErrorLog, AllowedAtDispatchLevel) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LogText(0x60070001, u"Info", STATUS_SUCCESS, 0);
    KeLowerIrql(old);
    ASSERT_EQ(log.Entries().size(), 1u);
}

TEST_F(ErrorLog, StringsAndDumpDataAreReadWithinTheEntryOnly) {
    // 40-byte header, 4 bytes of dump data, then "ab\0" and "cd" unterminated at the end.
    constexpr UCHAR kSize = 40 + 4 + 6 + 4;
    auto* packet = static_cast<IO_ERROR_LOG_PACKET*>(IoAllocateErrorLogEntry(&device, kSize));
    ASSERT_NE(packet, nullptr);
    BYTE* raw = reinterpret_cast<BYTE*>(packet);
    packet->ErrorCode = static_cast<NTSTATUS>(0xE0070003);
    packet->DumpDataSize = 200; // more than the entry holds
    std::memcpy(raw + 40, "\x01\x02\x03\x04", 4);
    packet->StringOffset = 44;
    packet->NumberOfStrings = 5; // more than there are
    std::memcpy(raw + 44, u"ab\0cd", 10);
    IoWriteErrorLogEntry(packet);

    auto* beyond = static_cast<IO_ERROR_LOG_PACKET*>(IoAllocateErrorLogEntry(&device, 48));
    ASSERT_NE(beyond, nullptr);
    beyond->NumberOfStrings = 1;
    beyond->StringOffset = 1000;
    IoWriteErrorLogEntry(beyond);

    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].strings, (std::vector<std::u16string>{u"ab", u"cd"}));
    EXPECT_EQ(entries[0].data.size(), kSize - 40u);
    EXPECT_EQ(entries[0].data[0], 1);
    EXPECT_TRUE(entries[1].strings.empty());
    const std::string file = tests::TestFolder::Read(folder.Path() / "eventlog.txt");
    EXPECT_NE(file.find("\"ab\" \"cd\" data=01 02 03 04 61 00 62 00"), std::string::npos) << file;
}

using ErrorLogDeathTest = ErrorLog;

TEST_F(ErrorLogDeathTest, WritingAnEntryTwiceStops) {
    EXPECT_DEATH(
        {
            void* entry = IoAllocateErrorLogEntry(&device, 64);
            IoWriteErrorLogEntry(entry);
            IoWriteErrorLogEntry(entry);
        },
        "VERIFIER STOP: INVALID_ERROR_LOG_ENTRY");
}

} // namespace
