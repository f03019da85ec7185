// A reader of the statistics snapshot that knows only the published layout: each section's
// count and slots at their offsets, fields read little-endian at offsets (never through the
// driver's own structures). The statistics tests share it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/control/tests/control_machine.h"

namespace control_test {

inline constexpr size_t kSnapshotBytes = 36620;

// Sections: where the count is, where the slots start, the record size and the slots.
struct Section {
    size_t count;
    size_t first;
    size_t bytes;
    ULONG slots;
};
inline constexpr Section kDevices{0x0008, 0x000C, 88, 4};
inline constexpr Section kInStreams{0x016C, 0x0170, 132, 4};
inline constexpr Section kOutStreams{0x0380, 0x0384, 96, 4};
inline constexpr Section kDeframers{0x0504, 0x0508, 108, 4};
inline constexpr Section kInputChannels{0x06B8, 0x06BC, 44, 64};
inline constexpr Section kOutputChannels{0x11BC, 0x11C0, 44, 64};
inline constexpr Section kInputPorts{0x1CC0, 0x1CC4, 32, 32};
inline constexpr Section kOutputPorts{0x20C4, 0x20C8, 32, 32};
inline constexpr Section kAsioInputs{0x24C8, 0x24CC, 108, 64};
inline constexpr Section kAsioOutputs{0x3FCC, 0x3FD0, 108, 64};
inline constexpr Section kSoundInputs{0x5AD0, 0x5AD4, 124, 48};
inline constexpr Section kSoundOutputs{0x7214, 0x7218, 124, 48};
inline constexpr Section kMidiInputs{0x8958, 0x895C, 28, 4};
inline constexpr Section kMidiOutputs{0x89CC, 0x89D0, 28, 4};
inline constexpr Section kMidiInClients{0x8A40, 0x8A44, 112, 8};
inline constexpr Section kMidiOutClients{0x8DC4, 0x8DC8, 16, 8};
inline constexpr Section kAsioHosts{0x8E48, 0x8E4C, 48, 4};

// A snapshot's bytes, read little-endian at offsets.
class Snapshot {
public:
    explicit Snapshot(std::vector<UCHAR> bytes) : bytes_(std::move(bytes)) {}
    ULONG U32(size_t at) const { return static_cast<ULONG>(Le(at, 4)); }
    LONG I32(size_t at) const { return static_cast<LONG>(U32(at)); }
    ULONGLONG U64(size_t at) const { return Le(at, 8); }
    std::u16string Text(size_t at, size_t chars) const {
        std::u16string text;
        for (size_t i = 0; i < chars && Le(at + 2 * i, 2) != 0; ++i)
            text.push_back(static_cast<char16_t>(Le(at + 2 * i, 2)));
        return text;
    }
    ULONG Count(const Section& s) const { return U32(s.count); }
    // The offset of a record, checked against its section's count.
    size_t Record(const Section& s, ULONG index) const {
        EXPECT_LT(index, Count(s));
        return s.first + index * s.bytes;
    }
    size_t Size() const { return bytes_.size(); }
    const std::vector<UCHAR>& Bytes() const { return bytes_; }
    // Whether every byte of the slots past the count is zero.
    bool FreeSlotsZero(const Section& s) const {
        for (size_t at = s.first + Count(s) * s.bytes; at < s.first + s.slots * s.bytes; ++at)
            if (bytes_[at] != 0)
                return false;
        return true;
    }

private:
    ULONGLONG Le(size_t at, size_t n) const {
        ULONGLONG value = 0;
        for (size_t i = 0; i < n && at + i < bytes_.size(); ++i)
            value |= ULONGLONG{bytes_[at + i]} << (8 * i);
        return value;
    }
    std::vector<UCHAR> bytes_;
};

inline Snapshot Take(HANDLE handle, bool clear) {
    std::vector<UCHAR> bytes(kSnapshotBytes);
    ULONG flag = clear ? 1 : 0;
    const IoResult result = Ioctl(handle, ZENTOR_IOCTL_GET_STATISTICS, &flag, sizeof flag,
                                  bytes.data(), static_cast<DWORD>(bytes.size()));
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.bytes, kSnapshotBytes);
    return Snapshot(std::move(bytes));
}

} // namespace control_test
