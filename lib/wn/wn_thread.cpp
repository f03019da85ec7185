#include "lib/wn/wn_thread.h"

DWORD WnThread::Start(WnThreadCallbackInterface* callback, unsigned stackSize,
                      unsigned creationFlags) {
    if (!IsNull())
        return ERROR_ALREADY_EXISTS;
    unsigned id = 0;
    const std::uintptr_t handle =
        _beginthreadex(nullptr, stackSize, &WnThread::ThreadProc, callback, creationFlags, &id);
    if (handle == 0) {
        threadId_ = 0;
        return GetLastError();
    }
    threadId_ = id;
    Set(reinterpret_cast<HANDLE>(handle));
    return ERROR_SUCCESS;
}

DWORD WnThread::Wait(DWORD milliseconds) {
    if (IsNull())
        return ERROR_SUCCESS;
    const DWORD result = WaitForSingleObject(Get(), milliseconds);
    if (result != WAIT_OBJECT_0)
        return result;
    Close();
    return ERROR_SUCCESS;
}

unsigned WnThread::ThreadProc(void* argument) {
    return static_cast<WnThreadCallbackInterface*>(argument)->ThreadCallback();
}
