// Non-PCM data bursts carried in S/PDIF (IEC 61937): each burst starts with four 16-bit
// words Pa = 0xF872, Pb = 0x4E1F (sync), Pc (burst info: bits 0-4 data type, 5-6 sub-data
// type, 7 error flag, 8-12 data-type dependent, 13-15 bitstream number) and Pd (payload
// length, in bits unless the data type counts bytes), then the payload, then zero stuffing
// up to the repetition period. Words go one per subframe, left then right, in the top 16
// bits of the 24-bit audio word; payload bytes pair into words high byte first.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace peers::quintara {

inline constexpr std::uint16_t kIec61937Pa = 0xF872;
inline constexpr std::uint16_t kIec61937Pb = 0x4E1F;

struct Iec61937Burst {
    std::uint8_t dataType = 0;    // 5 bits
    std::uint8_t subDataType = 0; // 2 bits
    bool errorFlag = false;
    std::uint8_t typeDependent = 0;   // 5 bits
    std::uint8_t bitstreamNumber = 0; // 3 bits
    bool lengthInBytes = false;       // Pd counts bytes instead of bits
    std::vector<std::uint8_t> payload;
    std::uint32_t repetitionFrames = 0; // burst start to next burst start; 0: no stuffing

    std::uint16_t Pc() const;
    std::uint16_t Pd() const;
};

// The burst as 16-bit words, stuffed with zeros to 2 x repetitionFrames words.
std::vector<std::uint16_t> BurstWords(const Iec61937Burst& burst);

// Finds bursts in a stream of 16-bit words (two per frame, left first). A sync found at a
// right subframe is ignored.
class Iec61937Parser {
public:
    // Data types whose Pd counts bytes (none by default).
    void SetLengthInBytes(std::function<bool(std::uint8_t dataType)> rule) {
        inBytes_ = std::move(rule);
    }

    void Push(std::uint16_t word);
    const std::vector<Iec61937Burst>& Bursts() const { return bursts_; }

private:
    enum class State { Sync, Pb, Pc, Pd, Payload };
    void Finish();

    State state_ = State::Sync;
    std::uint64_t words_ = 0;      // words seen, to tell left from right
    std::uint64_t burstStart_ = 0; // word index of the current burst's Pa
    bool haveBurst_ = false;
    std::uint64_t lastStart_ = 0;
    std::size_t payloadWords_ = 0;
    std::size_t payloadBytes_ = 0;
    Iec61937Burst current_;
    std::vector<Iec61937Burst> bursts_;
    std::function<bool(std::uint8_t)> inBytes_;
};

} // namespace peers::quintara
