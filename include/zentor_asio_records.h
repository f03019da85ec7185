// Records of the ASIO codes: the buffer-switch page the driver shares with the ASIO driver,
// the set-up and buffer records it hands over, and the driver-wide ASIO queries. All
// little-endian and packed as the driver defines them.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"
#include "zentor_rates.h"
#include "zentor_records.h"

#pragma pack(push, 1)

// Eight bytes of the ASIO driver's memory, shared while the buffer switch is set up.
struct ZENTOR_ASIO_SHARED_PAGE {
    // 1 at start, +1 at every buffer switch: the half to process next is (SwitchCounter & 1).
    ULONG SwitchCounter;
    // 1 at start, +1 by the ASIO driver for each switch it handled.
    ULONG AcknowledgedCounter;
};
static_assert(sizeof(ZENTOR_ASIO_SHARED_PAGE) == 8);

// The fewest frames a half buffer may hold at a rate: the driver signals at most one buffer
// switch a millisecond, so a half holds at least a whole millisecond of frames (rounded up).
constexpr ULONG ZentorAsioMinimumFrames(ULONG rate) {
    return (ZentorFrameRate(rate) + 999) / 1000;
}

// Input of ZENTOR_IOCTL_ASIO_SETUP_BUFFER_SWITCH.
struct ZENTOR_ASIO_BUFFER_SWITCH_SETUP {
    ULONGLONG PageAddress; // user address of the shared page
    ULONGLONG EventHandle;
    ULONG BufferFrames; // frames per half buffer, not 0
};
static_assert(sizeof(ZENTOR_ASIO_BUFFER_SWITCH_SETUP) == 20);
static_assert(offsetof(ZENTOR_ASIO_BUFFER_SWITCH_SETUP, BufferFrames) == 16);

// Input of ZENTOR_IOCTL_ASIO_ATTACH_BUFFER: a double buffer of 2 x HalfBytes bytes.
struct ZENTOR_ASIO_BUFFER_ATTACH {
    ULONGLONG ChannelId;
    ULONG HalfBytes;  // not 0, a multiple of 4
    ULONG SampleSize; // 4
    ULONGLONG BufferAddress;
};
static_assert(sizeof(ZENTOR_ASIO_BUFFER_ATTACH) == 24);
static_assert(offsetof(ZENTOR_ASIO_BUFFER_ATTACH, BufferAddress) == 16);

// Output of ZENTOR_IOCTL_ASIO_GET_RATE_INFO.
struct ZENTOR_ASIO_RATE_INFO {
    ZENTOR_SAMPLE_RATES Rates;
    ULONG BufferFrames; // the ASIO period at the current rate
};
static_assert(sizeof(ZENTOR_ASIO_RATE_INFO) == 52);

// Output of ZENTOR_IOCTL_ASIO_GET_LATENCIES, in frames at the current rate.
struct ZENTOR_ASIO_LATENCIES {
    ULONG InputFrames;
    ULONG OutputFrames;
};
static_assert(sizeof(ZENTOR_ASIO_LATENCIES) == 8);

#pragma pack(pop)
