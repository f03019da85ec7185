// The shell's part the programs use: the notification-area icon and opening files, programs
// and addresses. The machine has no shell: icons are kept and each is shown as a small tray
// window that a test captures and clicks (or a test plays the icon's callback message
// directly), and what is opened is recorded, except a registered program, which is started.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/gui/gdi/windef.h"
#include "platform/gui/winuser.h"

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010

struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    UINT uVersion;
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;

// NIM_ADD fails for an icon (window, id) already there, NIM_MODIFY and NIM_DELETE for one
// that is not. Records shorter than the first layout, or longer than the whole, are refused.
BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);

// A registered program image (by file name or path) is started with the parameters as its
// command line; anything else (documents, addresses) is recorded as opened. Above 32 on
// success; ERROR_FILE_NOT_FOUND (2) for an empty file.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);

namespace platform::gui::dialogs {

struct TrayIcon {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::u16string tip;
    HWND tray = nullptr; // the tray window showing it (null when added outside a program)
};
std::vector<TrayIcon> TrayIcons();
// The icon a tray window shows.
std::optional<TrayIcon> TrayIconOfWindow(HWND tray);
// A person's mouse message on the icon (WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK...):
// posted to the icon's window as its callback message. False when there is no such icon or
// it has no callback message.
bool ClickTrayIcon(HWND window, UINT id, UINT mouseMessage);

struct ShellOpen {
    std::u16string operation, file, parameters;
};
std::vector<ShellOpen> ShellOpens();
void ClearShellRecords();

} // namespace platform::gui::dialogs
