// Attaching and detaching threads: the shared table's records, the log header, later
// attachments, log rotation, the thread limit, and two programs sharing the table.
#include <vector>

#include "panel/support/tests/trace_fixture.h"

namespace {

using namespace trace_test;

// Copies the whole fixed-size field and cuts it at the first null. If there is none, find gives
// npos and substr keeps all units. Copying also avoids reading char16_t through a byte pointer.
std::u16string UnitsAt(const BYTE* table, std::size_t offset, std::size_t units) {
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), table + offset, units * 2);
    return text.substr(0, text.find(u'\0'));
}

class TraceAttachTest : public TraceTest {};

TEST_F(TraceAttachTest, TheTableHoldsTheProcessAndThreadRecordsAtTheirOffsets) {
    EXPECT_EQ(Run(u"layout.exe",
                  [] {
                      // The level 3 and the context mask 0x30 are unlike the values used in the
                      // other tests, so finding them in the record below shows that they came from
                      // this call.
                      EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_DEBUGGER | QX_TRACE_TO_FILE, u"VORN.Log",
                                              FALSE, 3, 0x30, FALSE));
                      const BYTE* table = Table();
                      EXPECT_NE(table, nullptr);
                      if (table == nullptr)
                          return 1u;
                      // A fresh table: this program has the first process record.
                      EXPECT_EQ(Read32(table, 0), 1u); // one attachment, bytes 1-3 zero
                      EXPECT_EQ(Read32(table, 4), GetCurrentProcessId());
                      // Bytes 8 to 31 fill the process record up to its first thread record at
                      // offset 32, and they have to stay zero.
                      EXPECT_EQ(std::vector<BYTE>(table + 8, table + 32), std::vector<BYTE>(24, 0));
                      const std::size_t self = ThreadOffset(0, 0);
                      EXPECT_EQ(Read32(table, self + kMagic), 0xDEADBEEFu);
                      EXPECT_EQ(Read32(table, self + kThreadId), GetCurrentThreadId());
                      EXPECT_GT(Read32(table, self + kWorkingSet), 0u);
                      EXPECT_EQ(table[self + kIndentation], 0);
                      EXPECT_EQ(Read32(table, self + kOutputs), 5u);
                      EXPECT_EQ(Read32(table, self + kPrefixMode), 3u);
                      EXPECT_EQ(Read32(table, self + kContextMask), 0x30u);
                      EXPECT_EQ(Read32(table, self + kLevel), 3u);
                      EXPECT_EQ(Read32(table, self + kThreadCount), 1u);
                      EXPECT_EQ(UnitsAt(table, self + kLogPath, 255), u"VORN.Log");
                      // The other thread records were reset with the process record.
                      const std::size_t free = ThreadOffset(0, 63);
                      // Index 63 is the last thread record: 32 + 64 * 1568 = 100384, exactly where
                      // the next process record begins. A free record carries the magic and the
                      // default prefix mode, so a thread id of 0 is what marks it as free.
                      EXPECT_EQ(Read32(table, free + kMagic), 0xDEADBEEFu);
                      EXPECT_EQ(Read32(table, free + kThreadId), 0u);
                      EXPECT_EQ(Read32(table, free + kPrefixMode), 3u);
                      // Taking kFirstThreadRecord off again leads back to the start of the second
                      // process record, so this reads offset 100384 + 4, its process id. Zero
                      // means that no program has taken it.
                      EXPECT_EQ(Read32(table, ThreadOffset(1, 0) - kFirstThreadRecord + 4), 0u);
                      TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
                      // Its record is free again, and so is the process's.
                      EXPECT_EQ(Read32(table, self + kThreadId), 0u);
                      EXPECT_EQ(Read32(table, 4), 0u);
                      EXPECT_EQ(Read32(table, 0), 0u);
                      return 0u;
                  }),
              0u);
}

// The prefix of a full line without a working-set change, as the log shows it.
std::string Blank(DWORD pid, DWORD tid) {
    // The working-set part "%7dK(%+9d)" takes 19 columns. They are blank here, so the ids line up
    // with those of lines that show a change. The time is fixed at zero, so nothing in the test
    // may sleep before such a line is written.
    char text[64];
    std::snprintf(text, sizeof(text), "0:00:00.000                     %03X-%03X: ", pid, tid);
    return text;
}

