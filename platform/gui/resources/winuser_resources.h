// A program's resources as it reads them: finding and loading resources of its modules,
// strings of its string tables, bitmaps, and the language that lookups prefer.
#pragma once

#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/windef.h"

struct HRSRC__;
using HRSRC = HRSRC__*;

#define MAKEINTRESOURCE MAKEINTRESOURCEW

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_TOOLBAR MAKEINTRESOURCEW(241)

// Language ids: the primary language in the low 10 bits, the sub-language above it.
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3ff)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)
#define LANG_NEUTRAL 0x00
#define LANG_GERMAN 0x07
#define LANG_ENGLISH 0x09
#define LANG_SPANISH 0x0a
#define LANG_FRENCH 0x0c
#define LANG_ITALIAN 0x10
#define LANG_JAPANESE 0x11
#define LANG_DUTCH 0x13
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_ENGLISH_UK 0x02
#define SUBLANG_GERMAN 0x01
#define SUBLANG_FRENCH 0x01
using LANGID = WORD;

// The resource of a type and name in the module (null: the program's image) in the calling
// thread's preferred language (then the fallbacks of ResourceTable::FindPreferred). Null with
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND or ERROR_MOD_NOT_FOUND.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// Exactly this language (ERROR_RESOURCE_LANG_NOT_FOUND when the name exists in others).
HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
// The resource's bytes stay where the image holds them: LoadResource and LockResource give
// their address, FreeResource does nothing. Null / 0 for a handle that is not the module's.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL FreeResource(HGLOBAL hResData);

// String uID of the module's string tables, copied with at most cchBufferMax - 1 characters
// and terminated; the number copied, 0 when missing (the buffer then holds an empty string).
// With cchBufferMax 0 the buffer receives a read-only pointer to the text (not terminated)
// and the answer is its length.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
// A bitmap resource as a device-dependent (32-bit, or 1-bit when monochrome) bitmap.
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);

// The language FindResourceW, LoadStringW and the loaders prefer on this thread (US English
// until set). SetThreadUILanguage answers the language now in use.
LANGID SetThreadUILanguage(LANGID LangId);
LANGID GetThreadUILanguage();
