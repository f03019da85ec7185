// The fixed file version of a file's version information.
#pragma once

#include "platform/win32/windows.h"

// The file version as one 64-bit value, its four 16-bit parts from the most significant;
// false when the file is missing or has no (or malformed) version information.
bool ReadFileVersion(const WCHAR* path, ULONGLONG* version);

// a.b.c.d as ReadFileVersion gives it.
constexpr ULONGLONG FileVersion(WORD a, WORD b, WORD c, WORD d) {
    return (ULONGLONG{a} << 48) | (ULONGLONG{b} << 32) | (ULONGLONG{c} << 16) | d;
}
