// Counted strings and object attributes: how kernel routines receive names.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"

// A counted UTF-16 string: Length and MaximumLength are in bytes; Buffer need not be
// terminated.
struct UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;
using PCANSI_STRING = const ANSI_STRING*;

namespace platform::kernel {
// A counted string over a string literal (the literal's terminator is not counted).
template <std::size_t N>
UNICODE_STRING ConstantString(const WCHAR (&text)[N]) {
    return UNICODE_STRING{static_cast<USHORT>((N - 1) * sizeof(WCHAR)),
                          static_cast<USHORT>(N * sizeof(WCHAR)), const_cast<PWSTR>(text)};
}
} // namespace platform::kernel

#define RTL_CONSTANT_STRING(s) ::platform::kernel::ConstantString(s)

// Object attributes: the name of the object to open or create, relative to RootDirectory
// when that is set.
struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

#define OBJ_INHERIT 0x00000002L
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_OPENLINK 0x00000100L
#define OBJ_KERNEL_HANDLE 0x00000200L
#define OBJ_FORCE_ACCESS_CHECK 0x00000400L

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name,
                                       ULONG flags, HANDLE root, PVOID securityDescriptor) {
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->Attributes = flags;
    attributes->ObjectName = name;
    attributes->SecurityDescriptor = securityDescriptor;
    attributes->SecurityQualityOfService = nullptr;
}

namespace platform::kernel {
// The characters of a counted string, or false when it is malformed (odd length, length
// above the maximum, or a null buffer with a non-zero length). A null string is empty.
bool CountedView(PCUNICODE_STRING text, const WCHAR** chars, std::size_t* count);
} // namespace platform::kernel
