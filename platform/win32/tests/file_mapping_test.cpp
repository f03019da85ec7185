// File mappings shared by the machine's programs: names, sizes, views and their lifetime.
#include <cstring>

#include "platform/win32/psapi.h"
#include "platform/win32/tests/program_fixture.h"

namespace {

using win32_test::ProgramTest;

// Exercises named shared memory between programs and within one: sharing by name, lifetime,
// refusals and the memory a process is charged for. Programs run on the fixture and mostly report
// through their exit code, where 0 means success. The sharing test runs two programs at once and
// orders them with named events; the others run a program to its end before going on. The size
// here is 196708 bytes, three 64 KiB steps and 100 more, so a view can start at the second step
// and the mapping ends off a step.
constexpr DWORD kSize = 3 * 65536 + 100;

class FileMappingTest : public ProgramTest {};

TEST_F(FileMappingTest, TwoProgramsShareOneNamedMapping) {
    // The first program creates the mapping and writes; it keeps its handle and view until the
    // second has answered through the same memory.
    auto first = Start(u"first.exe", [] {
        // INVALID_HANDLE_VALUE asks for memory with no file behind it.
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize,
                                            u"Shared_Table");
        EXPECT_NE(mapping, nullptr);
        // A last error of 0 tells a new mapping from one that already existed under the name,
        // since both return a handle.
        EXPECT_EQ(GetLastError(), 0u);
        // A length of 0 maps everything from the offset to the end, so the last byte at kSize - 1
        // is reachable.
        auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        EXPECT_NE(view, nullptr);
        if (view == nullptr)
            return 1u;
        EXPECT_EQ(view[kSize - 1], 0); // new mappings are zeroed
        // Six bytes include the terminator, which the other program's strcmp relies on. Offset
        // 65536 is where its view begins.
        std::memcpy(view + 65536, "first", 6);
        // Both programs create both events by name, so it doesn't matter which one gets there
        // first. They are manual-reset and stay set, so a wait that begins after the signal still
        // returns.
        HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, u"Answered");
        HANDLE written = CreateEventW(nullptr, TRUE, FALSE, u"Written");
        SetEvent(written);
        WaitForSingleObject(answered, INFINITE);
        // The answer sits in the last seven bytes, from offset 196701. Exit code 2 means the
        // memory did not carry it; 1 means there was no view.
        const bool seen = std::memcmp(view + kSize - 7, "second", 7) == 0;
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        CloseHandle(answered);
        CloseHandle(written);
        return seen ? 0u : 2u;
    });
    auto second = Start(u"second.exe", [] {
        HANDLE written = CreateEventW(nullptr, TRUE, FALSE, u"Written");
        // Waiting before opening the mapping ensures the first program has created it and written
        // its text; otherwise this program could become the creator, with only 16 bytes.
        WaitForSingleObject(written, INFINITE);
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16,
                                            u"shared_table"); // names ignore case
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        // The existing mapping keeps its size: a view of the rest from the second 64 KiB.
        auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 65536, 0));
        EXPECT_NE(view, nullptr);
        if (view == nullptr)
            return 1u;
        const bool seen = std::strcmp(reinterpret_cast<char*>(view), "first") == 0;
        // The view starts 65536 bytes into the mapping, so that much is taken off: 131165 here is
        // 196701 in the first program's view. The write has to come before the event is set.
        std::memcpy(view + kSize - 65536 - 7, "second", 7);
        HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, u"Answered");
        SetEvent(answered);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        CloseHandle(answered);
        CloseHandle(written);
        return seen ? 0u : 2u;
    });
    first->WaitForExit();
    second->WaitForExit();
    EXPECT_EQ(first->ExitCode(), 0u);
    EXPECT_EQ(second->ExitCode(), 0u);
}

