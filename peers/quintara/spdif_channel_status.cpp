#include "peers/quintara/spdif_channel_status.h"

namespace peers::quintara {

namespace {

struct FsEntry {
    std::uint32_t rate;
    std::uint8_t code; // bit i = status bit 24 + i
};

// Sampling frequencies of the consumer format.
constexpr FsEntry kFsTable[] = {
    {22050, 0b0100}, {24000, 0b0110}, {32000, 0b0011},  {44100, 0b0000},  {48000, 0b0010},
    {88200, 0b1000}, {96000, 0b1010}, {176400, 0b1100}, {192000, 0b1110}, {768000, 0b1001},
};
constexpr std::uint8_t kFsNotIndicated = 0b0001;

// Word-length codes of bits 33-35 (bit i = status bit 33 + i) for lengths base + 0 to 4,
// where base is 16, or 20 with the maximum-length bit 32 set.
constexpr std::uint8_t kWordLengthCodes[5] = {0b001, 0b110, 0b010, 0b100, 0b101};

void PutField(ChannelStatusBlock& b, unsigned first, unsigned bits, unsigned value) {
    for (unsigned i = 0; i < bits; ++i)
        SetStatusBit(b, first + i, ((value >> i) & 1) != 0);
}

unsigned GetField(const ChannelStatusBlock& b, unsigned first, unsigned bits) {
    unsigned v = 0;
    for (unsigned i = 0; i < bits; ++i)
        v |= (StatusBit(b, first + i) ? 1u : 0u) << i;
    return v;
}

} // namespace

bool StatusBit(const ChannelStatusBlock& block, unsigned bit) {
    return ((block[bit / 8] >> (bit % 8)) & 1) != 0;
}

void SetStatusBit(ChannelStatusBlock& block, unsigned bit, bool value) {
    const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
    block[bit / 8] =
        static_cast<std::uint8_t>(value ? block[bit / 8] | mask : block[bit / 8] & ~mask);
}

std::optional<std::uint8_t> FsCode(std::uint32_t sampleRate) {
    if (sampleRate == 0)
        return kFsNotIndicated;
    for (const auto& e : kFsTable)
        if (e.rate == sampleRate)
            return e.code;
    return std::nullopt;
}

std::uint32_t RateFromFsCode(std::uint8_t code) {
    for (const auto& e : kFsTable)
        if (e.code == (code & 0xF))
            return e.rate;
    return 0;
}

ChannelStatusBlock BuildConsumerStatus(const ConsumerStatus& s) {
    ChannelStatusBlock b{};
    SetStatusBit(b, 1, s.nonAudio);
    SetStatusBit(b, 2, s.copyPermitted);
    PutField(b, 3, 3, s.emphasis);
    PutField(b, 8, 8, s.category);
    PutField(b, 16, 4, s.source);
    PutField(b, 20, 4, s.channel);
    PutField(b, 24, 4, FsCode(s.sampleRate).value_or(kFsNotIndicated));
    PutField(b, 28, 2, s.clockAccuracy);
    if (s.wordLength >= 16 && s.wordLength <= 24) {
        const bool max24 = s.wordLength >= 20;
        SetStatusBit(b, 32, max24);
        PutField(b, 33, 3, kWordLengthCodes[s.wordLength - (max24 ? 20 : 16)]);
    }
    return b;
}

std::optional<ConsumerStatus> ParseConsumerStatus(const ChannelStatusBlock& b) {
    if (StatusBit(b, 0))
        return std::nullopt;
    ConsumerStatus s;
    s.nonAudio = StatusBit(b, 1);
    s.copyPermitted = StatusBit(b, 2);
    s.emphasis = static_cast<std::uint8_t>(GetField(b, 3, 3));
    s.category = static_cast<std::uint8_t>(GetField(b, 8, 8));
    s.source = static_cast<std::uint8_t>(GetField(b, 16, 4));
    s.channel = static_cast<std::uint8_t>(GetField(b, 20, 4));
    s.sampleRate = RateFromFsCode(static_cast<std::uint8_t>(GetField(b, 24, 4)));
    s.clockAccuracy = static_cast<std::uint8_t>(GetField(b, 28, 2));
    s.wordLength = 0;
    const bool max24 = StatusBit(b, 32);
    const auto code = static_cast<std::uint8_t>(GetField(b, 33, 3));
    for (unsigned i = 0; i < 5; ++i)
        if (kWordLengthCodes[i] == code)
            s.wordLength = static_cast<std::uint8_t>((max24 ? 20 : 16) + i);
    return s;
}

} // namespace peers::quintara
