#include "platform/gui/wtl/window_objects.h"

#include <mutex>
#include <unordered_map>

#include "platform/win32/libloaderapi.h"
#include "platform/win32/processthreadsapi.h"

namespace platform::gui::wtl {

namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::unordered_map<HWND, WindowObject*>& Objects() {
    static std::unordered_map<HWND, WindowObject*> objects;
    return objects;
}

thread_local WindowObject* creating = nullptr;

// Per program (the machine runs several in one host).
std::unordered_map<DWORD, HINSTANCE>& Resources() {
    static std::unordered_map<DWORD, HINSTANCE> resources;
    return resources;
}

} // namespace

void BeginCreate(WindowObject* object) {
    creating = object;
}

void EndCreate(WindowObject* object) {
    if (creating == object)
        creating = nullptr;
}

WindowObject* ObjectOf(HWND hwnd) {
    {
        std::lock_guard<std::mutex> guard(Lock());
        const auto it = Objects().find(hwnd);
        if (it != Objects().end())
            return it->second;
    }
    WindowObject* object = creating;
    if (object == nullptr)
        return nullptr;
    creating = nullptr;
    Bind(hwnd, object);
    return object;
}

void Bind(HWND hwnd, WindowObject* object) {
    std::lock_guard<std::mutex> guard(Lock());
    Objects()[hwnd] = object;
}

void Unbind(HWND hwnd) {
    std::lock_guard<std::mutex> guard(Lock());
    Objects().erase(hwnd);
}

LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowObject* object = ObjectOf(hwnd);
    return object != nullptr ? object->RouteWindowMessage(hwnd, message, wParam, lParam)
                             : DefWindowProcW(hwnd, message, wParam, lParam);
}

INT_PTR CALLBACK ObjectDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowObject* object = ObjectOf(hwnd);
    return object != nullptr ? object->RouteDialogMessage(hwnd, message, wParam, lParam) : FALSE;
}

HINSTANCE ResourceInstance() {
    {
        std::lock_guard<std::mutex> guard(Lock());
        const auto it = Resources().find(GetCurrentProcessId());
        if (it != Resources().end() && it->second != nullptr)
            return it->second;
    }
    return GetModuleHandleW(nullptr);
}

void SetResourceInstance(HINSTANCE instance) {
    std::lock_guard<std::mutex> guard(Lock());
    Resources()[GetCurrentProcessId()] = instance;
}

} // namespace platform::gui::wtl
