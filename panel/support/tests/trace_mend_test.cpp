// The trace library's limits: the indentation's room, the log path's room, the 8-bit
// attachment counters, detaching once too often, and records that another process filled with
// garbage.
#include <string>

#include "panel/support/tests/trace_fixture.h"

namespace {

using namespace trace_test;

class TraceMendTest : public TraceTest {};

TEST_F(TraceMendTest, IndentationStopsGrowingAtItsRoom) {
    std::shared_ptr<platform::win32::Process> process = Start(u"deep.exe", [] {
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 0xFFFFFFFF, FALSE));
        BYTE* table = Table();
        const std::size_t self = OwnThreadOffset(table);
        Write32(table, self + kPrefixMode, QX_TRACE_PREFIX_NONE);
        for (int i = 0; i < 600; ++i)
            TraceEnter(1, 1, u"e\n");
        const auto* indentation = reinterpret_cast<const char16_t*>(table + self + kIndentation);
        EXPECT_EQ(std::u16string(indentation, 511), std::u16string(511, u'|'));
        EXPECT_EQ(indentation[511], u'\0');
        // The fields after the indentation are untouched.
        EXPECT_EQ(Read32(table, self + kOutputs), static_cast<DWORD>(QX_TRACE_TO_CONSOLE));
        EXPECT_EQ(Read32(table, self + kPrefixMode), static_cast<DWORD>(QX_TRACE_PREFIX_NONE));
        for (int i = 0; i < 600; ++i)
            TraceLeave(1, 1, u"l\n");
        EXPECT_EQ(indentation[0], u'\0');
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        return 0u;
    });
    process->WaitForExit();
    const std::u16string console = platform::win32::ConsoleOutput(process);
    // The deepest lines are cut to the line's room: 511 characters.
    EXPECT_EQ(console.find(u"MSG " + std::u16string(508, u'|')), std::u16string::npos);
    EXPECT_NE(console.find(u"MSG " + std::u16string(507, u'|')), std::u16string::npos);
    EXPECT_NE(console.find(u"MSG \\ e\nMSG |\\ e\n"), std::u16string::npos);
    EXPECT_NE(console.find(u"MSG |/ l\nMSG / l\n"), std::u16string::npos);
}

TEST_F(TraceMendTest, ALongLogPathIsCutToItsRoom) {
    std::u16string cut;
    EXPECT_EQ(Run(u"long.exe",
                  [&cut] {
                      const std::u16string path =
                          u"C:\\Test\\" + std::u16string(300, u'n') + u".Log";
                      EXPECT_TRUE(
                          TraceInitEx(QX_TRACE_TO_FILE, path.c_str(), FALSE, 2, 0xFFFFFFFF, FALSE));
                      const BYTE* table = Table();
                      const std::size_t self = OwnThreadOffset(table);
                      const auto* field =
                          reinterpret_cast<const char16_t*>(table + self + kLogPath);
                      cut.assign(field, 254);
                      EXPECT_EQ(cut, path.substr(0, 254));
                      EXPECT_EQ(field[254], u'\0');
                      EXPECT_EQ(table[self + kLogPath + 510], 0); // the padding
                      EXPECT_EQ(table[self + kLogPath + 511], 0);
                      TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
                      return 0u;
                  }),
              0u);
    // The log went to the file of the cut name.
    const std::string name(cut.begin() + 8, cut.end());
    EXPECT_NE(Log(name.c_str()).find("MSG  Logfile       = C:\\Test\\nnn"), std::string::npos);
}