TEST_F(TraceAttachTest, TheFirstAttachmentWritesTheHeaderAndLaterOnesKeepOrTakeOver) {
    DWORD pid = 0;
    DWORD first = 0;
    DWORD third = 0;
    std::string log;
    auto process = Start(u"header.exe", [&] {
        pid = GetCurrentProcessId();
        first = GetCurrentThreadId();
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_FILE, u"VORN.Log", FALSE, 2, 0xFFFFFFFF, FALSE));
        const BYTE* table = Table();
        // A second thread asking for other settings without overwrite keeps the first's and
        // writes nothing at level 2.
        DWORD second = 0;
        // RunThread waits for the thread to end, so the record can be checked without a race. The
        // routine captures nothing, as a thread start routine must be a plain function pointer,
        // and reports success as exit code 0.
        EXPECT_EQ(RunThread(
                      [](LPVOID) -> DWORD {
                          return TraceInitEx(QX_TRACE_TO_CONSOLE, u"other.log", TRUE, 9, 0x1, FALSE)
                                     ? 0u
                                     : 1u;
                      },
                      &second),
                  0u);
        // The second thread has ended but never called TraceTerminateThread, so its record still
        // holds its id and settings. Records are handed out in order, which puts it at index 1.
        const std::size_t secondRecord = ThreadOffset(0, 1);
        EXPECT_EQ(Read32(table, secondRecord + kThreadId), second);
        EXPECT_EQ(Read32(table, secondRecord + kOutputs), static_cast<DWORD>(QX_TRACE_TO_FILE));
        EXPECT_EQ(Read32(table, secondRecord + kLevel), 2u);
        EXPECT_EQ(Read32(table, secondRecord + kContextMask), 0xFFFFFFFFu);
        EXPECT_EQ(UnitsAt(table, secondRecord + kLogPath, 255), u"VORN.Log");
        EXPECT_EQ(Read32(table, secondRecord + kThreadCount), 1u);
        // The first field of the process record counts its attached threads: 2 here and 3 after
        // the next thread.
        EXPECT_EQ(Read32(table, 0), 2u);
        // A third one with overwrite takes over: every thread's level, and its lines about it.
        EXPECT_EQ(RunThread(
                      [](LPVOID) -> DWORD {
                          return TraceInitEx(QX_TRACE_TO_FILE, u"VORN.Log", FALSE, 7, 0xFFFFFFFF,
                                             TRUE)
                                     ? 0u
                                     : 1u;
                      },
                      &third),
                  0u);
        // The overwrite reaches records that belong to other threads: both earlier ones go from
        // level 2 to 7.
        EXPECT_EQ(Read32(table, ThreadOffset(0, 0) + kLevel), 7u);
        EXPECT_EQ(Read32(table, secondRecord + kLevel), 7u);
        EXPECT_EQ(Read32(table, 0), 3u);
        return 0u;
    });
    process->WaitForExit();
    EXPECT_EQ(process->ExitCode(), 0u);
    log = Log("VORN.Log");
    const std::string blank = Blank(pid, first);
    char firstLine[64];
    // The first line compares with a working set of 0, so size and change are the same number and
    // print as "   5185K(    +5185)". Later header lines see no further change and use the blank
    // form.
    std::snprintf(firstLine, sizeof(firstLine), "0:00:00.000 %7dK(%+9d) %03X-%03X: ", 5185, 5185,
                  pid, first);
    const std::string header =
        std::string(firstLine) +
        "MSG  --- QXDEBUG -----------------------------------------------\r\n" + blank +
        "MSG  Logfile       = VORN.Log    \r\n" + blank +
        "MSG  Date          = Monday - 01. January 2024\r\n" + blank +
        "MSG  Debug level   = 2    \r\n" + blank + "MSG  Context flags = 0xFFFFFFFF\r\n" + blank +
        "MSG  -----------------------------------------------------------\r\n";
    // Stops the test when the log is too short, since substr with a start beyond the end would
    // throw further down.
    ASSERT_GE(log.size(), header.size());
    EXPECT_EQ(log.substr(0, header.size()), header);
    // Then only the third thread's lines. Its record started with the first's working set,
    // which the test's own view of the table has grown since.
    const std::string by = Blank(pid, third);
    char changed[64];
    // One view of the table is 32 * 100384 bytes, which is 3137 KB. The first thread mapped such a
    // view after the header was written, so 5185 + 3137 = 8322.
    std::snprintf(changed, sizeof(changed), "0:00:00.000 %7dK(%+9d) %03X-%03X: ", 8322, 3137, pid,
                  third);
    char another[128];
    std::snprintf(another, sizeof(another),
                  "    | QXDEBUG: Another thread (0x%x) has already attached to QXDEBUG\r\n",
                  third);
    // At level 7 the lines of type 6 pass, so the enter and leave lines of TraceInitEx itself
    // appear, with the messages between them indented by a bar. The second thread attached at
    // level 2 and left no such lines.
    const std::string rest =
        std::string(changed) + "I_O \\ TraceInitEx()\r\n" + by +
        "    | --- QXDEBUG -----------------------------------------------\r\n" + by + another +
        by + "    | QXDEBUG: -> Debug parameters are overwritten by the new thread!\r\n" + by +
        "    | -----------------------------------------------------------\r\n" + by +
        "I_O / TraceInitEx() (0.000 sec)\r\n";
    EXPECT_EQ(log.substr(header.size()), rest);
    // The second thread asked for this log with rotation, but it took over the first one's
    // settings, so the file must not have been created.
    EXPECT_FALSE(LogExists("other.log"));
}

