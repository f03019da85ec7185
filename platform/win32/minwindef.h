// The basic user-mode types and macros of the Win32 interface, as the system's code sees them
// on x64 Windows (LLP64): pointer aliases, module and key handles, FILETIME, MAX_PATH.
#pragma once

#include "platform/base/wintypes.h"

// Calling conventions and linkage markers carry no meaning here.
#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINBASEAPI
#define WINAPIV

#define MAX_PATH 260

// Wide literals: WCHAR is a UTF-16 code unit, so wide text is written u"...".
#define TEXT(quote) u##quote
#define _T(quote) u##quote

using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PWORD = WORD*;
using LPWORD = WORD*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using PBOOL = BOOL*;
using LPBOOL = BOOL*;
using LPSTR = CHAR*;
using LPCSTR = const CHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCH = CHAR*;
using LPWCH = WCHAR*;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using DWORD_PTR = ULONG_PTR;
using PDWORD_PTR = DWORD_PTR*;
using ULONG32 = std::uint32_t;
using LONG32 = std::int32_t;
using DWORDLONG = ULONGLONG;
using PULONGLONG = ULONGLONG*;
using PLONGLONG = LONGLONG*;
using ATOM = WORD;
using LSTATUS = LONG;
using HRESULT = LONG;
using LPHANDLE = HANDLE*;
// An exported routine as GetProcAddress returns it (cast to its real type to call it).
using FARPROC = INT_PTR (*)();

// Handles of modules (the base of a loaded image), registry keys and local memory.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using HLOCAL = HANDLE;
using HGLOBAL = HANDLE;

// A 64-bit time in 100 ns units since 1601-01-01 UTC, as two 32-bit halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;
static_assert(sizeof(FILETIME) == 8);

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

#define MAKEWORD(a, b)                                                                             \
    (static_cast<WORD>((static_cast<DWORD_PTR>(a) & 0xff) |                                        \
                       ((static_cast<DWORD_PTR>(b) & 0xff) << 8)))
#define MAKELONG(a, b)                                                                             \
    (static_cast<LONG>((static_cast<DWORD_PTR>(a) & 0xffff) |                                      \
                       ((static_cast<DWORD_PTR>(b) & 0xffff) << 16)))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))