TEST_F(FileMappingTest, AMappingLivesWhileAHandleOrAViewDoes) {
    EXPECT_EQ(Run(u"life.exe",
                  [] {
                      HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                          PAGE_READWRITE, 0, 4096, u"Life");
                      auto* view =
                          static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
                      // A second handle on the same mapping, with a view of its own, shows below
                      // that both views share one memory.
                      HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Life");
                      EXPECT_NE(again, nullptr);
                      auto* read = static_cast<BYTE*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
                      // Both handles have to go before the name does; while either is open, the
                      // name can still be opened.
                      CloseHandle(again);
                      CloseHandle(mapping);
                      // The views keep the memory; the name went with the last handle.
                      view[0] = 42;
                      EXPECT_EQ(read[0], 42);
                      EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Life"), nullptr);
                      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
                      EXPECT_TRUE(UnmapViewOfFile(read));
                      EXPECT_TRUE(UnmapViewOfFile(view));
                      // A new one of the same name is new and zeroed.
                      mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                   4096, u"Life");
                      EXPECT_EQ(GetLastError(), 0u);
                      view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
                      // Becomes the exit code: 0 if the memory is fresh, 42 if the old contents
                      // came back.
                      const DWORD first = view[0];
                      // Left mapped and open: the process's exit releases both.
                      return first;
                  }),
              0u);
    // Runs after the first program has exited with its handle still open, so the name is gone only
    // if the exit released it. The last error is read only once the open has failed.
    EXPECT_EQ(Run(u"after.exe",
                  [] {
                      return OpenFileMappingW(FILE_MAP_READ, FALSE, u"Life") == nullptr &&
                                     GetLastError() == ERROR_FILE_NOT_FOUND
                                 ? 0u
                                 : 1u;
                  }),
              0u);
}