TEST_F(TraceAttachTest, RotationShiftsTenGenerationsOfLogs) {
    WriteLog("VORN.Log", "gen 0\n");
    // Each file's content names the generation it starts as, so the table below can tell where it
    // was moved to.
    for (int n = 1; n <= 10; ++n) {
        if (n == 5)
            continue; // a gap
        char name[16];
        std::snprintf(name, sizeof(name), "VORN%02d.Log", n);
        WriteLog(name, "gen " + std::to_string(n) + "\n");
    }
    EXPECT_EQ(Run(u"rotate.exe",
                  [] {
                      return TraceInitEx(QX_TRACE_TO_FILE, u"VORN.Log", TRUE, 2, 0xFFFFFFFF, FALSE)
                                 ? 0u
                                 : 1u;
                  }),
              0u);
    // Each log moves up by one number: "gen 0" goes from VORN.Log to VORN01.Log and "gen 9" from
    // 09 to 10, where it replaces "gen 10". The missing 05 moves along as a gap, so 06 must be
    // absent afterwards, although it existed before, while 05 receives "gen 4".
    const struct {
        const char* name;
        const char* content; // null: absent
    } after[] = {
        {"VORN10.Log", "gen 9\n"}, {"VORN09.Log", "gen 8\n"}, {"VORN08.Log", "gen 7\n"},
        {"VORN07.Log", "gen 6\n"}, {"VORN06.Log", nullptr},   {"VORN05.Log", "gen 4\n"},
        {"VORN04.Log", "gen 3\n"}, {"VORN03.Log", "gen 2\n"}, {"VORN02.Log", "gen 1\n"},
        {"VORN01.Log", "gen 0\n"},
    };
    for (const auto& file : after) {
        EXPECT_EQ(LogExists(file.name), file.content != nullptr) << file.name;
        if (file.content != nullptr) {
            EXPECT_EQ(Log(file.name), file.content) << file.name;
        }
    }
    // The new log holds only the new header.
    const std::string log = Log("VORN.Log");
    // All old contents contain "gen", so its absence shows that the log was started anew and not
    // appended to.
    EXPECT_EQ(log.find("gen"), std::string::npos);
    EXPECT_NE(log.find("MSG  Logfile       = VORN.Log    \r\n"), std::string::npos);
    // Without rotation the log is appended to.
    EXPECT_EQ(Run(u"append.exe",
                  [] {
                      return TraceInitEx(QX_TRACE_TO_FILE, u"VORN.Log", FALSE, 2, 0xFFFFFFFF, FALSE)
                                 ? 0u
                                 : 1u;
                  }),
              0u);
    // The earlier text must still be there as the start of a longer file. VORN01.Log keeping "gen
    // 0" shows that no generation moved this time.
    EXPECT_EQ(Log("VORN.Log").substr(0, log.size()), log);
    EXPECT_GT(Log("VORN.Log").size(), log.size());
    EXPECT_EQ(Log("VORN01.Log"), "gen 0\n");
}

