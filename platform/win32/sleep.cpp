#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/win32/synchapi.h"

DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
    auto& scheduler = platform::kernel::CurrentScheduler();
    if (dwMilliseconds == 0 && !bAlertable) {
        std::this_thread::yield();
        return 0;
    }
    std::optional<LONGLONG> deadline;
    if (dwMilliseconds != INFINITE)
        deadline = scheduler.Now() + dwMilliseconds * platform::sched::kTicksPerMillisecond;
    const auto result = scheduler.Wait({}, platform::sched::WaitType::Any, deadline,
                                       bAlertable != FALSE, bAlertable ? "SleepEx" : "Sleep");
    return result.status == platform::sched::WaitStatus::Alerted ? WAIT_IO_COMPLETION : 0;
}

void Sleep(DWORD dwMilliseconds) {
    SleepEx(dwMilliseconds, FALSE);
}
