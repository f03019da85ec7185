// Trace lines: which are written, their layout in each prefix mode, the type tags, nesting and
// function traces.
#include "panel/support/tests/trace_fixture.h"
#include "platform/win32/psapi.h"

namespace {

using namespace trace_test;

// What the calling program has printed so far.
std::u16string Console() {
    // Works only inside a running program, as it asks for the calling process. Tests compare its
    // size before and after a call to see whether something was printed.
    return platform::win32::ConsoleOutput(platform::win32::Subsystem::Current().CurrentProcess());
}

// Attaches the calling thread with console output and no prefix; the offset of its record.
std::size_t AttachPlain(BYTE** table, int level = 9) {
    // Level 9 lets all types up to 9 through, and the full context mask accepts any mask except 0.
    EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, level, 0xFFFFFFFF, FALSE));
    *table = Table();
    const std::size_t self = OwnThreadOffset(*table);
    // TraceInitEx takes no prefix mode, so it is written straight into the thread's record.
    // Without a prefix, the expected lines need no times, sizes or ids.
    Write32(*table, self + kPrefixMode, QX_TRACE_PREFIX_NONE);
    return self;
}

int WorkingSetKb() {
    // Whole kilobytes, the same unit as the record's working-set field, so the two can be
    // subtracted.
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<int>(counters.WorkingSetSize / 1024);
}

class TraceLineTest : public TraceTest {};

TEST_F(TraceLineTest, LinesPassTheLevelTheMasksAndTheThreadsSwitches) {
    EXPECT_EQ(
        Run(u"filter.exe",
            [] {
                BYTE* table = nullptr;
                const std::size_t self = AttachPlain(&table);
                // A line is written when its type is not above the level and its mask shares a bit
                // with the context mask. With context mask 0x0F, a mask of 0x10 shares none and is
                // dropped, while 0x18 shares 0x08 and passes. As signed numbers, type -5 is below
                // level -1.
                const struct {
                    int level;
                    DWORD contextMask;
                    int type;
                    DWORD mask;
                    bool written;
                } cases[] = {
                    {2, 0xFFFFFFFF, 1, 1, true},    {2, 0xFFFFFFFF, 2, 1, true},
                    {2, 0xFFFFFFFF, 3, 1, false},   {2, 0xFFFFFFFF, 4, 1, false},
                    {2, 0xFFFFFFFF, 5, 1, false},   {2, 0xFFFFFFFF, 6, 1, false},
                    {6, 0xFFFFFFFF, 6, 1, true},    {6, 0xFFFFFFFF, 7, 1, false},
                    {0, 0xFFFFFFFF, 1, 1, false},   {9, 0x0000000F, 1, 0x10, false},
                    {9, 0x0000000F, 1, 0x18, true}, {9, 0x00000000, 1, 0xFFFFFFFF, false},
                    {-1, 0xFFFFFFFF, -5, 1, true}, // levels and types are signed
                };
                int n = 0;
                for (const auto& c : cases) {
                    TraceSetVerboseLevel(c.level, QX_TRACE_THIS_THREAD);
                    TraceSetContextMask(c.contextMask);
                    // Taken after the two setters, so that anything they print themselves does not
                    // count as the line under test.
                    const std::size_t before = Console().size();
                    TracePrintf(c.type, c.mask, u"case %d\n", n);
                    EXPECT_EQ(Console().size() > before, c.written) << "case " << n;
                    // TraceIsOn must give the same answer as TracePrintf for the same type and
                    // mask.
                    EXPECT_EQ(TraceIsOn(GetCurrentProcessId(), GetCurrentThreadId(), c.type, c.mask,
                                        nullptr),
                              c.written)
                        << "case " << n;
                    ++n;
                }
                // No outputs, or a prefix mode of 0, switch the thread off.
                TraceSetVerboseLevel(9, QX_TRACE_THIS_THREAD);
                TraceSetContextMask(0xFFFFFFFF);
                // The level and mask set above would let the line pass, so only the zeroed field
                // can turn the answer to false. The outputs are restored before the prefix mode is
                // cleared, to test each alone.
                Write32(table, self + kOutputs, 0);
                EXPECT_FALSE(TraceIsOn(GetCurrentProcessId(), GetCurrentThreadId(), 1, 1, nullptr));
                Write32(table, self + kOutputs, QX_TRACE_TO_CONSOLE);
                Write32(table, self + kPrefixMode, 0);
                EXPECT_FALSE(TraceIsOn(GetCurrentProcessId(), GetCurrentThreadId(), 1, 1, nullptr));
                // Another thread without a record writes nothing.
                Write32(table, self + kPrefixMode, QX_TRACE_PREFIX_NONE);
                const std::size_t before = Console().size();
                // The new thread belongs to the same process but never attached, and its answer
                // comes back as the exit code: 0 means off.
                EXPECT_EQ(RunThread([](LPVOID) -> DWORD {
                              TracePrintf(1, 1, u"stranger\n");
                              return TraceIsOn(GetCurrentProcessId(), GetCurrentThreadId(), 1, 1,
                                               nullptr)
                                         ? 1u
                                         : 0u;
                          }),
                          0u);
                EXPECT_EQ(Console().size(), before);
                TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
                return 0u;
            }),
        0u);
}

