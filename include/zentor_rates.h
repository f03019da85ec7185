// The ten sample rates the system knows, in the order of every rate list, with their rate
// masks, the streaming interface's alternate setting, the largest frame count of one
// 125 us microframe, the default clock dividers and the number of I2S and S/PDIF port
// entries the hardware set-up holds for the rate.
#pragma once

#include "platform/base/wintypes.h"

#pragma pack(push, 1)
struct ZENTOR_RATE_ENTRY {
    ULONG Rate;             // Hz
    ULONG Mask;             // the rate's bit in rate masks
    UCHAR AlternateSetting; // of the streaming interface (interface 1)
    UCHAR MaxFramesPerMicroframe;
    UCHAR DefaultMclkClkinDiv; // MCLK_CLKIN_DIV when the device key gives none
    UCHAR DefaultBclkMclkDiv;  // BCLK_MCLK_DIV when the device key gives none
    ULONG I2sPortEntries;
    ULONG SpdifPortEntries;
};
#pragma pack(pop)
static_assert(sizeof(ZENTOR_RATE_ENTRY) == 20);

#define ZENTOR_RATE_COUNT 10u
#define ZENTOR_RATE_DSD64 2822400u
#define ZENTOR_RATE_DSD128 5644800u

inline constexpr ZENTOR_RATE_ENTRY kZentorRateTable[ZENTOR_RATE_COUNT] = {
    {44100, 0x8, 1, 6, 2, 4, 16, 1},
    {48000, 0x10, 1, 7, 2, 4, 16, 1},
    {88200, 0x20, 2, 12, 2, 2, 8, 1},
    {96000, 0x40, 2, 13, 2, 2, 8, 1},
    {176400, 0x80, 3, 23, 1, 2, 4, 0},
    {192000, 0x100, 3, 25, 1, 2, 4, 0},
    {352800, 0x200, 4, 46, 1, 1, 2, 0},
    {384000, 0x400, 4, 50, 1, 1, 2, 0},
    {ZENTOR_RATE_DSD64, 0x1000, 5, 6, 2, 4, 16, 0},
    {ZENTOR_RATE_DSD128, 0x2000, 6, 12, 2, 2, 8, 0},
};

// The table entry of a rate, or nullptr when the rate is not in the table.
constexpr const ZENTOR_RATE_ENTRY* ZentorFindRate(ULONG rate) {
    for (const auto& e : kZentorRateTable)
        if (e.Rate == rate)
            return &e;
    return nullptr;
}

constexpr bool ZentorIsDsdRate(ULONG rate) {
    return rate == ZENTOR_RATE_DSD64 || rate == ZENTOR_RATE_DSD128;
}

// Frames per second wherever a duration is converted into frames: the DSD rates count as
// 44100 and 88200 frames per second.
constexpr ULONG ZentorFrameRate(ULONG rate) {
    if (rate == ZENTOR_RATE_DSD64)
        return 44100;
    if (rate == ZENTOR_RATE_DSD128)
        return 88200;
    return rate;
}
