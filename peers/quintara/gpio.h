// The interface's six general-purpose lines. A line drives its latched value when its mode
// has the output bit (0x08) set; otherwise it reads the level applied from outside (a test
// sets it). Every mode change, write and read is logged.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "peers/quintara/bus_time.h"

namespace peers::quintara {

class GpioBlock {
public:
    static constexpr unsigned kLines = 6;
    static constexpr std::uint8_t kModeOutput = 0x08;

    enum class Op { Mode, Write, Read };
    struct Event {
        BusMicroframe time;
        Op op;
        std::uint8_t line;
        std::uint8_t value; // the mode, the value written or the value read
        bool operator==(const Event&) const = default;
    };

    static bool ValidLine(unsigned line) { return line < kLines; }

    void SetMode(BusMicroframe now, unsigned line, std::uint8_t mode);
    void Write(BusMicroframe now, unsigned line, std::uint8_t value);
    std::uint8_t Read(BusMicroframe now, unsigned line);

    // Level applied to an input line from outside.
    void SetExternalLevel(unsigned line, bool high) { external_.at(line) = high ? 1 : 0; }

    std::uint8_t Mode(unsigned line) const { return mode_.at(line); }
    std::uint8_t Latch(unsigned line) const { return latch_.at(line); }
    bool IsOutput(unsigned line) const { return (mode_.at(line) & kModeOutput) != 0; }
    // What the line carries now: the latch for an output, the external level for an input.
    std::uint8_t Level(unsigned line) const {
        return IsOutput(line) ? latch_.at(line) : external_.at(line);
    }

    const std::vector<Event>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    void Reset();

private:
    std::array<std::uint8_t, kLines> mode_{};
    std::array<std::uint8_t, kLines> latch_{};
    std::array<std::uint8_t, kLines> external_{};
    std::vector<Event> log_;
};

} // namespace peers::quintara
