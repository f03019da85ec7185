// Owners of service control manager and service handles, and the service control handler
// that forwards every control request to an object.
#pragma once

#include "platform/win32/windows.h"

class WnServiceCtrlHandle {
public:
    WnServiceCtrlHandle() = default;
    // Closes a held handle; failures are ignored.
    virtual ~WnServiceCtrlHandle() { Close(); }
    WnServiceCtrlHandle(const WnServiceCtrlHandle&) = delete;
    WnServiceCtrlHandle& operator=(const WnServiceCtrlHandle&) = delete;

    SC_HANDLE Get() const { return handle_; }
    bool IsNull() const { return handle_ == nullptr; }
    // Takes a handle (the owner of a manager opens it itself), closing the one held before.
    void Set(SC_HANDLE handle) {
        Close();
        handle_ = handle;
    }
    void Close() {
        if (handle_ != nullptr)
            CloseServiceHandle(handle_);
        handle_ = nullptr;
    }

private:
    SC_HANDLE handle_ = nullptr;
};

class WnServiceCtrlMgr : public WnServiceCtrlHandle {
public:
    ~WnServiceCtrlMgr() override = default;
};

class WnServiceCtrl : public WnServiceCtrlHandle {
public:
    ~WnServiceCtrl() override = default;

    // CreateServiceW with these arguments, after closing a held handle: 0 (the new handle is
    // kept) or the error.
    DWORD Create(SC_HANDLE manager, const WCHAR* name, const WCHAR* displayName, DWORD access,
                 DWORD serviceType, DWORD startType, DWORD errorControl, const WCHAR* commandLine,
                 const WCHAR* loadOrderGroup, DWORD* tagId, const WCHAR* dependencies,
                 const WCHAR* account, const WCHAR* password);
    // OpenServiceW after closing a held handle (also when the open fails).
    DWORD Open(SC_HANDLE manager, const WCHAR* name, DWORD access);
};

class WnServiceCallbackInterface {
public:
    virtual DWORD OnServiceControl(DWORD control, DWORD eventType, LPVOID eventData) = 0;

protected:
    ~WnServiceCallbackInterface() = default;
};

template <class T>
class WnServiceCallbackForwarderT : public WnServiceCallbackInterface {
public:
    using Member = DWORD (T::*)(DWORD, DWORD, LPVOID);

    void Bind(T* object, Member member) {
        object_ = object;
        member_ = member;
    }
    // The bound member's result; ERROR_CALL_NOT_IMPLEMENTED while unbound.
    DWORD OnServiceControl(DWORD control, DWORD eventType, LPVOID eventData) override {
        if (object_ == nullptr || member_ == nullptr)
            return ERROR_CALL_NOT_IMPLEMENTED;
        return (object_->*member_)(control, eventType, eventData);
    }

private:
    T* object_ = nullptr;
    Member member_ = nullptr;
};

class WnService {
public:
    virtual ~WnService() = default;
    // The handler given to RegisterServiceCtrlHandlerExW with a WnServiceCallbackInterface as
    // context: that interface's answer, unchanged.
    static DWORD HandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
};
