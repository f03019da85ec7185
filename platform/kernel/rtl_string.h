// Rtl routines on counted strings and GUIDs.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/unicode_string.h"

using REFGUID = const GUID&;

namespace platform::kernel {
// Buffers the Rtl routines (and IoRegisterDeviceInterface) allocate come from paged pool under
// this tag ("USTR"); RtlFreeUnicodeString frees them.
inline constexpr ULONG kStringTag = 'U' | ('S' << 8) | ('T' << 16) | (ULONG('R') << 24);
} // namespace platform::kernel

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
void RtlInitAnsiString(PANSI_STRING DestinationString, const CHAR* SourceString);
// Copies as much of the source as the destination's maximum length takes; terminates the
// copy when there is room for a terminator. A null source empties the destination.
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
// STATUS_BUFFER_TOO_SMALL (destination unchanged) when the result does not fit.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive);
// Frees a buffer that an Rtl routine allocated (RtlStringFromGUID; paged pool, tag "USTR")
// and empties the string.
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" exactly; STATUS_INVALID_PARAMETER otherwise.
NTSTATUS RtlGUIDFromString(PCUNICODE_STRING GuidString, GUID* Guid);
// Allocates the string form (free it with RtlFreeUnicodeString); STATUS_NO_MEMORY on failure.
NTSTATUS RtlStringFromGUID(REFGUID Guid, PUNICODE_STRING GuidString);
