// Rtl memory routines. Each checks that it does not touch paged pool at DISPATCH_LEVEL.
#pragma once

#include <cstring>

#include "platform/base/wintypes.h"
#include "platform/kernel/paged.h"

inline void RtlZeroMemory(void* Destination, SIZE_T Length) {
    platform::kernel::RequireResident(Destination, Length, "RtlZeroMemory");
    std::memset(Destination, 0, Length);
}
inline void RtlFillMemory(void* Destination, SIZE_T Length, UCHAR Fill) {
    platform::kernel::RequireResident(Destination, Length, "RtlFillMemory");
    std::memset(Destination, Fill, Length);
}
// The ranges must not overlap (use RtlMoveMemory when they may).
inline void RtlCopyMemory(void* Destination, const void* Source, SIZE_T Length) {
    platform::kernel::RequireResident(Source, Length, "RtlCopyMemory");
    platform::kernel::RequireResident(Destination, Length, "RtlCopyMemory");
    std::memcpy(Destination, Source, Length);
}
inline void RtlMoveMemory(void* Destination, const void* Source, SIZE_T Length) {
    platform::kernel::RequireResident(Source, Length, "RtlMoveMemory");
    platform::kernel::RequireResident(Destination, Length, "RtlMoveMemory");
    std::memmove(Destination, Source, Length);
}
// The number of leading bytes that are equal.
inline SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length) {
    platform::kernel::RequireResident(Source1, Length, "RtlCompareMemory");
    platform::kernel::RequireResident(Source2, Length, "RtlCompareMemory");
    const auto* a = static_cast<const UCHAR*>(Source1);
    const auto* b = static_cast<const UCHAR*>(Source2);
    SIZE_T n = 0;
    while (n < Length && a[n] == b[n])
        ++n;
    return n;
}
inline bool RtlEqualMemory(const void* Source1, const void* Source2, SIZE_T Length) {
    platform::kernel::RequireResident(Source1, Length, "RtlEqualMemory");
    platform::kernel::RequireResident(Source2, Length, "RtlEqualMemory");
    return std::memcmp(Source1, Source2, Length) == 0;
}
