#include "driver/boot/intel_hex.h"

#include "driver/core/status.h"

namespace {

constexpr UCHAR kTypeData = 0x00;
constexpr UCHAR kTypeEnd = 0x01;
// ':' count(2) address(4) type(2), the data digits, checksum(2).
constexpr ULONG kRecordDigits = 11;
constexpr ULONG kDataAt = 9;

int Digit(UCHAR c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

int IntelHexReader::Byte(ULONG at) const {
    const int high = Digit(text_[at]);
    const int low = Digit(text_[at + 1]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

NTSTATUS IntelHexReader::Next(HexDataRecord* record) {
    if (final_ != STATUS_SUCCESS)
        return final_;
    const NTSTATUS status = Parse(record);
    if (status != STATUS_SUCCESS)
        final_ = status;
    return status;
}

NTSTATUS IntelHexReader::Parse(HexDataRecord* record) {
    ULONG start = position_;
    while (start < size_ && text_[start] != ':')
        ++start;
    if (start == size_)
        return STATUS_INSUFFICIENT_RESOURCES; // no end record
    // The count first, then the whole record it announces, must lie inside the text.
    if (size_ - start < 3)
        return STATUS_INVALID_PARAMETER;
    const int count = Byte(start + 1);
    if (count < 0)
        return STATUS_INVALID_PARAMETER;
    const ULONG length = kRecordDigits + 2 * static_cast<ULONG>(count);
    if (size_ - start < length)
        return STATUS_INVALID_PARAMETER;

    // Every byte after the colon, checksum included, sums to 0 modulo 256.
    UCHAR header[4];
    UCHAR sum = 0;
    for (ULONG i = 0; i < 4; ++i) {
        const int b = Byte(start + 1 + 2 * i);
        if (b < 0)
            return STATUS_INVALID_PARAMETER;
        header[i] = static_cast<UCHAR>(b);
        sum = static_cast<UCHAR>(sum + b);
    }
    for (ULONG i = 0; i <= static_cast<ULONG>(count); ++i) { // the data, then the checksum
        const int b = Byte(start + kDataAt + 2 * i);
        if (b < 0)
            return STATUS_INVALID_PARAMETER;
        if (i < static_cast<ULONG>(count))
            record->data[i] = static_cast<UCHAR>(b);
        sum = static_cast<UCHAR>(sum + b);
    }
    if (sum != 0)
        return STATUS_INVALID_PARAMETER;
    position_ = start + length;

    const ULONG address = static_cast<ULONG>(header[1]) << 8 | header[2];
    switch (header[3]) {
    case kTypeData:
        if (address + static_cast<ULONG>(count) > memoryEnd_)
            return AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH);
        record->address = static_cast<USHORT>(address);
        record->count = static_cast<ULONG>(count);
        return STATUS_SUCCESS;
    case kTypeEnd:
        return STATUS_NO_MORE_ENTRIES;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS CheckIntelHex(const UCHAR* text, ULONG size, ULONG memoryEnd) {
    IntelHexReader reader(text, size, memoryEnd);
    HexDataRecord record;
    NTSTATUS status;
    while ((status = reader.Next(&record)) == STATUS_SUCCESS) {
    }
    return status == STATUS_NO_MORE_ENTRIES ? STATUS_SUCCESS : status;
}