TEST_F(TraceAttachTest, ASixtyFifthThreadIsRefusedWithItsDiagnostic) {
    DWORD pid = 0;
    DWORD refused = 0;
    auto process = Start(u"threads.exe", [&] {
        pid = GetCurrentProcessId();
        // The main thread takes the first of the 64 records, which leaves 63 for the 64 threads
        // started below.
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 0xFFFFFFFF, FALSE));
        // The semaphore counts attach attempts, and its maximum of 100 leaves room for all 64
        // releases. The event is a manual-reset one, so a single SetEvent lets every waiting
        // thread go, as well as any that gets to its wait later.
        HANDLE attached = CreateSemaphoreW(nullptr, 0, 100, nullptr);
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"Go");
        struct Context {
            HANDLE attached;
            HANDLE go;
        } context{attached, go};
        auto body = [](LPVOID parameter) -> DWORD {
            auto* c = static_cast<Context*>(parameter);
            const BOOL ok = TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 0xFFFFFFFF, FALSE);
            // Released whether or not the attachment worked. Otherwise the refused thread would
            // never be counted and the main thread would wait forever for the 64th signal.
            ReleaseSemaphore(c->attached, 1, nullptr);
            // Holding the records until all threads have tried is what makes the limit bite: a
            // thread that detached early would free a record, and the last one would then fit in.
            WaitForSingleObject(c->go, INFINITE);
            if (ok)
                TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
            return ok ? 0u : 1u;
        };
        std::vector<HANDLE> threads;
        for (int i = 0; i < 64; ++i) // the 64th of these is the 65th thread
            threads.push_back(CreateThread(nullptr, 0, body, &context, 0, nullptr));
        for (int i = 0; i < 64; ++i)
            WaitForSingleObject(attached, INFINITE);
        SetEvent(go);
        int failures = 0;
        for (HANDLE thread : threads) {
            WaitForSingleObject(thread, INFINITE);
            DWORD code = 0;
            GetExitCodeThread(thread, &code);
            if (code != 0) {
                ++failures;
                // Which thread loses depends on scheduling, so its id is taken from the exit
                // code's owner. This has to happen before the handle is closed.
                refused = GetThreadId(thread);
            }
            CloseHandle(thread);
        }
        EXPECT_EQ(failures, 1);
        CloseHandle(attached);
        CloseHandle(go);
        // The main thread detaches after all the others, so this call removes the last reference
        // and causes the "Last process was removed!" line checked below.
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        return 0u;
    });
    process->WaitForExit();
    const std::u16string debugger = debugger_.TextOf(pid);
    EXPECT_NE(debugger.find(Format(u"QX:  %03X-%03X TraceInitInternal() Thread %03X not found: "
                                   u"Max. number of threads (64) reached!!! \n",
                                   pid, refused, refused)),
              std::u16string::npos);
    EXPECT_NE(debugger.find(u"Last process was removed!\n"), std::u16string::npos) << std::string(
        debugger.end() - std::min<std::size_t>(debugger.size(), 3000), debugger.end());
}

