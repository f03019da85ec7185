// Device-interface arrivals and removals for a program without a window: a hidden window of
// its own, on a thread of its own, receives the system's WM_DEVICECHANGE and reports the
// arrivals and remove-completes of device interfaces to a callback object.
#pragma once

#include <atomic>

#include "lib/wn/wn_device_notification_list.h"
#include "lib/wn/wn_thread.h"

class WnPnPNotificatorCallbackInterface {
public:
    // Runs in the notifier's thread: keep it short (signal another thread).
    virtual void OnDeviceChange(DWORD eventType, PDEV_BROADCAST_HDR header) = 0;

protected:
    ~WnPnPNotificatorCallbackInterface() = default;
};

template <class T>
class WnPnPNotificatorCallbackForwarderT : public WnPnPNotificatorCallbackInterface {
public:
    using Member = void (T::*)(DWORD, PDEV_BROADCAST_HDR);

    void Bind(T* object, Member member) {
        object_ = object;
        member_ = member;
    }
    // Calls the bound member; nothing while unbound.
    void OnDeviceChange(DWORD eventType, PDEV_BROADCAST_HDR header) override {
        if (object_ != nullptr && member_ != nullptr)
            (object_->*member_)(eventType, header);
    }

private:
    T* object_ = nullptr;
    Member member_ = nullptr;
};

class WnPnPNotificator : public WnThreadCallbackInterface {
public:
    // How long Start waits for the thread's window.
    static constexpr DWORD kReadyTimeoutMs = 10000;

    WnPnPNotificator() = default;
    // Stops the notifier (without time-out) first.
    virtual ~WnPnPNotificator();
    WnPnPNotificator(const WnPnPNotificator&) = delete;
    WnPnPNotificator& operator=(const WnPnPNotificator&) = delete;

    // 0; ERROR_INVALID_PARAMETER without a callback; ERROR_ALREADY_INITIALIZED when started;
    // ERROR_TIMEOUT when the thread had no window within kReadyTimeoutMs; or the error of the
    // event, the thread or the window.
    DWORD Start(WnPnPNotificatorCallbackInterface* callback, HINSTANCE module);
    // Closes the window and waits for the thread; unregisters the window's registrations in
    // every case. The wait's result (0 when not started).
    DWORD Stop(DWORD milliseconds = INFINITE);
    // The window's registration for a class; ERROR_INVALID_DATA before the start.
    DWORD RegisterInterface(const GUID& interfaceClass);
    HWND Window() const { return window_; }

    DWORD ThreadCallback() override;
    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    DWORD CreateHiddenWindow(const WCHAR* className, const WCHAR* windowName);
    static LRESULT StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // At most 79 characters and the terminator.
    static constexpr size_t kNameSize = 80;

    WnCriticalSection section_;
    bool started_ = false;
    HINSTANCE module_ = nullptr;
    // Written by the notifier's thread, read by the others.
    std::atomic<HWND> window_{nullptr};
    WnPnPNotificatorCallbackInterface* callback_ = nullptr;
    WnThread thread_;
    WnEvent ready_;
    DWORD createResult_ = 0;
    WnDeviceNotificationList registrations_;
    WCHAR className_[kNameSize] = {};
};
