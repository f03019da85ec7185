#include "peers/quintara/midi_ports.h"

#include <algorithm>

namespace peers::quintara {

std::size_t MidiOutPort::Accept(BusMicroframe now, std::span<const std::uint8_t> bytes,
                                std::size_t limit) {
    AdvanceTo(now);
    const std::size_t room = capacity_ - std::min(capacity_, fifo_.size());
    const std::size_t take = std::min({bytes.size(), limit, room});
    BusTick t = std::max(ToTicks(now), wireFree_);
    for (std::size_t i = 0; i < take; ++i) {
        t += kTicksPerMidiByte;
        fifo_.push_back({t, bytes[i]});
    }
    wireFree_ = t;
    return take;
}

void MidiOutPort::AdvanceTo(BusMicroframe now) {
    const BusTick t = ToTicks(now);
    while (!fifo_.empty() && fifo_.front().done <= t) {
        wire_.push_back(fifo_.front());
        fifo_.pop_front();
    }
}

std::size_t MidiOutPort::Level(BusMicroframe now) const {
    const BusTick t = ToTicks(now);
    return static_cast<std::size_t>(std::count_if(
        fifo_.begin(), fifo_.end(), [t](const MidiWireByte& b) { return b.done > t; }));
}

BusMicroframe MidiOutPort::TimeAtLevel(BusMicroframe now, std::size_t level) const {
    if (fifo_.size() <= level)
        return now;
    // Bytes leave in order: the FIFO holds `level` bytes once byte size - level - 1 is done.
    return std::max(now, CeilMicroframe(fifo_[fifo_.size() - level - 1].done));
}

void MidiInPort::Inject(BusMicroframe now, std::span<const std::uint8_t> bytes) {
    BusTick t = std::max(ToTicks(now), wireFree_);
    for (auto b : bytes) {
        t += kTicksPerMidiByte;
        wire_.push_back({t, b});
    }
    wireFree_ = t;
}

void MidiInPort::AdvanceTo(BusMicroframe now) {
    const BusTick t = ToTicks(now);
    while (!wire_.empty() && wire_.front().done <= t) {
        if (buffer_.size() < capacity_)
            buffer_.push_back(wire_.front());
        else
            ++discarded_;
        wire_.pop_front();
    }
}

std::optional<BusTick> MidiInPort::NextArrival() const {
    if (wire_.empty())
        return std::nullopt;
    return wire_.front().done;
}

std::size_t MidiInPort::Take(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), buffer_.size());
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = buffer_.front().value;
        buffer_.pop_front();
    }
    return n;
}

std::uint32_t MidiInPort::TakeDiscarded() {
    const std::uint32_t n = discarded_;
    discarded_ = 0;
    return n;
}

} // namespace peers::quintara
