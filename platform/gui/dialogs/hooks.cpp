// Message-filter hooks, kept per thread in one table.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/gui/dialogs/winuser_hooks.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/winerror.h"

namespace {

struct Hook {
    HHOOK handle;
    DWORD thread;
    HOOKPROC proc;
};

struct Hooks {
    std::mutex mutex;
    std::vector<Hook> list; // oldest first
    std::uintptr_t next = 1;
};

Hooks& TheHooks() {
    static Hooks hooks;
    return hooks;
}

// The hook after `after` (newest first; null: the newest) in the thread's chain.
HOOKPROC NextOf(DWORD thread, HHOOK after, HHOOK* found) {
    std::lock_guard lock(TheHooks().mutex);
    auto& list = TheHooks().list;
    bool passed = after == nullptr;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->thread != thread)
            continue;
        if (passed) {
            *found = it->handle;
            return it->proc;
        }
        passed = it->handle == after;
    }
    return nullptr;
}

} // namespace

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId) {
    const DWORD thread = GetCurrentThreadId();
    if (idHook != WH_MSGFILTER || lpfn == nullptr || (dwThreadId != 0 && dwThreadId != thread)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(TheHooks().mutex);
    auto handle = reinterpret_cast<HHOOK>(TheHooks().next++ << 4);
    TheHooks().list.push_back(Hook{handle, thread, lpfn});
    return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hhk) {
    std::lock_guard lock(TheHooks().mutex);
    auto& list = TheHooks().list;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const Hook& hook) { return hook.handle == hhk; });
    if (it == list.end()) {
        SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    list.erase(it);
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
    HHOOK found = nullptr;
    HOOKPROC proc = NextOf(GetCurrentThreadId(), hhk, &found);
    return proc != nullptr && hhk != nullptr ? proc(nCode, wParam, lParam) : 0;
}

BOOL CallMsgFilterW(LPMSG lpMsg, int nCode) {
    if (lpMsg == nullptr)
        return FALSE;
    HHOOK found = nullptr;
    HOOKPROC proc = NextOf(GetCurrentThreadId(), nullptr, &found);
    return proc != nullptr && proc(nCode, 0, reinterpret_cast<LPARAM>(lpMsg)) != 0;
}
