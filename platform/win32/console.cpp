#include <algorithm>
#include <cstdarg>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/consoleapi.h"
#include "platform/win32/crt_stdio.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_thread.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {
namespace {

// One process's console.
struct Console {
    std::mutex mutex;
    std::u16string output;
    std::vector<PHANDLER_ROUTINE> handlers; // in the order added
};

struct Entry {
    std::weak_ptr<Process> process;
    std::shared_ptr<Console> console;
};

std::mutex gMutex;
std::map<const Process*, Entry> gConsoles;

// The console of a process, made at first use; consoles of ended processes go.
std::shared_ptr<Console> ConsoleOf(const std::shared_ptr<Process>& process) {
    std::lock_guard lock(gMutex);
    std::erase_if(gConsoles, [](const auto& entry) { return entry.second.process.expired(); });
    Entry& entry = gConsoles[process.get()];
    if (entry.process.lock() != process)
        entry = Entry{process, std::make_shared<Console>()};
    return entry.console;
}

std::shared_ptr<Console> CurrentConsole() {
    const std::shared_ptr<Process> process = Subsystem::Current().CurrentProcess();
    return process ? ConsoleOf(process) : nullptr;
}

} // namespace

std::u16string ConsoleOutput(const std::shared_ptr<Process>& process) {
    const std::shared_ptr<Console> console = ConsoleOf(process);
    std::lock_guard lock(console->mutex);
    return console->output;
}

DWORD SendConsoleControl(const std::shared_ptr<Process>& process, DWORD type) {
    const std::shared_ptr<Console> console = ConsoleOf(process);
    HANDLE thread = nullptr;
    const DWORD created = UserThread::Create(
        process,
        [console, type]() -> DWORD {
            std::vector<PHANDLER_ROUTINE> handlers;
            {
                std::lock_guard lock(console->mutex);
                handlers = console->handlers;
            }
            for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
                if ((*it)(type))
                    return 0;
            ExitProcess(STATUS_CONTROL_C_EXIT);
        },
        false, false, &thread, nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
    return created;
}

} // namespace platform::win32

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    const auto console = platform::win32::CurrentConsole();
    if (console == nullptr || HandlerRoutine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(console->mutex);
    auto& handlers = console->handlers;
    if (Add) {
        handlers.push_back(HandlerRoutine);
        return TRUE;
    }
    const auto found = std::find(handlers.rbegin(), handlers.rend(), HandlerRoutine);
    if (found == handlers.rend()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    handlers.erase(std::next(found).base());
    return TRUE;
}

int wprintf(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    va_list counting;
    va_copy(counting, args);
    const int length = _vscwprintf(format, counting);
    va_end(counting);
    if (length < 0) {
        va_end(args);
        return -1;
    }
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    const int written = vswprintf_s(text.data(), text.size(), format, args);
    va_end(args);
    if (written < 0)
        return -1;
    text.resize(static_cast<size_t>(written));
    if (const auto console = platform::win32::CurrentConsole()) {
        std::lock_guard lock(console->mutex);
        console->output += text;
    }
    return written;
}
