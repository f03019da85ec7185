#include "platform/kernel/rtl_strsafe.h"

#include "platform/base/wide_format.h"
#include "platform/base/wide_string.h"

namespace {

bool ValidDestination(std::size_t cch) {
    return cch != 0 && cch <= NTSTRSAFE_MAX_CCH;
}

// Copies source at dest[0..cch), always terminating.
NTSTATUS CopyBounded(PWSTR dest, std::size_t cch, PCWSTR source) {
    std::size_t i = 0;
    while (i + 1 < cch && source[i] != 0) {
        dest[i] = source[i];
        ++i;
    }
    dest[i] = 0;
    return source[i] == 0 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

} // namespace

NTSTATUS RtlStringCchCopyW(PWSTR pszDest, std::size_t cchDest, PCWSTR pszSrc) {
    if (!ValidDestination(cchDest))
        return STATUS_INVALID_PARAMETER;
    return CopyBounded(pszDest, cchDest, pszSrc);
}

NTSTATUS RtlStringCchCatW(PWSTR pszDest, std::size_t cchDest, PCWSTR pszSrc) {
    if (!ValidDestination(cchDest))
        return STATUS_INVALID_PARAMETER;
    const std::size_t used = platform::base::WideLengthBounded(pszDest, cchDest);
    if (used == cchDest)
        return STATUS_INVALID_PARAMETER;
    return CopyBounded(pszDest + used, cchDest - used, pszSrc);
}

NTSTATUS RtlStringCchLengthW(PCWSTR psz, std::size_t cchMax, std::size_t* pcchLength) {
    std::size_t length = 0;
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (psz != nullptr && cchMax <= NTSTRSAFE_MAX_CCH) {
        length = platform::base::WideLengthBounded(psz, cchMax);
        if (length < cchMax)
            status = STATUS_SUCCESS;
        else
            length = 0;
    }
    if (pcchLength != nullptr)
        *pcchLength = length;
    return status;
}

NTSTATUS RtlStringCchVPrintfW(PWSTR pszDest, std::size_t cchDest, PCWSTR pszFormat,
                              va_list argList) {
    if (!ValidDestination(cchDest))
        return STATUS_INVALID_PARAMETER;
    const auto r = platform::base::FormatWideV(pszDest, cchDest, pszFormat, argList);
    return r.truncated ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS RtlStringCchPrintfW(PWSTR pszDest, std::size_t cchDest, PCWSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    const NTSTATUS status = RtlStringCchVPrintfW(pszDest, cchDest, pszFormat, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCbVPrintfW(PWSTR pszDest, std::size_t cbDest, PCWSTR pszFormat, va_list argList) {
    return RtlStringCchVPrintfW(pszDest, cbDest / sizeof(WCHAR), pszFormat, argList);
}

NTSTATUS RtlStringCbPrintfW(PWSTR pszDest, std::size_t cbDest, PCWSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    const NTSTATUS status = RtlStringCbVPrintfW(pszDest, cbDest, pszFormat, args);
    va_end(args);
    return status;
}