TEST_F(TraceMendTest, AttachmentsStopAtTheCountersLimit) {
    DWORD pid = 0;
    auto process = Start(u"counts.exe", [&pid] {
        pid = GetCurrentProcessId();
        for (int i = 0; i < 127; ++i)
            EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 1, FALSE)) << i;
        EXPECT_FALSE(TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 1, FALSE));
        const BYTE* table = Table();
        EXPECT_EQ(Read32(table, 0), 127u);
        EXPECT_EQ(Read32(table, OwnThreadOffset(table) + kThreadCount), 127u);
        // Another thread is refused too (the process's counter is full) and keeps no record.
        EXPECT_EQ(RunThread([](LPVOID) -> DWORD {
                      return TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 1, FALSE) ? 1u
                                                                                           : 0u;
                  }),
                  0u);
        EXPECT_EQ(Read32(table, ThreadOffset(0, 1) + kThreadId), 0u);
        for (int i = 0; i < 127; ++i)
            TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        return 0u;
    });
    process->WaitForExit();
    const std::u16string debugger = debugger_.TextOf(pid);
    EXPECT_NE(debugger.find(u"Too many attachments: Process 127 / Thread 127 (max. 127)!!!\n"),
              std::u16string::npos);
    EXPECT_NE(debugger.find(u"Last process was removed!\n"), std::u16string::npos);
}

TEST_F(TraceMendTest, DetachingOnceTooOftenLeavesTheOtherThreadsAttached) {
    DWORD pid = 0;
    std::shared_ptr<platform::win32::Process> process = Start(u"twice.exe", [&pid] {
        pid = GetCurrentProcessId();
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 1, FALSE));
        BYTE* table = Table();
        Write32(table, OwnThreadOffset(table) + kPrefixMode, QX_TRACE_PREFIX_NONE);
        RunThread([](LPVOID) -> DWORD {
            TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 1, FALSE);
            // Detached keeping its record, then once more.
            TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_ALL_THREADS);
            TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_ALL_THREADS);
            return 0u;
        });
        EXPECT_EQ(Read32(table, 0), 1u);
        TracePrintf(1, 1, u"still attached\n");
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        return 0u;
    });
    process->WaitForExit();
    EXPECT_NE(platform::win32::ConsoleOutput(process).find(u"MSG  still attached\n"),
              std::u16string::npos);
    EXPECT_NE(debugger_.TextOf(pid).find(u"is not attached!\n"), std::u16string::npos);
}

TEST_F(TraceMendTest, GarbageInTheRecordIsReadWithinItsFields) {
    std::shared_ptr<platform::win32::Process> process = Start(u"garbage.exe", [] {
        EXPECT_TRUE(
            TraceInitEx(QX_TRACE_TO_CONSOLE | QX_TRACE_TO_FILE, u"g.log", FALSE, 2, 1, FALSE));
        BYTE* table = Table();
        const std::size_t self = OwnThreadOffset(table);
        Write32(table, self + kPrefixMode, QX_TRACE_PREFIX_NONE);
        // Another process fills the strings without terminators.
        auto* indentation = reinterpret_cast<char16_t*>(table + self + kIndentation);
        for (int i = 0; i < 512; ++i)
            indentation[i] = u'#';
        auto* path = reinterpret_cast<char16_t*>(table + self + kLogPath);
        for (int i = 0; i < 255; ++i)
            path[i] = u'p';
        Write32(table, self + kLogPath + 510, 0x41414141); // padding and beyond
        TracePrintf(1, 1, u"x\n");
        TraceEnter(1, 1, u"y\n");
        EXPECT_EQ(indentation[511], u'\0');
        EXPECT_EQ(Read32(table, self + kOutputs),
                  static_cast<DWORD>(QX_TRACE_TO_CONSOLE | QX_TRACE_TO_FILE));
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        return 0u;
    });
    process->WaitForExit();
    const std::u16string console = platform::win32::ConsoleOutput(process);
    // Lines stay within their 511 characters: the indentation read is cut, the text too.
    EXPECT_NE(console.find(u"MSG " + std::u16string(507, u'#') + u"MSG "), std::u16string::npos);
    // The file output used the path read within its field (254 units).
    EXPECT_TRUE(LogExists(std::string(254, 'p').c_str()));
}

} // namespace
