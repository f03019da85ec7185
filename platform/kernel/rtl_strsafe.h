// Bounded wide-string routines for kernel code. Every destination is always terminated; a
// result that does not fit is truncated (and terminated) and returns STATUS_BUFFER_OVERFLOW;
// a zero-sized destination, or one above NTSTRSAFE_MAX_CCH characters, returns
// STATUS_INVALID_PARAMETER and is left untouched.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"

#define NTSTRSAFE_MAX_CCH 2147483647

NTSTATUS RtlStringCchCopyW(PWSTR pszDest, std::size_t cchDest, PCWSTR pszSrc);
// STATUS_INVALID_PARAMETER as well when the destination holds no terminator within cchDest.
NTSTATUS RtlStringCchCatW(PWSTR pszDest, std::size_t cchDest, PCWSTR pszSrc);
// The length without the terminator; STATUS_INVALID_PARAMETER (and 0) when no terminator is
// found within cchMax characters, for a null string, or for cchMax above NTSTRSAFE_MAX_CCH.
NTSTATUS RtlStringCchLengthW(PCWSTR psz, std::size_t cchMax, std::size_t* pcchLength);

// Formatting as the wide runtime formats (see platform/base/wide_format.h).
NTSTATUS RtlStringCchPrintfW(PWSTR pszDest, std::size_t cchDest, PCWSTR pszFormat, ...);
NTSTATUS RtlStringCchVPrintfW(PWSTR pszDest, std::size_t cchDest, PCWSTR pszFormat,
                              va_list argList);
// The destination size in bytes; an odd last byte is not used.
NTSTATUS RtlStringCbPrintfW(PWSTR pszDest, std::size_t cbDest, PCWSTR pszFormat, ...);
NTSTATUS RtlStringCbVPrintfW(PWSTR pszDest, std::size_t cbDest, PCWSTR pszFormat, va_list argList);
