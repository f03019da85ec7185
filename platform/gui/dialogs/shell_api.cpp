// The notification-area icons and ShellExecuteW on the machine.
#include "platform/gui/dialogs/shellapi.h"

#include "platform/gui/dialogs/tray_window.h"
#include "platform/gui/paint/winuser_paint.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

#include "platform/base/wide_string.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/winerror.h"

namespace platform::gui::dialogs {

namespace {

// Keeps the notification-area icons and the recorded ShellExecuteW requests of the process in two
// lists under one mutex. Shell_NotifyIconW finds an icon by its window and id together, changes
// the list under the lock and does the window work after releasing it. ShellExecuteW starts a file
// that is a known program image and records other requests. The query functions return copies, and
// ClickTrayIcon posts an icon's callback message to its owner.
struct Shell {
    std::mutex mutex;
    std::vector<TrayIcon> icons;
    std::vector<ShellOpen> opens;
};

Shell& TheShell() {
    static Shell shell;
    return shell;
}

// The capacity is needed because a tip that fills its field may have no terminator.
std::u16string Bounded(const WCHAR* text, std::size_t capacity) {
    return std::u16string(text, base::WideLengthBounded(text, capacity));
}

} // namespace

std::vector<TrayIcon> TrayIcons() {
    std::lock_guard lock(TheShell().mutex);
    return TheShell().icons;
}

// Posts as the shell does, with the icon id in wParam and the mouse message in lParam. Returns
// false when no icon matches or its callback message is 0.
bool ClickTrayIcon(HWND window, UINT id, UINT mouseMessage) {
    UINT callback = 0;
    {
        std::lock_guard lock(TheShell().mutex);
        for (const auto& icon : TheShell().icons)
            if (icon.window == window && icon.id == id)
                callback = icon.callbackMessage;
    }
    return callback != 0 && PostMessageW(window, callback, id, mouseMessage);
}

std::optional<TrayIcon> TrayIconOfWindow(HWND tray) {
    std::lock_guard lock(TheShell().mutex);
    // An icon has a null tray until its window is made, so a null argument must not match.
    for (const auto& icon : TheShell().icons)
        if (icon.tray == tray && tray != nullptr)
            return icon;
    return std::nullopt;
}

std::vector<ShellOpen> ShellOpens() {
    std::lock_guard lock(TheShell().mutex);
    return TheShell().opens;
}

void ClearShellRecords() {
    std::lock_guard lock(TheShell().mutex);
    TheShell().opens.clear();
    TheShell().icons.clear();
}

} // namespace platform::gui::dialogs

using namespace platform::gui::dialogs;

namespace {

// The tray window of a new icon, made outside the shell's lock.
void ShowInTray(HWND owner, UINT id, int slot) {
    HWND tray = CreateTrayWindow(slot);
    if (tray == nullptr)
        return;
    // The list may have changed while the window was being made, so the icon is looked up again by
    // its pair, and only one still without a window takes this one.
    std::lock_guard lock(TheShell().mutex);
    for (auto& icon : TheShell().icons)
        if (icon.window == owner && icon.id == id && icon.tray == nullptr) {
            icon.tray = tray;
            return;
        }
    // The icon went meanwhile.
    PostMessageW(tray, WM_CLOSE, 0, 0);
}

// A tray window goes on its own thread.
void CloseTray(HWND tray) {
    if (tray == nullptr || !IsWindow(tray))
        return;
    DWORD process = 0;
    // DestroyWindow works only on the thread that created the window; for another thread WM_CLOSE
    // is posted, without waiting for it.
    if (GetWindowThreadProcessId(tray, &process) == GetCurrentThreadId())
        DestroyWindow(tray);
    else
        PostMessageW(tray, WM_CLOSE, 0, 0);
}

} // namespace

BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData) {
    // The first layout ends after the tip's 64 characters; anything shorter is no record.
    constexpr DWORD kFirstSize = offsetof(NOTIFYICONDATAW, szTip) + 64 * sizeof(WCHAR);
    if (lpData == nullptr || lpData->cbSize < kFirstSize ||
        lpData->cbSize > sizeof(NOTIFYICONDATAW) + 256)
        return FALSE;
    // A record that reaches dwState has the 128-character tip; a shorter one has the first
    // layout's 64.
    const std::size_t tipCapacity = lpData->cbSize >= offsetof(NOTIFYICONDATAW, dwState) ? 128 : 64;
    // Noted under the lock and acted on after it: window code that reached TrayIconOfWindow would
    // otherwise try to take the same mutex again.
    HWND trayToClose = nullptr, trayToPaint = nullptr;
    int newSlot = -1;
    {
        std::lock_guard lock(TheShell().mutex);
        auto& icons = TheShell().icons;
        auto it = std::find_if(icons.begin(), icons.end(), [&](const TrayIcon& icon) {
            return icon.window == lpData->hWnd && icon.id == lpData->uID;
        });
        switch (dwMessage) {
        case NIM_ADD:
        case NIM_MODIFY: {
            // Adding needs the pair to be absent and modifying needs it present; both other
            // combinations fail.
            if ((dwMessage == NIM_ADD) != (it == icons.end()))
                return FALSE;
            if (it == icons.end()) {
                // Inserting may move the vector's storage, so the iterator is taken afresh from
                // the result.
                it = icons.insert(icons.end(), TrayIcon{lpData->hWnd, lpData->uID});
                newSlot = static_cast<int>(icons.size()) - 1;
            }
            // Fields without their flag keep their earlier value.
            if (lpData->uFlags & NIF_MESSAGE)
                it->callbackMessage = lpData->uCallbackMessage;
            if (lpData->uFlags & NIF_ICON)
                it->icon = lpData->hIcon;
            if (lpData->uFlags & NIF_TIP)
                it->tip = Bounded(lpData->szTip, tipCapacity);
            trayToPaint = it->tray;
            break;
        }
        case NIM_DELETE:
            if (it == icons.end())
                return FALSE;
            // Copied out first, because erase invalidates the iterator.
            trayToClose = it->tray;
            icons.erase(it);
            break;
        case NIM_SETFOCUS:
        case NIM_SETVERSION:
            // Changes nothing; it only reports whether the icon exists.
            return it != icons.end();
        default:
            return FALSE;
        }
    }
    // Set only by a successful add; the first icon gets slot 0.
    if (newSlot >= 0)
        ShowInTray(lpData->hWnd, lpData->uID, newSlot);
    if (trayToPaint != nullptr)
        InvalidateRect(trayToPaint, nullptr, TRUE);
    CloseTray(trayToClose);
    return TRUE;
}

// By the API's convention a result above 32 means success, so 33 is returned both for a started
// program and for a recorded request. The window and directory arguments are ignored.
HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR,
                        INT nShowCmd) {
    auto result = [](ULONG_PTR code) { return reinterpret_cast<HINSTANCE>(code); };
    if (lpFile == nullptr || lpFile[0] == 0)
        return result(ERROR_FILE_NOT_FOUND);
    const std::u16string file = lpFile;
    const std::u16string parameters = lpParameters != nullptr ? lpParameters : u"";
    const std::u16string operation = lpOperation != nullptr ? lpOperation : u"open";
    auto* subsystem = platform::win32::Subsystem::TryCurrent();
    // Needs a current subsystem, the open operation in any letter case (also the default for null)
    // and an image that is a program; otherwise the request is recorded below.
    if (subsystem != nullptr && platform::base::EqualNoCase(operation, u"open") &&
        subsystem->Images().Find(file) != nullptr && subsystem->Images().Find(file)->IsProgram()) {
        // The program's name in quotes, as the shell starts it, so that spaces in the
        // parameters cannot change which program runs.
        std::u16string line = u"\"" + file + u"\"";
        if (!parameters.empty())
            line += u" " + parameters;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Without this flag wShowWindow would be ignored.
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(nShowCmd);
        PROCESS_INFORMATION info{};
        // CreateProcessW may write to the command line, so it gets the string's own buffer and not
        // a constant.
        if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info))
            return result(GetLastError() == 0 ? ERROR_FILE_NOT_FOUND : GetLastError());
        // Closing the handles does not end the program; nothing here waits for it.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return result(33);
    }
    std::lock_guard lock(TheShell().mutex);
    TheShell().opens.push_back(ShellOpen{operation, file, parameters});
    return result(33);
}
