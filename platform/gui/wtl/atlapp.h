// The WTL application pieces: the module (the program's instance and its message loops) and
// the message loop with its message filters and idle handlers.
#pragma once

#include <vector>

#include "platform/gui/wtl/atlwin.h"
#include "platform/win32/winerror.h"

namespace WTL {

// Sees every message before it is translated and dispatched; TRUE keeps it from them.
class CMessageFilter {
public:
    virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;

protected:
    ~CMessageFilter() = default;
};

// Runs when the queue is empty; TRUE asks to be run again before the next message.
class CIdleHandler {
public:
    virtual BOOL OnIdle() = 0;

protected:
    ~CIdleHandler() = default;
};

class CMessageLoop {
public:
    std::vector<CMessageFilter*> m_aMsgFilter;
    std::vector<CIdleHandler*> m_aIdleHandler;
    MSG m_msg{};

    BOOL AddMessageFilter(CMessageFilter* pMessageFilter) {
        return Add(m_aMsgFilter, pMessageFilter);
    }
    BOOL RemoveMessageFilter(CMessageFilter* pMessageFilter) {
        return Remove(m_aMsgFilter, pMessageFilter);
    }
    BOOL AddIdleHandler(CIdleHandler* pIdleHandler) { return Add(m_aIdleHandler, pIdleHandler); }
    BOOL RemoveIdleHandler(CIdleHandler* pIdleHandler) {
        return Remove(m_aIdleHandler, pIdleHandler);
    }

    // Until WM_QUIT: idle handlers while the queue is empty (again after each message that is
    // not a mouse move or a paint), then each message through the filters, translated and
    // dispatched. Answers the quit message's code.
    int Run() {
        bool doIdle = true;
        int idleCount = 0;
        for (;;) {
            while (doIdle && !::PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE))
                if (!OnIdle(idleCount++))
                    doIdle = false;
            const BOOL got = ::GetMessageW(&m_msg, nullptr, 0, 0);
            if (got == -1)
                continue;
            if (!got)
                break;
            if (!PreTranslateMessage(&m_msg)) {
                ::TranslateMessage(&m_msg);
                ::DispatchMessageW(&m_msg);
            }
            if (IsIdleMessage(&m_msg)) {
                doIdle = true;
                idleCount = 0;
            }
        }
        return static_cast<int>(m_msg.wParam);
    }

    // The filters, the one added last first.
    virtual BOOL PreTranslateMessage(MSG* pMsg) {
        for (auto it = m_aMsgFilter.rbegin(); it != m_aMsgFilter.rend(); ++it)
            if (*it != nullptr && (*it)->PreTranslateMessage(pMsg))
                return TRUE;
        return FALSE;
    }
    virtual BOOL OnIdle(int) {
        for (std::size_t i = 0; i < m_aIdleHandler.size(); ++i)
            if (m_aIdleHandler[i] != nullptr)
                m_aIdleHandler[i]->OnIdle();
        return FALSE;
    }
    static BOOL IsIdleMessage(MSG* pMsg) {
        switch (pMsg->message) {
        case WM_MOUSEMOVE:
        case WM_NCMOUSEMOVE:
        case WM_PAINT:
        case 0x0118: // the system's caret timer
            return FALSE;
        default:
            return TRUE;
        }
    }

    virtual ~CMessageLoop() = default;

private:
    template <class P>
    static BOOL Add(std::vector<P*>& list, P* item) {
        list.push_back(item);
        return TRUE;
    }
    template <class P>
    static BOOL Remove(std::vector<P*>& list, P* item) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == item) {
                list.erase(it);
                return TRUE;
            }
        return FALSE;
    }
};

// The program's module: its instance (whose resources the library loads) and the message
// loop of each of its GUI threads.
class CAppModule {
public:
    HRESULT Init(void* pObjMap, HINSTANCE hInstance, const void* pLibID = nullptr);
    void Term();
    HINSTANCE GetModuleInstance() const { return m_hInst; }
    HINSTANCE GetResourceInstance() const { return m_hInstResource; }

    BOOL AddMessageLoop(CMessageLoop* pMsgLoop);
    BOOL RemoveMessageLoop();
    CMessageLoop* GetMessageLoop(DWORD dwThreadID = ::GetCurrentThreadId()) const;

    HINSTANCE m_hInst = nullptr;
    HINSTANCE m_hInstResource = nullptr;

private:
    std::vector<std::pair<DWORD, CMessageLoop*>> m_loops;
};

} // namespace WTL

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif
