#include "platform/kernel/rtl_string.h"

#include <cstring>

#include "platform/base/guid_string.h"
#include "platform/base/wide_string.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {

bool CountedView(PCUNICODE_STRING text, const WCHAR** chars, std::size_t* count) {
    if (text == nullptr) {
        *chars = nullptr;
        *count = 0;
        return true;
    }
    if (text->Length % sizeof(WCHAR) != 0 || text->Length > text->MaximumLength ||
        (text->Buffer == nullptr && text->Length != 0))
        return false;
    *chars = text->Buffer;
    *count = text->Length / sizeof(WCHAR);
    return true;
}

namespace {

PWSTR AllocateStringBuffer(std::size_t chars) {
    return static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, chars * sizeof(WCHAR), kStringTag));
}

std::u16string_view View(PCUNICODE_STRING s) {
    const WCHAR* chars;
    std::size_t count;
    if (!CountedView(s, &chars, &count))
        VerifierStop("INVALID_UNICODE_STRING",
                     "a UNICODE_STRING with Length %u, MaximumLength %u and Buffer %p", s->Length,
                     s->MaximumLength, static_cast<void*>(s->Buffer));
    return {chars, count};
}

void TerminateIfRoom(PUNICODE_STRING s) {
    if (s->Length + sizeof(WCHAR) <= s->MaximumLength)
        s->Buffer[s->Length / sizeof(WCHAR)] = 0;
}

} // namespace

} // namespace platform::kernel

using platform::kernel::View;

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    if (SourceString == nullptr) {
        *DestinationString = {0, 0, nullptr};
        return;
    }
    std::size_t bytes = platform::base::WideLength(SourceString) * sizeof(WCHAR);
    if (bytes > 0xFFFC)
        bytes = 0xFFFC;
    DestinationString->Length = static_cast<USHORT>(bytes);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
}

void RtlInitAnsiString(PANSI_STRING DestinationString, const CHAR* SourceString) {
    if (SourceString == nullptr) {
        *DestinationString = {0, 0, nullptr};
        return;
    }
    std::size_t bytes = std::strlen(SourceString);
    if (bytes > 0xFFFE)
        bytes = 0xFFFE;
    DestinationString->Length = static_cast<USHORT>(bytes);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + 1);
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
}

void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    if (SourceString == nullptr) {
        DestinationString->Length = 0;
        return;
    }
    const std::u16string_view source = View(SourceString);
    std::size_t bytes = source.size() * sizeof(WCHAR);
    const std::size_t room = DestinationString->MaximumLength & ~std::size_t(1);
    if (bytes > room)
        bytes = room;
    std::memmove(DestinationString->Buffer, source.data(), bytes);
    DestinationString->Length = static_cast<USHORT>(bytes);
    platform::kernel::TerminateIfRoom(DestinationString);
}

namespace {
NTSTATUS Append(PUNICODE_STRING destination, std::u16string_view source) {
    const std::size_t bytes = source.size() * sizeof(WCHAR);
    if (destination->Length + bytes > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<BYTE*>(destination->Buffer) + destination->Length, source.data(),
                 bytes);
    destination->Length = static_cast<USHORT>(destination->Length + bytes);
    platform::kernel::TerminateIfRoom(destination);
    return STATUS_SUCCESS;
}
} // namespace

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    return Append(Destination, View(Source));
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    if (Source == nullptr)
        return STATUS_SUCCESS;
    return Append(Destination, {Source, platform::base::WideLength(Source)});
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive) {
    const auto a = View(String1);
    const auto b = View(String2);
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        WCHAR x = a[i], y = b[i];
        if (CaseInSensitive) {
            x = platform::base::ToUpperChar(x);
            y = platform::base::ToUpperChar(y);
        }
        if (x != y)
            return static_cast<LONG>(x) - static_cast<LONG>(y);
    }
    return static_cast<LONG>(a.size()) - static_cast<LONG>(b.size());
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive) {
    const auto a = View(String1);
    const auto b = View(String2);
    if (a.size() != b.size())
        return FALSE;
    return (CaseInSensitive ? platform::base::EqualNoCase(a, b) : a == b) ? TRUE : FALSE;
}

void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer != nullptr)
        ExFreePoolWithTag(UnicodeString->Buffer, platform::kernel::kStringTag);
    *UnicodeString = {0, 0, nullptr};
}

NTSTATUS RtlGUIDFromString(PCUNICODE_STRING GuidString, GUID* Guid) {
    const WCHAR* chars;
    std::size_t count;
    if (!platform::kernel::CountedView(GuidString, &chars, &count) || chars == nullptr)
        return STATUS_INVALID_PARAMETER;
    return platform::base::ParseGuid({chars, count}, Guid) ? STATUS_SUCCESS
                                                           : STATUS_INVALID_PARAMETER;
}

NTSTATUS RtlStringFromGUID(REFGUID Guid, PUNICODE_STRING GuidString) {
    constexpr std::size_t kChars = platform::base::kGuidStringLength + 1;
    PWSTR buffer = platform::kernel::AllocateStringBuffer(kChars);
    if (buffer == nullptr)
        return STATUS_NO_MEMORY;
    platform::base::FormatGuid(Guid, *reinterpret_cast<WCHAR(*)[kChars]>(buffer));
    GuidString->Buffer = buffer;
    GuidString->Length = static_cast<USHORT>((kChars - 1) * sizeof(WCHAR));
    GuidString->MaximumLength = static_cast<USHORT>(kChars * sizeof(WCHAR));
    return STATUS_SUCCESS;
}
