#include "peers/quintara/iec61937.h"

#include <algorithm>

namespace peers::quintara {

std::uint16_t Iec61937Burst::Pc() const {
    return static_cast<std::uint16_t>((dataType & 0x1F) | (subDataType & 0x3) << 5 |
                                      (errorFlag ? 1 : 0) << 7 | (typeDependent & 0x1F) << 8 |
                                      (bitstreamNumber & 0x7) << 13);
}

std::uint16_t Iec61937Burst::Pd() const {
    const std::size_t n = lengthInBytes ? payload.size() : payload.size() * 8;
    return static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

std::vector<std::uint16_t> BurstWords(const Iec61937Burst& burst) {
    std::vector<std::uint16_t> w{kIec61937Pa, kIec61937Pb, burst.Pc(), burst.Pd()};
    const std::size_t bytes =
        std::min<std::size_t>(burst.payload.size(), burst.lengthInBytes ? 0xFFFF : 0xFFFF / 8);
    for (std::size_t i = 0; i < bytes; i += 2) {
        const std::uint8_t hi = burst.payload[i];
        const std::uint8_t lo = i + 1 < bytes ? burst.payload[i + 1] : 0;
        w.push_back(static_cast<std::uint16_t>(hi << 8 | lo));
    }
    if (w.size() % 2 != 0)
        w.push_back(0);
    if (w.size() < 2ull * burst.repetitionFrames)
        w.resize(2ull * burst.repetitionFrames, 0);
    return w;
}

void Iec61937Parser::Finish() {
    if (haveBurst_ && !bursts_.empty())
        bursts_.back().repetitionFrames =
            static_cast<std::uint32_t>((burstStart_ - lastStart_) / 2);
    current_.repetitionFrames = 0;
    bursts_.push_back(current_);
    lastStart_ = burstStart_;
    haveBurst_ = true;
    state_ = State::Sync;
}

void Iec61937Parser::Push(std::uint16_t word) {
    const std::uint64_t index = words_++;
    switch (state_) {
    case State::Sync:
        if (word == kIec61937Pa && index % 2 == 0) {
            burstStart_ = index;
            state_ = State::Pb;
        }
        return;
    case State::Pb:
        state_ = word == kIec61937Pb ? State::Pc : State::Sync;
        return;
    case State::Pc:
        current_ = {};
        current_.dataType = word & 0x1F;
        current_.subDataType = (word >> 5) & 0x3;
        current_.errorFlag = ((word >> 7) & 1) != 0;
        current_.typeDependent = (word >> 8) & 0x1F;
        current_.bitstreamNumber = static_cast<std::uint8_t>(word >> 13);
        current_.lengthInBytes = inBytes_ && inBytes_(current_.dataType);
        state_ = State::Pd;
        return;
    case State::Pd:
        payloadBytes_ = current_.lengthInBytes ? word : (word + 7u) / 8u;
        payloadWords_ = (payloadBytes_ + 1) / 2;
        current_.payload.reserve(payloadBytes_);
        if (payloadWords_ == 0)
            Finish();
        else
            state_ = State::Payload;
        return;
    case State::Payload:
        current_.payload.push_back(static_cast<std::uint8_t>(word >> 8));
        if (current_.payload.size() < payloadBytes_)
            current_.payload.push_back(static_cast<std::uint8_t>(word));
        if (--payloadWords_ == 0)
            Finish();
        return;
    }
}

} // namespace peers::quintara
