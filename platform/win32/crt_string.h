// The C run time's string routines for the system's UTF-16 text (WCHAR is char16_t, so these
// are overloads beside the C library's wchar_t ones) and the bounded narrow copies, with the
// Windows run time's semantics. The _s routines behave as under a returning invalid-parameter
// handler: a bad argument sets errno and returns EINVAL or ERANGE (the destination emptied
// where one was given) instead of ending the program.
#pragma once

#include <cerrno>
#include <cstddef>

#include "platform/win32/minwindef.h"

using errno_t = int;

// Copy as much as fits, then terminate (for the count arguments of the _s routines).
#define _TRUNCATE (static_cast<std::size_t>(-1))
// What the _s routines return when _TRUNCATE cut the text.
#define STRUNCATE 80

template <typename T, std::size_t N>
constexpr std::size_t QxCountOf(T (&)[N]) {
    return N;
}
#define _countof(array) QxCountOf(array)

std::size_t wcslen(const WCHAR* str);
std::size_t wcsnlen(const WCHAR* str, std::size_t numberOfElements);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count);
// Case-insensitive (ASCII and Latin-1 folding, lower case as the run time compares).
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t count);
const WCHAR* wcschr(const WCHAR* str, WCHAR c);
WCHAR* wcschr(WCHAR* str, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* str, WCHAR c);
WCHAR* wcsrchr(WCHAR* str, WCHAR c);
const WCHAR* wcsstr(const WCHAR* str, const WCHAR* search);
WCHAR* wcsstr(WCHAR* str, const WCHAR* search);

errno_t wcscpy_s(WCHAR* dest, std::size_t size, const WCHAR* src);
// Copies at most `count` characters (or, with _TRUNCATE, as many as fit: STRUNCATE when cut).
errno_t wcsncpy_s(WCHAR* dest, std::size_t size, const WCHAR* src, std::size_t count);
errno_t wcscat_s(WCHAR* dest, std::size_t size, const WCHAR* src);
errno_t wcsncat_s(WCHAR* dest, std::size_t size, const WCHAR* src, std::size_t count);
errno_t _wcslwr_s(WCHAR* str, std::size_t size);
errno_t _wcsupr_s(WCHAR* str, std::size_t size);

errno_t strcpy_s(char* dest, std::size_t size, const char* src);
errno_t strncpy_s(char* dest, std::size_t size, const char* src, std::size_t count);
errno_t strcat_s(char* dest, std::size_t size, const char* src);
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, std::size_t count);

template <std::size_t N>
errno_t wcscpy_s(WCHAR (&dest)[N], const WCHAR* src) {
    return wcscpy_s(dest, N, src);
}
template <std::size_t N>
errno_t wcsncpy_s(WCHAR (&dest)[N], const WCHAR* src, std::size_t count) {
    return wcsncpy_s(dest, N, src, count);
}
template <std::size_t N>
errno_t wcscat_s(WCHAR (&dest)[N], const WCHAR* src) {
    return wcscat_s(dest, N, src);
}
template <std::size_t N>
errno_t strcpy_s(char (&dest)[N], const char* src) {
    return strcpy_s(dest, N, src);
}
template <std::size_t N>
errno_t strncpy_s(char (&dest)[N], const char* src, std::size_t count) {
    return strncpy_s(dest, N, src, count);
}