TEST_F(TraceLineTest, EachTypeHasItsTag) {
    std::shared_ptr<platform::win32::Process> process = Start(u"tags.exe", [] {
        BYTE* table = nullptr;
        AttachPlain(&table);
        for (int type = 0; type <= 7; ++type)
            TracePrintf(type, 1, u"type %d\n", type);
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        return 0u;
    });
    process->WaitForExit();
    const std::u16string console = platform::win32::ConsoleOutput(process);
    // Searched as one block, which checks the order of the lines and that nothing comes between
    // them. Types without a tag keep its columns blank, so the texts stay aligned.
    EXPECT_NE(console.find(u"     type 0\n"
                           u"MSG  type 1\n"
                           u"ERR  type 2\n"
                           u"WRN  type 3\n"
                           u"USR  type 4\n"
                           u"     type 5\n"
                           u"I_O  type 6\n"
                           u"     type 7\n"),
              std::u16string::npos)
        << std::string(console.begin(), console.end());
}

TEST_F(TraceLineTest, EachPrefixModeLaysOutItsLine) {
    // Filled in by the program itself, since the lines contain its ids and memory sizes, and read
    // after WaitForExit.
    std::u16string expected;
    std::shared_ptr<platform::win32::Process> process = Start(u"prefix.exe", [&expected] {
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_CONSOLE, nullptr, FALSE, 2, 0xFFFFFFFF, FALSE));
        BYTE* table = Table(); // maps more: the next full line shows the change
        const std::size_t self = OwnThreadOffset(table);
        // The sleep is 3,723,004 ms on the simulated clock, which starts at zero. It fills all the
        // parts of the time stamp with different digits.
        Sleep(((1 * 60 + 2) * 60 + 3) * 1000 + 4); // 1:02:03.004 on the machine's clock
        const DWORD pid = GetCurrentProcessId();
        const DWORD tid = GetCurrentThreadId();

        Write32(table, self + kPrefixMode, QX_TRACE_PREFIX_NONE);
        TracePrintf(QX_TRACE_MSG, 1, u"none %d\n", 1);
        expected += u"MSG  none 1\n";

        Write32(table, self + kPrefixMode, QX_TRACE_PREFIX_TIME);
        TracePrintf(QX_TRACE_ERR, 1, u"time\n");
        // In this mode the question marks are literal text: no id is printed.
        expected += u"1:02:03.004 0x???: ERR  time\n";

        Write32(table, self + kPrefixMode, 7); // any other mode is the full prefix
        // The record keeps the working set of the last full line, here from attaching. It has to
        // be read before the next full line replaces it.
        const int before = static_cast<int>(Read32(table, self + kWorkingSet));
        const int now = WorkingSetKb();
        // A view is 32 * 100384 bytes, or 3137 KB, and mapping it counts in full at once.
        EXPECT_EQ(now - before, 3137); // the second view of the table
        TracePrintf(QX_TRACE_MSG, 1, u"full\n");
        WCHAR line[128];
        swprintf_s(line, u"1:02:03.004 %7dK(%+9d) %03X-%03X: MSG  full\n", now, now - before, pid,
                   tid);
        expected += line;
        // The line has stored the new size, so the next one finds no difference and leaves the
        // column blank.
        EXPECT_EQ(static_cast<int>(Read32(table, self + kWorkingSet)), now);

        TracePrintf(QX_TRACE_MSG, 1, u"same\n");
        swprintf_s(line, u"1:02:03.004                     %03X-%03X: MSG  same\n", pid, tid);
        expected += line;

        Sleep(10);
        // 65536 bytes are 64 KB, and the machine counts them as soon as they are committed,
        // without a write to the pages. Releasing them gives the matching -64 and the old size
        // again.
        void* memory = VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        TracePrintf(QX_TRACE_MSG, 1, u"grown\n");
        swprintf_s(line, u"1:02:03.014 %7dK(%+9d) %03X-%03X: MSG  grown\n", now + 64, 64, pid, tid);
        expected += line;
        VirtualFree(memory, 0, MEM_RELEASE);
        TracePrintf(QX_TRACE_MSG, 1, u"shrunk\n");
        swprintf_s(line, u"1:02:03.014 %7dK(%+9d) %03X-%03X: MSG  shrunk\n", now, -64, pid, tid);
        expected += line;
        TraceTerminateThread(tid, QX_TRACE_THIS_THREAD);
        return 0u;
    });
    process->WaitForExit();
    const std::u16string console = platform::win32::ConsoleOutput(process);
    // Without this check a console shorter than the expected text would make the unsigned
    // subtraction below wrap around. Only the end is compared, because attaching may print lines
    // of its own first.
    ASSERT_GE(console.size(), expected.size());
    EXPECT_EQ(console.substr(console.size() - expected.size()), expected);
    // The literal layouts, for one example.
    EXPECT_NE(console.find(u"    8322K(    +3137) "), std::u16string::npos);
}

