// Icons, cursors and images as the window manager offers them: creating and drawing icons,
// the system's stock icons and cursors, and LoadImage of bitmaps, icons and cursors from
// files (and from a program's resources once a resource source is installed).
#pragma once

#include <functional>
#include <vector>

#include "platform/gui/gdi/windef.h"

#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_HAND MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEW(32515)
#define IDI_ASTERISK MAKEINTRESOURCEW(32516)
#define IDI_WINLOGO MAKEINTRESOURCEW(32517)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK

#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_UPARROW MAKEINTRESOURCEW(32516)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEW(32650)

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2

#define LR_DEFAULTCOLOR 0x00000000
#define LR_MONOCHROME 0x00000001
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_CREATEDIBSECTION 0x00002000
#define LR_SHARED 0x00008000

#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
#define DI_COMPAT 0x0004
#define DI_DEFAULTSIZE 0x0008

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

// Copies the bitmaps: the caller keeps and deletes its own. A null colour bitmap makes a
// monochrome icon whose mask holds the AND mask above the XOR image.
HICON CreateIconIndirect(PICONINFO piconinfo);
// Fresh copies of the icon's bitmaps, which the caller deletes.
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo);
// FALSE for a handle that is no icon; the system's shared icons are kept.
BOOL DestroyIcon(HICON hIcon);
BOOL DestroyCursor(HCURSOR hCursor);
HICON CopyIcon(HICON hIcon);
// The AND mask with SRCAND, then the image with SRCINVERT (SRCCOPY when the mask is not
// drawn); a 32-bit image with alpha is blended by its alpha instead. Sizes 0 take the icon's
// own (the system's with DI_DEFAULTSIZE). A flicker-free brush draws through an off-screen
// bitmap filled with it.
BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth,
                UINT istepIfAniCur, HBRUSH hbrFlickerFreeDraw, UINT diFlags);
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);

// The system's icons and cursors (hInstance null), or a program's from its resources.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
// Bitmaps become 32-bit bitmaps (1-bit when the image is monochrome or LR_MONOCHROME is
// given), DIB sections with LR_CREATEDIBSECTION. With LR_LOADFROMFILE the name is a file
// path; a relative path is taken from the program image's folder. Null with the last error
// set when the image is missing (ERROR_FILE_NOT_FOUND) or malformed (ERROR_INVALID_DATA).
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
// One icon or cursor image (a DIB with its AND mask, or a PNG) as resources hold it.
HICON CreateIconFromResourceEx(BYTE* presbits, DWORD dwResSize, BOOL fIcon, DWORD dwVer,
                               int cxDesired, int cyDesired, UINT Flags);

namespace platform::gui::gdi {

// Where images of a program's resources come from: the bytes of a resource of a type
// (IMAGE_BITMAP: a packed DIB; IMAGE_ICON, IMAGE_CURSOR: an ICO or CUR file's bytes) and
// name, or false. Installed by the resource layer; none by default.
using ResourceImageSource =
    std::function<bool(HINSTANCE module, LPCWSTR name, UINT type, std::vector<BYTE>& bytes)>;
void SetResourceImageSource(ResourceImageSource source);

} // namespace platform::gui::gdi
