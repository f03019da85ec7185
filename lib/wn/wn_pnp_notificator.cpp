#include "lib/wn/wn_pnp_notificator.h"

#include "lib/wn/wn_string.h"

WnPnPNotificator::~WnPnPNotificator() {
    Stop(INFINITE);
}

DWORD WnPnPNotificator::Start(WnPnPNotificatorCallbackInterface* callback, HINSTANCE module) {
    if (callback == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (module == nullptr)
        module = GetModuleHandleW(nullptr);
    WnCriticalSectionLock lock(section_);
    if (started_)
        return ERROR_ALREADY_INITIALIZED;
    module_ = module;
    callback_ = callback;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready == nullptr)
        return GetLastError();
    ready_.Set(ready);
    createResult_ = ERROR_SUCCESS;
    if (const DWORD result = thread_.Start(this))
        return result;
    if (WaitForSingleObject(ready_.Get(), kReadyTimeoutMs) != WAIT_OBJECT_0)
        return ERROR_TIMEOUT;
    if (createResult_ != ERROR_SUCCESS) {
        thread_.Wait(INFINITE);
        return createResult_;
    }
    started_ = true;
    return ERROR_SUCCESS;
}

DWORD WnPnPNotificator::Stop(DWORD milliseconds) {
    WnCriticalSectionLock lock(section_);
    DWORD result = ERROR_SUCCESS;
    if (started_) {
        if (HWND window = window_)
            PostMessageW(window, WM_CLOSE, 0, 0);
        result = thread_.Wait(milliseconds);
        if (result == ERROR_SUCCESS) {
            started_ = false;
            module_ = nullptr;
            callback_ = nullptr;
        }
    } else if (!thread_.IsNull()) {
        // A start that timed out left its thread running: once it has its window, close it,
        // so that the thread never outlives the object.
        result = WaitForSingleObject(ready_.Get(), milliseconds);
        if (result == WAIT_OBJECT_0) {
            if (HWND window = window_)
                PostMessageW(window, WM_CLOSE, 0, 0);
            result = thread_.Wait(milliseconds);
        }
    }
    registrations_.RemoveAll();
    return result;
}

DWORD WnPnPNotificator::RegisterInterface(const GUID& interfaceClass) {
    WnCriticalSectionLock lock(section_);
    HWND window = window_;
    if (!started_ || window == nullptr)
        return ERROR_INVALID_DATA;
    return registrations_.AddForWindow(window, interfaceClass);
}

DWORD WnPnPNotificator::ThreadCallback() {
    WCHAR windowName[kNameSize];
    const DWORD process = GetCurrentProcessId();
    const DWORD thread = GetCurrentThreadId();
    WnFormatString(className_, kNameSize, u"PnPNotificatorWndCls_%u_%u", process, thread);
    WnFormatString(windowName, kNameSize, u"PnPNotificator_HiddenWindow_%u_%u", process, thread);
    createResult_ = CreateHiddenWindow(className_, windowName);
    const DWORD result = createResult_;
    SetEvent(ready_.Get());
    if (result != ERROR_SUCCESS)
        return result;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    window_ = nullptr;
    UnregisterClassW(className_, module_);
    return ERROR_SUCCESS;
}

DWORD WnPnPNotificator::CreateHiddenWindow(const WCHAR* className, const WCHAR* windowName) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &WnPnPNotificator::StaticWindowProc;
    windowClass.hInstance = module_;
    windowClass.lpszClassName = className;
    if (RegisterClassExW(&windowClass) == 0)
        return GetLastError();
    HWND window =
        CreateWindowExW(0, className, windowName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module_, nullptr);
    if (window == nullptr) {
        const DWORD error = GetLastError();
        UnregisterClassW(className, module_);
        return error;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = window;
    return ERROR_SUCCESS;
}

LRESULT WnPnPNotificator::StaticWindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    auto* self = reinterpret_cast<WnPnPNotificator*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->WindowProc(window, message, wParam, lParam);
}

LRESULT WnPnPNotificator::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_DEVICECHANGE: {
        const auto* header = reinterpret_cast<PDEV_BROADCAST_HDR>(lParam);
        if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
            header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
            callback_ != nullptr)
            callback_->OnDeviceChange(static_cast<DWORD>(wParam),
                                      reinterpret_cast<PDEV_BROADCAST_HDR>(lParam));
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