TEST_F(TraceLineTest, EnterAndLeaveIndentTheLinesBetween) {
    std::shared_ptr<platform::win32::Process> process = Start(u"nest.exe", [] {
        BYTE* table = nullptr;
        const std::size_t self = AttachPlain(&table);
        TracePrintf(1, 1, u"--\n");
        // TraceEnter prints its backslash at the current depth and then goes one deeper, while
        // TraceLeave first goes back and then prints its slash. So "outer" has no bar, "inside"
        // has one, and "inner" and "inner done" both stand behind one bar.
        TraceEnter(1, 1, u"outer\n");
        TracePrintf(1, 1, u"inside\n");
        TraceEnter(1, 1, u"inner\n");
        TraceLeave(1, 1, u"inner done\n");
        TraceLeave(1, 1, u"outer done\n");
        // The depth is already 0 and must stay there, so the slash appears without a bar and the
        // next line is flat.
        TraceLeave(1, 1, u"extra\n"); // nothing left to remove
        TracePrintf(1, 1, u"after\n");
        EXPECT_EQ(table[self + kIndentation], 0);
        // Filtered lines do not nest.
        TraceEnter(10, 1, u"hidden\n");
        TracePrintf(1, 1, u"still flat\n");
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        return 0u;
    });
    process->WaitForExit();
    ExpectConsoleEnd(process, u"MSG  --\n"
                              u"MSG \\ outer\n"
                              u"MSG | inside\n"
                              u"MSG |\\ inner\n"
                              u"MSG |/ inner done\n"
                              u"MSG / outer done\n"
                              u"MSG / extra\n"
                              u"MSG  after\n"
                              u"MSG  still flat\n");
}

