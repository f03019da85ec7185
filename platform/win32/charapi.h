// Character and string routines of the Win32 interface: case mapping (ASCII and Latin-1, as
// the machine's one code page maps them) and the lstr* family. Comparisons are case-folded
// code-unit comparisons and return -1, 0 or 1.
#pragma once

#include "platform/win32/minwindef.h"

// Converts the string in place and returns it. A pointer whose upper bits are all zero is a
// single character in its low word: the converted character is returned the same way.
LPWSTR CharLowerW(LPWSTR lpsz);
LPWSTR CharUpperW(LPWSTR lpsz);
// Converts cchLength characters in place; returns how many.
DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);
DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);

// A null string has length 0 and sorts before every other.
int lstrlenW(LPCWSTR lpString);
int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
// Copies at most iMaxLength - 1 characters and always terminates (iMaxLength >= 1).
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
int lstrlenA(LPCSTR lpString);