TEST_F(FileMappingTest, RefusalsSetTheirErrors) {
    EXPECT_EQ(
        Run(u"refusals.exe",
            [] {
                struct Case {
                    const char* what;
                    std::function<bool()> call;
                    DWORD error;
                };
                // Two 64 KiB steps, 131072 bytes, the end that the offset cases below are measured
                // against.
                HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                    0, 65536 * 2, u"Refusals");
                // This handle grants reading only, whatever access the mapping was created with.
                HANDLE readOnly = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Refusals");
                HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"AnEvent");
                int local = 0;
                // Each call returns true if it succeeded, so false is expected throughout.
                const Case cases[] = {
                    {"a file handle",
                     [&] {
                         return CreateFileMappingW(event, nullptr, PAGE_READWRITE, 0, 16,
                                                   nullptr) != nullptr;
                     },
                     ERROR_NOT_SUPPORTED},
                    {"size 0",
                     [] {
                         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                   0, nullptr) != nullptr;
                     },
                     ERROR_INVALID_PARAMETER},
                    {"executable pages",
                     [] {
                         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                   PAGE_EXECUTE_READWRITE, 0, 16,
                                                   nullptr) != nullptr;
                     },
                     ERROR_INVALID_PARAMETER},
                    {"an event's name",
                     [] {
                         // Events and mappings share one set of names, so a name held by an event
                         // can't be used for a mapping.
                         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                   16, u"AnEvent") != nullptr;
                     },
                     ERROR_INVALID_HANDLE},
                    {"a missing name",
                     [] { return OpenFileMappingW(FILE_MAP_READ, FALSE, u"Missing") != nullptr; },
                     ERROR_FILE_NOT_FOUND},
                    {"an offset off 64 KiB",
                     [&] { return MapViewOfFile(mapping, FILE_MAP_READ, 0, 4096, 0) != nullptr; },
                     ERROR_MAPPED_ALIGNMENT},
                    {"past the end",
                     [&] {
                         // 65536 plus 65537 is 131073, one byte past the end.
                         return MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 65537) != nullptr;
                     },
                     ERROR_ACCESS_DENIED},
                    {"an offset at the end",
                     [&] {
                         // The offset is aligned but equals the size, so a length of 0 has nothing
                         // left to map.
                         return MapViewOfFile(mapping, FILE_MAP_READ, 0, 2 * 65536, 0) != nullptr;
                     },
                     ERROR_ACCESS_DENIED},
                    {"write through a read handle",
                     [&] { return MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0) != nullptr; },
                     ERROR_ACCESS_DENIED},
                    {"no access asked",
                     [&] { return MapViewOfFile(mapping, 0, 0, 0, 0) != nullptr; },
                     ERROR_INVALID_PARAMETER},
                    {"a view of an event",
                     [&] { return MapViewOfFile(event, FILE_MAP_READ, 0, 0, 0) != nullptr; },
                     ERROR_INVALID_HANDLE},
                    {"unmapping no view", [&] { return UnmapViewOfFile(&local) != FALSE; },
                     ERROR_INVALID_ADDRESS},
                };
                for (const Case& c : cases) {
                    // Clears the previous case's error, so a call that fails without setting one
                    // is noticed.
                    SetLastError(0);
                    EXPECT_FALSE(c.call()) << c.what;
                    EXPECT_EQ(GetLastError(), c.error) << c.what;
                }
                // A handle opened for writing maps views to read and write.
                HANDLE writable = OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"Refusals");
                auto* both = static_cast<BYTE*>(MapViewOfFile(writable, FILE_MAP_WRITE, 0, 0, 0));
                EXPECT_NE(both, nullptr);
                if (both != nullptr) {
                    both[0] = 7;
                    EXPECT_EQ(both[0], 7);
                    UnmapViewOfFile(both);
                }
                CloseHandle(writable);
                // The second half is a valid view: the offset is aligned and 65536 bytes remain.
                void* view = MapViewOfFile(readOnly, FILE_MAP_READ, 0, 65536, 0);
                EXPECT_NE(view, nullptr);
                EXPECT_TRUE(UnmapViewOfFile(view));
                // Once unmapped, the address no longer belongs to a view, so it is refused like
                // the local variable above.
                EXPECT_FALSE(UnmapViewOfFile(view)); // twice
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
                CloseHandle(event);
                CloseHandle(readOnly);
                CloseHandle(mapping);
                return 0u;
            }),
        0u);
}

TEST_F(FileMappingTest, TheWorkingSetFollowsWhatAProgramMaps) {
    EXPECT_EQ(Run(u"memory.exe",
                  [] {
                      // Asks the system anew at each step, so the checks compare live figures
                      // rather than a running sum.
                      auto workingSet = [] {
                          PROCESS_MEMORY_COUNTERS counters{};
                          EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters,
                                                           sizeof(counters)));
                          return counters.WorkingSetSize;
                      };
                      const SIZE_T start = workingSet();
                      // A program that has mapped and allocated nothing starts at the fixed base
                      // figure.
                      EXPECT_EQ(start, platform::win32::kProgramBaseWorkingSet);
                      HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                          PAGE_READWRITE, 0, 100000, nullptr);
                      void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
                      // The view adds exactly 100000 bytes, not rounded up to whole pages.
                      EXPECT_EQ(workingSet(), start + 100000);
                      void* memory =
                          VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
                      // Committed private memory counts on top of the view: 108192 bytes above the
                      // start.
                      EXPECT_EQ(workingSet(), start + 100000 + 8192);
                      UnmapViewOfFile(view);
                      VirtualFree(memory, 0, MEM_RELEASE);
                      // The figure is back at the start while the mapping handle is still open, so
                      // views are what count, not handles.
                      EXPECT_EQ(workingSet(), start);
                      CloseHandle(mapping);
                      PROCESS_MEMORY_COUNTERS counters{};
                      // A size of 8 is smaller than the structure, so the call fails instead of
                      // filling part of it.
                      EXPECT_FALSE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, 8));
                      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
                      return 0u;
                  }),
              0u);
}

} // namespace
