// A machine with drive C for the trace library's tests: each test body runs as a program in
// "C:\Test" (its current folder, where relative log paths land), the debugger output is
// captured, and the shared table can be read and written at its raw offsets, as another
// process of the machine would.
#pragma once

#include <cstring>
#include <string>

#include "panel/support/trace.h"
#include "platform/kernel/files_root.h"
#include "platform/kernel/tests/files_test_folder.h"
#include "platform/win32/consoleapi.h"
#include "platform/win32/debugapi.h"
#include "platform/win32/tests/program_fixture.h"

namespace trace_test {

// Offsets of the shared table as other processes see it.
inline constexpr std::size_t kProcessRecordSize = 100384;
inline constexpr std::size_t kThreadRecordSize = 1568;
inline constexpr std::size_t kFirstThreadRecord = 32;
inline constexpr std::size_t kTableSize = 32 * kProcessRecordSize;
enum ThreadField : std::size_t {
    kMagic = 0,
    kThreadId = 4,
    kWorkingSet = 8,
    kIndentation = 12,
    kOutputs = 1036,
    kPrefixMode = 1040,
    kContextMask = 1044,
    kLevel = 1048,
    kThreadCount = 1052,
    kLogPath = 1056,
};

inline std::size_t ThreadOffset(std::size_t process, std::size_t thread) {
    return process * kProcessRecordSize + kFirstThreadRecord + thread * kThreadRecordSize;
}

// The shared table mapped into the calling program (its own view, released at its exit).
inline BYTE* Table() {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"QXDEBUG_PROCESS_CACHE_VERSION_02");
    if (mapping == nullptr)
        return nullptr;
    auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    CloseHandle(mapping);
    return view;
}

inline DWORD Read32(const BYTE* table, std::size_t offset) {
    DWORD value;
    std::memcpy(&value, table + offset, 4);
    return value;
}
inline void Write32(BYTE* table, std::size_t offset, DWORD value) {
    std::memcpy(table + offset, &value, 4);
}

// The offset of the calling thread's record in the table (the table must hold it).
inline std::size_t OwnThreadOffset(const BYTE* table) {
    for (std::size_t p = 0; p < 32; ++p) {
        if (Read32(table, p * kProcessRecordSize + 4) != GetCurrentProcessId())
            continue;
        for (std::size_t t = 0; t < 64; ++t)
            if (Read32(table, ThreadOffset(p, t) + kThreadId) == GetCurrentThreadId())
                return ThreadOffset(p, t);
    }
    ADD_FAILURE() << "no record for the calling thread";
    return 0;
}

// Runs a routine in a new thread of the calling program to its end: its exit code (and id).
inline DWORD RunThread(LPTHREAD_START_ROUTINE routine, DWORD* threadId = nullptr) {
    HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, threadId);
    if (thread == nullptr)
        return 0xDEAD;
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0xDEAD;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

inline std::u16string Format(const char16_t* format, DWORD a, DWORD b = 0, DWORD c = 0) {
    WCHAR text[512];
    swprintf_s(text, format, a, b, c);
    return text;
}

class TraceTest : public win32_test::ProgramTest {
protected:
    // What a program printed ends with `expected`.
    static void ExpectConsoleEnd(const std::shared_ptr<platform::win32::Process>& process,
                                 const std::u16string& expected) {
        const std::u16string console = platform::win32::ConsoleOutput(process);
        ASSERT_GE(console.size(), expected.size());
        EXPECT_EQ(console.substr(console.size() - expected.size()), expected);
    }
    void SetUp() override {
        std::filesystem::create_directories(folder_.Path() / "C" / "Test");
        platform::kernel::SetCurrentFileSystem(&fileSystem_);
    }
    void TearDown() override {
        platform::kernel::SetCurrentFileSystem(nullptr);
        ProgramTest::TearDown();
    }
    // A file of the program's folder ("" when missing).
    std::string Log(const char* name) const {
        return platform::kernel::tests::TestFolder::Read(folder_.Path() / "C" / "Test" / name);
    }
    void WriteLog(const char* name, const std::string& text) const {
        folder_.Write(std::filesystem::path("C") / "Test" / name, text);
    }
    bool LogExists(const char* name) const {
        return std::filesystem::exists(folder_.Path() / "C" / "Test" / name);
    }

    platform::kernel::tests::TestFolder folder_;
    platform::kernel::FileSystem fileSystem_{folder_.Path()};
    platform::win32::DebugOutputListener debugger_;
};

} // namespace trace_test
