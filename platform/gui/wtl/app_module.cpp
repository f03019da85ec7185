/*
 * Sets and clears the program's instance handles and keeps a table that pairs a thread id with
 * that thread's message loop. AddMessageLoop and RemoveMessageLoop act on the calling thread's
 * entry, while GetMessageLoop looks up whichever id it is given. The table holds plain pointers,
 * so a loop must outlive its entry.
 */
#include "platform/gui/wtl/atlapp.h"

#include <algorithm>

#include "platform/win32/libloaderapi.h"

namespace WTL {

HRESULT CAppModule::Init(void*, HINSTANCE hInstance, const void*) {
    // A null instance falls back to the running executable, whose handle GetModuleHandleW(nullptr)
    // answers.
    m_hInst = m_hInstResource = hInstance != nullptr ? hInstance : GetModuleHandleW(nullptr);
    platform::gui::wtl::SetResourceInstance(m_hInstResource);
    return S_OK;
}

void CAppModule::Term() {
    // Only the entries go; the loops themselves are left to whoever added them.
    m_loops.clear();
    platform::gui::wtl::SetResourceInstance(nullptr);
}

// One loop per thread: a second one for the same thread is refused.
BOOL CAppModule::AddMessageLoop(CMessageLoop* pMsgLoop) {
    const DWORD thread = ::GetCurrentThreadId();
    if (pMsgLoop == nullptr || GetMessageLoop(thread) != nullptr)
        return FALSE;
    m_loops.emplace_back(thread, pMsgLoop);
    return TRUE;
}

BOOL CAppModule::RemoveMessageLoop() {
    const DWORD thread = ::GetCurrentThreadId();
    const auto it = std::find_if(m_loops.begin(), m_loops.end(),
                                 [&](const auto& entry) { return entry.first == thread; });
    if (it == m_loops.end())
        return FALSE;
    m_loops.erase(it);
    return TRUE;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD dwThreadID) const {
    for (const auto& [thread, loop] : m_loops)
        if (thread == dwThreadID)
            return loop;
    return nullptr;
}

} // namespace WTL
