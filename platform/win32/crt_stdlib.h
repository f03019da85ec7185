// The C run time's path splitting and joining and its wide number parsing.
#pragma once

#include <cstddef>

#include "platform/win32/crt_string.h"

#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

// Splits a path into drive ("C:"), directory (with its trailing separator), file name and
// extension (with its dot). Each part may be skipped with a null buffer and a size of 0. A null
// path, or a null buffer with a size or a buffer with size 0, is EINVAL; a part that does not
// fit is ERANGE. On any failure every given buffer is emptied.
errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, std::size_t driveNumberOfElements,
                      WCHAR* dir, std::size_t dirNumberOfElements, WCHAR* fname,
                      std::size_t nameNumberOfElements, WCHAR* ext,
                      std::size_t extNumberOfElements);
// Joins the parts: a drive letter gets its colon, a directory without a trailing separator
// gets a '\', an extension without a dot gets one. ERANGE (buffer emptied) when it does not fit.
errno_t _wmakepath_s(WCHAR* path, std::size_t sizeInWords, const WCHAR* drive, const WCHAR* dir,
                     const WCHAR* fname, const WCHAR* ext);

// Decimal and based parsing as the run time does it: leading white space, an optional sign,
// digits up to the first that does not belong; 0 when there are none; out-of-range values
// saturate with errno ERANGE. LONG is 32 bits. (The standard wcstol family keeps its wchar_t
// meaning: the C++ library takes those routines' addresses.)
int _wtoi(const WCHAR* str);
LONG _wtol(const WCHAR* str);
LONGLONG _wcstoi64(const WCHAR* str, WCHAR** endptr, int base);
ULONGLONG _wcstoui64(const WCHAR* str, WCHAR** endptr, int base);

template <std::size_t D, std::size_t R, std::size_t N, std::size_t E>
errno_t _wsplitpath_s(const WCHAR* path, WCHAR (&drive)[D], WCHAR (&dir)[R], WCHAR (&fname)[N],
                      WCHAR (&ext)[E]) {
    return _wsplitpath_s(path, drive, D, dir, R, fname, N, ext, E);
}
