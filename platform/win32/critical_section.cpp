#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"
#include "platform/win32/synchapi.h"

namespace {

using platform::kernel::VerifierStop;

constexpr ULONG kInitialised = 0x43534543; // "CESC"
constexpr LONG kNoLimit = 0x7FFFFFFF;

void RequireInitialised(const CRITICAL_SECTION* section, const char* routine) {
    if (section == nullptr || section->Magic != kInitialised)
        VerifierStop("CRITICAL_SECTION_NOT_INITIALIZED",
                     "%s on critical section %p, which is not initialised (or was deleted)",
                     routine, static_cast<const void*>(section));
}

// The caller's thread id as the section records it. Only threads of the machine take
// critical sections, so that a wait for one is a scheduler wait.
HANDLE Self(const char* routine) {
    const auto* thread = platform::sched::Scheduler::CurrentThread();
    if (thread == nullptr)
        VerifierStop("CRITICAL_SECTION_FOREIGN_THREAD",
                     "%s called by a thread that does not belong to the machine", routine);
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(thread->Id()));
}

HANDLE Owner(const CRITICAL_SECTION* section) {
    return __atomic_load_n(&section->OwningThread, __ATOMIC_ACQUIRE);
}

void TakeOwnership(CRITICAL_SECTION* section, HANDLE self) {
    section->RecursionCount = 1;
    __atomic_store_n(&section->OwningThread, self, __ATOMIC_RELEASE);
}

} // namespace

BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount,
                                 DWORD Flags) {
    CRITICAL_SECTION& section = *lpCriticalSection;
    section.DebugInfo = nullptr;
    section.LockCount = 0;
    section.RecursionCount = 0;
    section.OwningThread = nullptr;
    section.LockSemaphore = nullptr;
    section.SpinCount = dwSpinCount;
    platform::sched::InitializeSemaphore(&section.Waiters, 0, kNoLimit);
    section.Waiters.Header.Name = "critical section";
    section.Magic = kInitialised;
    return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    InitializeCriticalSectionEx(lpCriticalSection, 0, 0);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                           DWORD dwSpinCount) {
    return InitializeCriticalSectionEx(lpCriticalSection, dwSpinCount, 0);
}

DWORD SetCriticalSectionSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    RequireInitialised(lpCriticalSection, "SetCriticalSectionSpinCount");
    const auto previous = static_cast<DWORD>(lpCriticalSection->SpinCount);
    lpCriticalSection->SpinCount = dwSpinCount;
    return previous;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    RequireInitialised(lpCriticalSection, "EnterCriticalSection");
    const HANDLE self = Self("EnterCriticalSection");
    if (Owner(lpCriticalSection) == self) {
        ++lpCriticalSection->RecursionCount;
        return;
    }
    if (__atomic_add_fetch(&lpCriticalSection->LockCount, 1, __ATOMIC_ACQ_REL) != 1) {
        // Held: the leaving owner hands the section to one waiter by releasing the count.
        platform::kernel::CurrentScheduler().WaitOne(&lpCriticalSection->Waiters.Header,
                                                     std::nullopt, "EnterCriticalSection");
    }
    TakeOwnership(lpCriticalSection, self);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    RequireInitialised(lpCriticalSection, "TryEnterCriticalSection");
    const HANDLE self = Self("TryEnterCriticalSection");
    if (Owner(lpCriticalSection) == self) {
        ++lpCriticalSection->RecursionCount;
        return TRUE;
    }
    LONG expected = 0;
    if (!__atomic_compare_exchange_n(&lpCriticalSection->LockCount, &expected, 1, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return FALSE;
    TakeOwnership(lpCriticalSection, self);
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    RequireInitialised(lpCriticalSection, "LeaveCriticalSection");
    const HANDLE self = Self("LeaveCriticalSection");
    if (Owner(lpCriticalSection) != self)
        VerifierStop("CRITICAL_SECTION_NOT_OWNED",
                     "LeaveCriticalSection on critical section %p by thread %p, which does not "
                     "own it (owner %p)",
                     static_cast<void*>(lpCriticalSection), self, Owner(lpCriticalSection));
    if (--lpCriticalSection->RecursionCount > 0)
        return;
    __atomic_store_n(&lpCriticalSection->OwningThread, nullptr, __ATOMIC_RELEASE);
    if (__atomic_sub_fetch(&lpCriticalSection->LockCount, 1, __ATOMIC_ACQ_REL) > 0) {
        LONG previous;
        platform::kernel::CurrentScheduler().ReleaseSemaphore(&lpCriticalSection->Waiters, 1,
                                                              &previous);
    }
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    RequireInitialised(lpCriticalSection, "DeleteCriticalSection");
    if (__atomic_load_n(&lpCriticalSection->LockCount, __ATOMIC_ACQUIRE) != 0)
        VerifierStop("CRITICAL_SECTION_DELETED_WHILE_HELD",
                     "DeleteCriticalSection on critical section %p, which thread %p still owns "
                     "or waits for",
                     static_cast<void*>(lpCriticalSection), Owner(lpCriticalSection));
    lpCriticalSection->Magic = 0;
}
