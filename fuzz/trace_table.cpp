// The trace library's shared table with any bytes in it, as another process of the machine
// could leave it: a program attaches, the input overwrites part of the table (its own records
// or others'), then the program traces, nests, changes its settings, attaches more threads and
// detaches. Nothing may be read or written outside the table's fields, and no line or
// diagnostic the library sends may be longer than its 511 characters.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "fuzz/support/fuzz_input.h"
#include "panel/support/trace.h"
#include "platform/kernel/files_root.h"
#include "platform/kernel/kernel.h"
#include "platform/sched/scheduler.h"
#include "platform/win32/debugapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"

namespace {

struct TraceMachine {
    TraceMachine()
        : root(std::filesystem::temp_directory_path() /
               ("qx-fuzz-trace-" + std::to_string(::getpid()))),
          fileSystem((std::filesystem::create_directories(root / "C" / "Fuzz"), root)) {
        platform::kernel::SetCurrentFileSystem(&fileSystem);
        // A fuzzing machine is often loaded and the leak checks stop every thread for a
        // while: a livelock is time standing still for minutes here, not seconds.
        scheduler.SetLivelockTimeout(std::chrono::minutes(2));
        platform::win32::Image image;
        image.path = u"C:\\Fuzz\\trace.exe";
        win32.Images().Register(image);
    }
    ~TraceMachine() {
        platform::kernel::SetCurrentFileSystem(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
    platform::kernel::FileSystem fileSystem;
    platform::sched::Scheduler scheduler{platform::sched::ClockMode::Virtual};
    platform::kernel::Kernel kernel{scheduler, {1}};
    platform::win32::Subsystem win32{kernel};
};

TraceMachine& Machine() {
    static TraceMachine machine;
    return machine;
}

void Step(fuzz::Input& script) {
    const int type = static_cast<int>(script.U8() % 9);
    const DWORD mask = script.Bool() ? 0xFFFFFFFF : script.U8();
    switch (script.U8() % 9) {
    case 0:
        TracePrintf(type, mask, u"line %d %s\n", type, u"text");
        break;
    case 1:
        TraceEnter(type, mask, u"enter\n");
        break;
    case 2:
        TraceLeave(type, mask, u"leave\n");
        break;
    case 3: {
        TraceFunction function(type, mask, u"Function", script.Bool() ? u"argument" : nullptr);
        TracePrintf(type, mask, u"inside\n");
        break;
    }
    case 4:
        TraceSetVerboseLevel(static_cast<int>(script.U8()) - 8,
                             script.Bool() ? QX_TRACE_THIS_THREAD : QX_TRACE_ALL_THREADS);
        break;
    case 5:
        TraceSetContextMask(script.U32());
        break;
    case 6:
        TraceInitEx(script.U8() & 7, u"again.log", script.Bool(), type, mask, script.Bool());
        break;
    case 7: {
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                if (TraceInitEx(QX_TRACE_TO_DEBUGGER, nullptr, FALSE, 9, 0xFFFFFFFF, FALSE)) {
                    TraceEnter(1, 1, u"other thread\n");
                    TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
                }
                return 0;
            },
            nullptr, 0, nullptr);
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        break;
    }
    default:
        TraceTerminateThread(GetCurrentThreadId(),
                             script.Bool() ? QX_TRACE_THIS_THREAD : QX_TRACE_ALL_THREADS);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TraceMachine& machine = Machine();
    fuzz::Input input(data, size);
    const std::vector<std::uint8_t> script = input.Padded(24);
    const std::size_t offset = input.U32() % kTraceProcessCacheSize;
    const auto garbage = input.Rest();

    platform::win32::DebugOutputListener debugger;
    std::shared_ptr<platform::win32::Process> process;
    DWORD pid = 0;
    const DWORD started = machine.win32.StartProcess(
        platform::win32::ProcessStart{
            u"trace.exe",
            {},
            [&]() -> DWORD {
                pid = GetCurrentProcessId();
                TraceInitEx(QX_TRACE_TO_DEBUGGER | QX_TRACE_TO_FILE, u"trace.log", FALSE, 9,
                            0xFFFFFFFF, FALSE);
                HANDLE mapping =
                    OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"QXDEBUG_PROCESS_CACHE_VERSION_02");
                if (mapping == nullptr)
                    return 1;
                auto* table = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
                CloseHandle(mapping);
                const std::size_t count = std::min(garbage.size(), kTraceProcessCacheSize - offset);
                std::memcpy(table + offset, garbage.data(), count);
                fuzz::Input steps(script.data(), script.size());
                while (!steps.Empty())
                    Step(steps);
                UnmapViewOfFile(table);
                return 0;
            }},
        &process);
    if (started != 0 || process == nullptr)
        __builtin_trap();
    process->WaitForExit();
    // A millisecond passes between programs: the machine's time must move while it runs, or
    // its scheduler takes the busy threads for a livelock.
    machine.scheduler.RunFor(1);
    machine.win32.ReapThreads();
    for (const auto& line : debugger.Lines())
        if (line.processId == pid && line.text.size() > 511)
            __builtin_trap();
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(machine.root / "C" / "Fuzz", ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    return 0;
}