TEST_F(TraceLineTest, FunctionTracesShowTheirArgumentsAndTheTimeTaken) {
    std::shared_ptr<platform::win32::Process> process = Start(u"function.exe", [] {
        BYTE* table = nullptr;
        // Function traces write their lines as type 6, so 6 is the lowest level that shows them.
        AttachPlain(&table, 6);
        TracePrintf(1, 1, u"--\n");
        {
            TraceFunction open(1, 2, u"Open", u"\"VORN.Log\"");
            // Falls inside the life of `open` but before `close` exists, so the two report 1.250
            // and 0.000 seconds. Locals are destroyed in reverse order, which closes the inner
            // trace first. The leave lines repeat the name but not the arguments.
            Sleep(1250);
            TraceFunction close(2, 2, u"Close");
            TracePrintf(1, 1, u"body\n");
        }
        {
            TraceFunction masked(1, 0, u"Masked"); // off: neither line
            // Lowered before `belowLevel` is built, so that its enter line is dropped as well as
            // its leave line. Nothing from this block may follow "Open()" in the expected end.
            TraceSetVerboseLevel(5, QX_TRACE_THIS_THREAD);
            TraceFunction belowLevel(1, 1, u"Quiet"); // on, but its lines are of type 6
        }
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        return 0u;
    });
    process->WaitForExit();
    ExpectConsoleEnd(process, u"MSG  --\n"
                              u"I_O \\ Open(\"VORN.Log\")\n"
                              u"I_O |\\ Close()\n"
                              u"MSG || body\n"
                              u"I_O |/ Close() (0.000 sec)\n"
                              u"I_O / Open() (1.250 sec)\n");
}

TEST_F(TraceLineTest, LinesGoToEachChosenOutput) {
    DWORD pid = 0;
    std::shared_ptr<platform::win32::Process> process = Start(u"outputs.exe", [&pid] {
        pid = GetCurrentProcessId();
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_DEBUGGER | QX_TRACE_TO_CONSOLE | QX_TRACE_TO_FILE,
                                u"out.log", FALSE, 2, 0xFFFFFFFF, FALSE));
        BYTE* table = Table();
        const std::size_t self = OwnThreadOffset(table);
        Write32(table, self + kPrefixMode, QX_TRACE_PREFIX_NONE);
        // The umlaut shows the conversion: console and debugger get it as UTF-16, the log as the
        // single byte E4.
        TracePrintf(1, 1, u"everywhere \u00E4\n");
        Write32(table, self + kOutputs, QX_TRACE_TO_FILE);
        TracePrintf(1, 1, u"file only\n");
        // A log that cannot be opened (here a folder) is skipped.
        const char16_t folder[] = u"C:\\Test";
        // sizeof includes the terminating null, so the path ends there whatever the field held
        // before. With the file as the only output left, the next line has nowhere to go, and the
        // call just has to return.
        std::memcpy(table + self + kLogPath, folder, sizeof(folder));
        TracePrintf(1, 1, u"nowhere\n");
        return 0u;
    });
    process->WaitForExit();
    EXPECT_NE(platform::win32::ConsoleOutput(process).find(u"MSG  everywhere \u00E4\n"),
              std::u16string::npos);
    EXPECT_EQ(platform::win32::ConsoleOutput(process).find(u"file only"), std::u16string::npos);
    const std::u16string debugger = debugger_.TextOf(pid);
    EXPECT_NE(debugger.find(u"MSG  everywhere \u00E4\n"), std::u16string::npos);
    EXPECT_EQ(debugger.find(u"file only"), std::u16string::npos);
    const std::string log = Log("out.log");
    // The two lines must be adjacent, so the line written after the switch to file only landed in
    // the same log, and each "\n" became "\r\n".
    EXPECT_NE(log.find("MSG  everywhere \xE4\r\nMSG  file only\r\n"), std::string::npos);
}

} // namespace
