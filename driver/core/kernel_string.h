// Wide-string holders with bounded formatting and copying.
#pragma once

#include <cstdarg>

#include "platform/kernel/wdm.h"

// A pool buffer of wide characters and its size in bytes (0 when empty). Copies stored in it
// are always zero-terminated.
class KernelString {
public:
    KernelString() = default;
    virtual ~KernelString();
    KernelString(const KernelString&) = delete;
    KernelString& operator=(const KernelString&) = delete;

    // Frees the old buffer and allocates `characters` characters (zero-filled when asked)
    // from `pool` under "KnSB"; the new buffer, or null.
    PWSTR Allocate(POOL_TYPE pool, ULONG characters, bool zero);
    // A zero-terminated copy of a counted string in paged pool; false on failure.
    bool AssignCounted(PCUNICODE_STRING source);
    // An exact copy of a zero-terminated string (with its terminator); false on failure.
    bool Assign(PCWSTR source, POOL_TYPE pool = PagedPool);
    // Formats into the existing buffer: STATUS_INVALID_PARAMETER unless its size is at least
    // 2 bytes and below 4 GB; STATUS_BUFFER_OVERFLOW with the truncated (terminated) text when
    // the result did not fit.
    NTSTATUS Format(PCWSTR format, ...);
    void Free();

    PWSTR Buffer() const { return buffer_; }
    // Bytes of the buffer.
    ULONG Size() const { return size_; }
    bool Empty() const { return buffer_ == nullptr || buffer_[0] == 0; }
    // A counted view of the text (up to its terminator).
    UNICODE_STRING Counted() const;

private:
    PWSTR buffer_ = nullptr;
    ULONG size_ = 0;
};

// The same formatting on a plain buffer of `characters` characters (1 to 0x7FFFFFFF).
NTSTATUS FormatBounded(PWSTR buffer, SIZE_T characters, PCWSTR format, ...);
NTSTATUS FormatBoundedV(PWSTR buffer, SIZE_T characters, PCWSTR format, va_list args);

// Copies characters of `source` until its terminator or until characters - 1 were copied,
// always terminates `destination` (when characters is not 0); the number copied.
SIZE_T CopyBounded(PWSTR destination, PCWSTR source, SIZE_T characters);

// Characters of a zero-terminated string, at most `limit`.
SIZE_T StringLength(PCWSTR text, SIZE_T limit = NTSTRSAFE_MAX_CCH);
