#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/user_thread.h"

DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
    auto& scheduler = platform::kernel::CurrentScheduler();
    if (dwMilliseconds == 0 && !bAlertable) {
        platform::win32::UserThread::EndIfTerminated();
        std::this_thread::yield();
        return 0;
    }
    std::optional<LONGLONG> deadline;
    if (dwMilliseconds != INFINITE)
        deadline = scheduler.Now() + dwMilliseconds * platform::sched::kTicksPerMillisecond;
    for (;;) {
        const auto result = scheduler.Wait({}, platform::sched::WaitType::Any, deadline,
                                           bAlertable != FALSE, bAlertable ? "SleepEx" : "Sleep",
                                           true);
        if (result.status == platform::sched::WaitStatus::Terminated)
            platform::win32::UserThread::EndHere();
        if (result.status != platform::sched::WaitStatus::Alerted)
            return 0;
        if (platform::win32::UserThread::DeliverApcs() > 0)
            return WAIT_IO_COMPLETION;
    }
}

void Sleep(DWORD dwMilliseconds) {
    SleepEx(dwMilliseconds, FALSE);
}
