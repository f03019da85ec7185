// Intel HEX text as the boot loader and application images come: records of ':', a byte
// count, a 16-bit big-endian address, a type and the data, each followed by its checksum.
// Only data records (type 0) and the end record (type 1) belong in an image.
//
// Image files are outside input: every record is checked whole before it is handed out, so a
// caller that runs a reader over the whole text first (CheckIntelHex) sends nothing of a file
// that would fail halfway.
#pragma once

#include "platform/kernel/wdm.h"

struct HexDataRecord {
    USHORT address;
    ULONG count; // 0 to 255
    UCHAR data[255];
};

class IntelHexReader {
public:
    // Data records must lie below `memoryEnd` (at most 0x10000).
    IntelHexReader(const UCHAR* text, ULONG size, ULONG memoryEnd)
        : text_(text), size_(size), memoryEnd_(memoryEnd) {}

    // The next data record (STATUS_SUCCESS), or STATUS_NO_MORE_ENTRIES at the end record.
    // Failures: STATUS_INSUFFICIENT_RESOURCES when the text ends before an end record;
    // STATUS_INVALID_PARAMETER for a record that the text does not hold whole, a character
    // that is no hex digit, a wrong checksum or another record type;
    // ZENTOR_STATUS_INVALID_LENGTH for data that does not fit below the memory's end. Once
    // it has ended or failed, every call returns the same.
    NTSTATUS Next(HexDataRecord* record);

private:
    NTSTATUS Parse(HexDataRecord* record);
    // The byte of two hex digits at `at` (inside the text), or -1.
    int Byte(ULONG at) const;

    const UCHAR* text_;
    ULONG size_;
    ULONG memoryEnd_;
    ULONG position_ = 0;
    NTSTATUS final_ = STATUS_SUCCESS; // set once it ended or failed
};

// Reads the whole text: STATUS_SUCCESS when every record up to an end record is sound.
NTSTATUS CheckIntelHex(const UCHAR* text, ULONG size, ULONG memoryEnd);
