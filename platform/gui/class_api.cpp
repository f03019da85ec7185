// Registering window classes and reading their values.
#include "platform/base/wide_string.h"
#include "platform/gui/extra_bytes.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/user_process.h"

using platform::gui::WindowClass;
using platform::gui::WindowManager;

namespace {

// Extra bytes a class or window may ask for.
constexpr int kMaxExtraBytes = 0x10000;

// A null instance stands for the program's own module. Registering, unregistering and looking up
// all resolve it here, so a class registered with null is also found under the handle
// GetModuleHandleW(nullptr) returns.
HINSTANCE ModuleOrProgram(HINSTANCE instance) {
    return instance != nullptr ? instance : GetModuleHandleW(nullptr);
}

// Predicate for ClassTable::ForgetProcesses. Without a current subsystem the question can't be
// answered, so the process counts as running and its classes stay. An id that can't be found
// counts as ended.
bool ProcessEnded(ULONG processId) {
    auto* subsystem = platform::win32::Subsystem::TryCurrent();
    if (subsystem == nullptr)
        return false;
    const auto process = subsystem->FindProcessById(processId);
    return !process || process->Exited();
}

// The class of a window, or null (with the last error set).
std::shared_ptr<WindowClass> ClassOf(WindowManager& manager, HWND hwnd) {
    // Both callers hold the manager's lock across this call. The shared pointer they get back
    // keeps the class object alive even if it leaves the table.
    const auto* window = manager.FindLocked(hwnd);
    if (window == nullptr || !window->windowClass) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return window->windowClass;
}

} // namespace

// Checks the description, then purges and registers under one hold of the lock, so no other thread
// holding that lock can add the same name in between.
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
    // The size must match exactly, and both extra byte counts must lie in 0 to 0x10000 inclusive:
    // 65536 passes, 65537 is refused. The lower bound matters because the class table casts
    // cbClsExtra to size_t, where -1 would become a huge allocation.
    if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpfnWndProc == nullptr ||
        lpwcx->cbClsExtra < 0 || lpwcx->cbClsExtra > kMaxExtraBytes || lpwcx->cbWndExtra < 0 ||
        lpwcx->cbWndExtra > kMaxExtraBytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Work on a copy, because the caller's structure is const and its instance may have to be
    // replaced.
    WNDCLASSEXW description = *lpwcx;
    description.hInstance = ModuleOrProgram(description.hInstance);
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    // Purging at registration keeps the table from filling up with classes of ended processes. The
    // predicate looks processes up while the manager's lock is held.
    manager.Classes().ForgetProcesses(ProcessEnded);
    ATOM atom = 0;
    const DWORD error = manager.Classes().Register(description, GetCurrentProcessId(), &atom);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return atom;
}

// Widens the older structure and hands it on, so the checks on procedure and extra bytes are made
// in RegisterClassExW. Null has to be caught here because the fields are read first.
ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
    if (lpWndClass == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The initialisers are positional and must follow the member order of WNDCLASSEXW. The last
    // one is the small icon, which WNDCLASSW lacks.
    const WNDCLASSEXW description{
        sizeof(WNDCLASSEXW),      lpWndClass->style,         lpWndClass->lpfnWndProc,
        lpWndClass->cbClsExtra,   lpWndClass->cbWndExtra,    lpWndClass->hInstance,
        lpWndClass->hIcon,        lpWndClass->hCursor,       lpWndClass->hbrBackground,
        lpWndClass->lpszMenuName, lpWndClass->lpszClassName, nullptr};
    return RegisterClassExW(&description);
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
    const HINSTANCE instance = ModuleOrProgram(hInstance);
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const DWORD error = manager.Classes().Unregister(lpClassName, instance, GetCurrentProcessId());
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) {
    if (lpwcx == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HINSTANCE instance = ModuleOrProgram(hInstance);
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto found = manager.Classes().Find(lpszClass, instance, GetCurrentProcessId());
    if (!found) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Read under the lock from the entry found, which may be a local, a global or a system class.
    lpwcx->style = found->style;
    lpwcx->lpfnWndProc = found->proc;
    lpwcx->cbClsExtra = found->classExtra;
    lpwcx->cbWndExtra = found->windowExtra;
    lpwcx->hInstance = found->instance;
    lpwcx->hIcon = found->icon;
    lpwcx->hIconSm = found->smallIcon;
    lpwcx->hCursor = found->cursor;
    lpwcx->hbrBackground = found->background;
    // The menu comes back in the form it was registered in: an integer id or a string. The string
    // pointer refers to the class's own storage, so the caller must not free it and it lasts no
    // longer than the class.
    lpwcx->lpszMenuName = found->menuId != 0
                              ? MAKEINTRESOURCEW(found->menuId)
                              : (found->menuName.empty() ? nullptr : found->menuName.c_str());
    // The caller's own argument is handed back, so a lookup by atom yields the atom here and not
    // the text.
    lpwcx->lpszClassName = lpszClass;
    return found->atom;
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto found = ClassOf(manager, hWnd);
    if (!found || lpClassName == nullptr || nMaxCount <= 0)
        return 0;
    // nMaxCount includes the terminator. With room for 4, "Button" is cut to "But" and 3 is
    // returned; with room for 1, just the terminator is written and the result is 0.
    const size_t count = std::min<size_t>(found->name.size(), static_cast<size_t>(nMaxCount - 1));
    std::copy_n(found->name.begin(), count, lpClassName);
    lpClassName[count] = 0;
    return static_cast<int>(count);
}

namespace {

// Serves both getters. The named indexes are negative constants answered from the class's fields;
// other values are taken as offsets into the class's extra bytes. The size matters for those extra
// bytes alone.
ULONG_PTR ClassValue(HWND hWnd, int nIndex, size_t size) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto found = ClassOf(manager, hWnd);
    if (!found)
        return 0;
    switch (nIndex) {
    case GCW_ATOM:
        return found->atom;
    case GCL_STYLE:
        return found->style;
    case GCLP_WNDPROC:
        return reinterpret_cast<ULONG_PTR>(found->proc);
    case GCL_CBWNDEXTRA:
        return static_cast<ULONG_PTR>(found->windowExtra);
    case GCL_CBCLSEXTRA:
        return static_cast<ULONG_PTR>(found->classExtra);
    case GCLP_HMODULE:
        return reinterpret_cast<ULONG_PTR>(found->instance);
    case GCLP_HICON:
        return reinterpret_cast<ULONG_PTR>(found->icon);
    case GCLP_HICONSM:
        return reinterpret_cast<ULONG_PTR>(found->smallIcon);
    case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(found->cursor);
    case GCLP_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(found->background);
    default:
        break;
    }
    LONG_PTR value = 0;
    if (!platform::gui::ReadExtra(found->extra, nIndex, size, &value)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<ULONG_PTR>(value);
}

} // namespace

ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex) {
    return ClassValue(hWnd, nIndex, sizeof(LONG_PTR));
}

// Reads four extra bytes where the Ptr form reads a pointer's width, and cuts named values to
// their low 32 bits. On 64-bit builds, pointers and handles should therefore be read through
// GetClassLongPtrW.
DWORD GetClassLongW(HWND hWnd, int nIndex) {
    return static_cast<DWORD>(ClassValue(hWnd, nIndex, sizeof(LONG)));
}
