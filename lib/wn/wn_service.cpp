#include "lib/wn/wn_service.h"

DWORD WnServiceCtrl::Create(SC_HANDLE manager, const WCHAR* name, const WCHAR* displayName,
                            DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                            const WCHAR* commandLine, const WCHAR* loadOrderGroup, DWORD* tagId,
                            const WCHAR* dependencies, const WCHAR* account,
                            const WCHAR* password) {
    Close();
    SC_HANDLE handle =
        CreateServiceW(manager, name, displayName, access, serviceType, startType, errorControl,
                       commandLine, loadOrderGroup, tagId, dependencies, account, password);
    if (handle == nullptr)
        return GetLastError();
    Set(handle);
    return ERROR_SUCCESS;
}

DWORD WnServiceCtrl::Open(SC_HANDLE manager, const WCHAR* name, DWORD access) {
    Close();
    SC_HANDLE handle = OpenServiceW(manager, name, access);
    if (handle == nullptr)
        return GetLastError();
    Set(handle);
    return ERROR_SUCCESS;
}

DWORD WnService::HandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
    auto* callback = static_cast<WnServiceCallbackInterface*>(context);
    if (callback == nullptr)
        return ERROR_CALL_NOT_IMPLEMENTED;
    return callback->OnServiceControl(control, eventType, eventData);
}