TEST_F(TraceAttachTest, TwoProgramsShareOneTable) {
    DWORD first = 0;
    DWORD second = 0;
    // The two programs take turns through two named events. This one attaches and sets
    // FirstAttached, the other inspects the table and sets SecondLooked, and then this one
    // detaches. `first` is written before the first signal, so the other program can read it after
    // its wait.
    auto a = Start(u"first.exe", [&first] {
        first = GetCurrentProcessId();
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_FILE, u"A.Log", FALSE, 2, 0x1, FALSE));
        // Both programs create the events by name, and whichever comes second gets the existing
        // one, so their starting order does not matter. Manual reset keeps a signal that is set
        // before the other side waits.
        HANDLE attached = CreateEventW(nullptr, TRUE, FALSE, u"FirstAttached");
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"SecondLooked");
        SetEvent(attached);
        WaitForSingleObject(done, INFINITE);
        // Mask 1 shares a bit with this program's context mask 0x1. The other program uses 2 for
        // both, so each line passes only the settings of its own record.
        TracePrintf(1, 1, u"first\n");
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        SetEvent(attached); // stays set
        CloseHandle(done);
        CloseHandle(attached);
        return 0u;
    });
    auto b = Start(u"second.exe", [&second, &first] {
        second = GetCurrentProcessId();
        HANDLE attached = CreateEventW(nullptr, TRUE, FALSE, u"FirstAttached");
        WaitForSingleObject(attached, INFINITE);
        // Its first attachment in a table that exists: its own record, its own header.
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_FILE, u"B.Log", FALSE, 4, 0x2, FALSE));
        const BYTE* table = Table();
        EXPECT_EQ(Read32(table, 4), first);
        EXPECT_EQ(Read32(table, 0), 1u);
        EXPECT_EQ(Read32(table, ThreadOffset(0, 0) + kContextMask), 1u);
        EXPECT_EQ(UnitsAt(table, ThreadOffset(0, 0) + kLogPath, 255), u"A.Log");
        // The second program has the second process record, and its only thread is counted there,
        // not in the first one.
        EXPECT_EQ(Read32(table, kProcessRecordSize + 4), GetCurrentProcessId());
        EXPECT_EQ(Read32(table, kProcessRecordSize), 1u);
        EXPECT_EQ(Read32(table, ThreadOffset(1, 0) + kLevel), 4u);
        EXPECT_EQ(UnitsAt(table, ThreadOffset(1, 0) + kLogPath, 255), u"B.Log");
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"SecondLooked");
        SetEvent(done);
        // The first detaches; the table stays while this one is attached.
        Sleep(100);
        // The first program has freed its record while this one is still attached, so the id reads
        // 0 through the view mapped earlier.
        EXPECT_EQ(Read32(table, 4), 0u);
        TracePrintf(1, 2, u"second\n");
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        CloseHandle(done);
        CloseHandle(attached);
        return 0u;
    });
    a->WaitForExit();
    b->WaitForExit();
    EXPECT_EQ(a->ExitCode(), 0u);
    EXPECT_EQ(b->ExitCode(), 0u);
    EXPECT_NE(Log("A.Log").find("MSG  Logfile       = A.Log    \r\n"), std::string::npos);
    EXPECT_NE(Log("A.Log").find("MSG  first\r\n"), std::string::npos);
    EXPECT_NE(Log("B.Log").find("MSG  Logfile       = B.Log    \r\n"), std::string::npos);
    EXPECT_NE(Log("B.Log").find("MSG  second\r\n"), std::string::npos);
    const std::u16string byFirst = debugger_.TextOf(first);
    const std::u16string bySecond = debugger_.TextOf(second);
    // Both programs lose their last reference, but the one that leaves first must not report the
    // last process, because the other is still in the table.
    EXPECT_NE(byFirst.find(u"Last reference for this process was removed!"), std::u16string::npos);
    EXPECT_EQ(byFirst.find(u"Last process was removed!"), std::u16string::npos);
    EXPECT_NE(bySecond.find(u"Last process was removed!"), std::u16string::npos);
    // Both unmapped: the table is gone.
    EXPECT_EQ(Run(u"after.exe", [] { return Table() == nullptr ? 0u : 1u; }), 0u);
}

TEST_F(TraceAttachTest, CallsBeforeAttachingAreRefusedAndReported) {
    DWORD pid = 0;
    auto process = Start(u"early.exe", [&pid] {
        pid = GetCurrentProcessId();
        // No table exists yet, so these three calls find no record for the thread. They must
        // return without effect, and the first one is checked for its report in the debugger
        // output.
        TraceSetVerboseLevel(5, QX_TRACE_ALL_THREADS);
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        TracePrintf(1, 1, u"nothing\n");
        // Attached and detached: the record is gone again, so are its settings.
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 1, FALSE));
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        TraceSetContextMask(0xFF);
        return 0u;
    });
    process->WaitForExit();
    const std::u16string debugger = debugger_.TextOf(pid);
    EXPECT_NE(debugger.find(u"QX:  TraceSetVerboseLevel(5)\n"), std::u16string::npos);
    // The program did have console output for a while, but only after this line was attempted, so
    // the text must not turn up later either.
    EXPECT_EQ(platform::win32::ConsoleOutput(process).find(u"nothing"), std::u16string::npos);
}

} // namespace
