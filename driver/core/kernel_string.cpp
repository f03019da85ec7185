#include "driver/core/kernel_string.h"

#include "driver/core/pool.h"

KernelString::~KernelString() {
    Free();
}

void KernelString::Free() {
    if (buffer_ != nullptr)
        ExFreePoolWithTag(buffer_, kTagString);
    buffer_ = nullptr;
    size_ = 0;
}

PWSTR KernelString::Allocate(POOL_TYPE pool, ULONG characters, bool zero) {
    Free();
    const SIZE_T bytes = SIZE_T(characters) * sizeof(WCHAR);
    if (bytes == 0 || bytes > 0xFFFFFFFFu)
        return nullptr;
    buffer_ = static_cast<PWSTR>(ExAllocatePoolWithTag(pool, bytes, kTagString));
    if (buffer_ == nullptr)
        return nullptr;
    if (zero)
        RtlZeroMemory(buffer_, bytes);
    size_ = static_cast<ULONG>(bytes);
    return buffer_;
}

bool KernelString::AssignCounted(PCUNICODE_STRING source) {
    Free();
    const ULONG length = source != nullptr ? source->Length & ~1u : 0;
    if (length != 0 && source->Buffer == nullptr)
        return false;
    const ULONG bytes = length + sizeof(WCHAR);
    buffer_ = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kTagString));
    if (buffer_ == nullptr)
        return false;
    RtlZeroMemory(buffer_, bytes);
    if (length != 0)
        RtlCopyMemory(buffer_, source->Buffer, length);
    size_ = bytes;
    return true;
}

bool KernelString::Assign(PCWSTR source, POOL_TYPE pool) {
    const SIZE_T characters = (source != nullptr ? StringLength(source) : 0) + 1;
    if (Allocate(pool, static_cast<ULONG>(characters), false) == nullptr)
        return false;
    if (characters > 1)
        RtlCopyMemory(buffer_, source, (characters - 1) * sizeof(WCHAR));
    buffer_[characters - 1] = 0;
    return true;
}

NTSTATUS KernelString::Format(PCWSTR format, ...) {
    if (buffer_ == nullptr || size_ < sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER;
    va_list args;
    va_start(args, format);
    const NTSTATUS status = RtlStringCbVPrintfW(buffer_, size_, format, args);
    va_end(args);
    return status;
}

UNICODE_STRING KernelString::Counted() const {
    UNICODE_STRING counted{};
    if (buffer_ != nullptr) {
        const SIZE_T characters = StringLength(buffer_, size_ / sizeof(WCHAR));
        counted.Buffer = buffer_;
        counted.Length = static_cast<USHORT>(characters * sizeof(WCHAR));
        counted.MaximumLength = static_cast<USHORT>(size_ > 0xFFFF ? 0xFFFE : size_);
    }
    return counted;
}

NTSTATUS FormatBoundedV(PWSTR buffer, SIZE_T characters, PCWSTR format, va_list args) {
    if (buffer == nullptr || characters == 0 || characters > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    return RtlStringCchVPrintfW(buffer, characters, format, args);
}

NTSTATUS FormatBounded(PWSTR buffer, SIZE_T characters, PCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    const NTSTATUS status = FormatBoundedV(buffer, characters, format, args);
    va_end(args);
    return status;
}

SIZE_T CopyBounded(PWSTR destination, PCWSTR source, SIZE_T characters) {
    if (destination == nullptr || characters == 0)
        return 0;
    // Either side may be a field of a packed record at an odd address: characters are moved
    // as bytes.
    SIZE_T copied = 0;
    if (source != nullptr) {
        WCHAR c;
        while (copied + 1 < characters && (RtlCopyMemory(&c, source + copied, sizeof c), c != 0)) {
            RtlCopyMemory(destination + copied, &c, sizeof c);
            ++copied;
        }
    }
    const WCHAR end = 0;
    RtlCopyMemory(destination + copied, &end, sizeof end);
    return copied;
}

SIZE_T StringLength(PCWSTR text, SIZE_T limit) {
    SIZE_T length = 0;
    if (text != nullptr)
        while (length < limit && text[length] != 0)
            ++length;
    return length;
}
