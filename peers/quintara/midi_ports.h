// The interface's MIDI ports as the device sees them: output FIFOs whose bytes leave on the
// wire at 31250 baud (10 bits per byte, 320 us), and inputs whose bytes arrive at the same
// speed into a receive buffer that the device forwards to the host. Time is bus time in
// ticks of 5 us (25 per microframe), so byte timing is exact integer arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "peers/quintara/bus_time.h"

namespace peers::quintara {

using BusTick = std::int64_t;
inline constexpr BusTick kTicksPerMicroframe = 25;
inline constexpr BusTick kTicksPerMidiByte = 64;

constexpr BusTick ToTicks(BusMicroframe m) {
    return m * kTicksPerMicroframe;
}
// The first microframe that starts at or after `tick`.
constexpr BusMicroframe CeilMicroframe(BusTick tick) {
    return tick >= 0 ? (tick + kTicksPerMicroframe - 1) / kTicksPerMicroframe
                     : -((-tick) / kTicksPerMicroframe);
}

struct MidiWireByte {
    BusTick done; // the byte's stop bit has left (output) or arrived (input)
    std::uint8_t value;
    bool operator==(const MidiWireByte&) const = default;
};

class MidiOutPort {
public:
    explicit MidiOutPort(std::size_t fifoBytes) : capacity_(fifoBytes) {}

    // Takes up to `limit` of the bytes into the FIFO as far as there is room; returns the count.
    std::size_t Accept(BusMicroframe now, std::span<const std::uint8_t> bytes, std::size_t limit);
    // Moves the bytes that have left by `now` to the wire log.
    void AdvanceTo(BusMicroframe now);
    // Bytes still in the FIFO at `now` (the byte on the wire included).
    std::size_t Level(BusMicroframe now) const;
    // The first microframe at which the FIFO holds at most `level` bytes.
    BusMicroframe TimeAtLevel(BusMicroframe now, std::size_t level) const;

    std::size_t Capacity() const { return capacity_; }
    const std::vector<MidiWireByte>& Wire() const { return wire_; }
    void ClearWire() { wire_.clear(); }

private:
    std::size_t capacity_;
    std::deque<MidiWireByte> fifo_;
    std::vector<MidiWireByte> wire_;
    BusTick wireFree_ = 0;
};

class MidiInPort {
public:
    explicit MidiInPort(std::size_t bufferBytes) : capacity_(bufferBytes) {}

    // Bytes start arriving on the wire at `now`, one every 320 us, after any still arriving.
    void Inject(BusMicroframe now, std::span<const std::uint8_t> bytes);
    // Moves the bytes that have arrived by `now` into the receive buffer; bytes that find it
    // full are discarded and counted.
    void AdvanceTo(BusMicroframe now);

    bool HasData() const { return !buffer_.empty(); }
    // Arrival of the oldest buffered byte.
    BusTick OldestArrival() const { return buffer_.front().done; }
    // When the next byte still on the wire arrives.
    std::optional<BusTick> NextArrival() const;
    std::size_t Take(std::span<std::uint8_t> out);
    std::uint32_t TakeDiscarded();

private:
    std::size_t capacity_;
    std::deque<MidiWireByte> wire_;   // still arriving
    std::deque<MidiWireByte> buffer_; // arrived, not yet sent to the host
    BusTick wireFree_ = 0;
    std::uint32_t discarded_ = 0;
};

} // namespace peers::quintara
