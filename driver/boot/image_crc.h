// The CRC-32 of an image file (reflected polynomial 0xEDB88320, initial value all ones, final
// complement), computed piece by piece with the driver's table.
#pragma once

#include "platform/kernel/wdm.h"

class ImageCrc {
public:
    explicit ImageCrc(const ULONG* table) : table_(table) {}
    void Add(const UCHAR* bytes, ULONG length) {
        for (ULONG i = 0; i < length; ++i)
            crc_ = table_[(crc_ ^ bytes[i]) & 0xFF] ^ (crc_ >> 8);
    }
    ULONG Value() const { return ~crc_; }

private:
    const ULONG* table_;
    ULONG crc_ = 0xFFFFFFFF;
};
