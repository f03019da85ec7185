// The device side of the interrupt pipes of interface 0. The OUT pipe brings commands and
// MIDI output packets; the IN pipe carries one device message per transfer: command
// responses, MIDI input data, MIDI acknowledgements and resets, and status messages. Each
// message becomes due at a bus time (commands take a configurable processing delay plus
// their serial-bus time) and waits in the device until the host asks with an IN transfer.
// Fault switches make the device refuse, delay, drop or distort answers, send malformed
// messages, withhold or half-accept MIDI output and fail an IN or OUT transfer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "peers/quintara/command_engine.h"
#include "peers/quintara/device_message.h"
#include "peers/quintara/midi_ports.h"
#include "platform/usb/device_model.h"

namespace peers::quintara {

struct MessageEngineOptions {
    std::int64_t commandDelayMicroframes = 2; // from command arrival to its response
    std::int64_t midiAckDelayMicroframes = 1; // from MIDI output packet to its acknowledgement
    unsigned midiInPorts = 2;
    unsigned midiOutPorts = 2;
    std::size_t midiOutFifoBytes = 128;
    std::size_t midiOutResumeLevel = 0; // after a partial acceptance: reset at this FIFO level
    std::size_t midiInBufferBytes = 256;
};

enum class CommandFaultKind {
    Refuse,      // error response with `value` as the error number
    Late,        // the response comes `value` microframes later than it would
    NoAnswer,    // the command is executed, no response is ever sent
    WrongLength, // the response is `value` bytes longer (or shorter, down to [1, 0]), still framed
    WrongSequence, // the response carries the sequence + `value`
};

struct CommandFault {
    CommandFaultKind kind = CommandFaultKind::Refuse;
    int value = 0;
    std::uint8_t onlyCode = 0; // 0: any command; else only commands with this code
    unsigned count = 1;        // how many matching commands it affects
};

enum class MidiAckFault {
    Withhold,   // the bytes are taken, no acknowledgement is sent
    HalfAccept, // only half the bytes are taken (reset follows once the FIFO drains)
};

enum class HostileMessage {
    CountTooLarge,           // [15, 63, 62 bytes]: n above 62 and n + 2 above the transfer
    LongerThanCount,         // [15, 2, a, b] in a 6-byte transfer
    ShorterThanCount,        // [15, 4, a, b]: n + 2 above the transfer length
    TooShort,                // a 1-byte transfer
    StatusWrongCount,        // [15, 3, a, b, c]
    MidiInPortOutOfRange,    // [24, 3, ...]: MIDI input of port 8
    MidiAckPortOutOfRange,   // [136, 3, 0, seq, n]: acknowledgement of port 8
    MidiResetPortOutOfRange, // [168, 0]: reset of port 8
    UnknownCode,             // [2, 1, 0]
};

struct MessageEngineStats {
    std::uint32_t commands = 0;
    std::uint32_t malformedTransfers = 0; // framing broken or shorter than the message needs
    std::uint32_t unknownCodes = 0;
    std::uint32_t midiOutPackets = 0;
    std::uint32_t midiOutBadFormat = 0;    // byte 2 not 0
    std::uint32_t midiOutNoPort = 0;       // port the device does not have
    std::uint32_t midiOutWhileBlocked = 0; // sent after a partial acceptance, before the reset
    std::uint32_t messagesDelivered = 0;
    std::uint32_t inTransferErrors = 0;
    std::uint32_t outTransferErrors = 0;
};

struct DeliveredMessage {
    BusMicroframe time;
    DeviceMessage message;
};

class MessageEngine {
public:
    MessageEngine(const MessageEngineOptions& options, RegisterFile& registers, SpiBus& spi,
                  I2cBus& i2c, GpioBlock& gpio);

    // One interrupt OUT transfer. Returns true when it wrote a register.
    bool Receive(BusMicroframe now, std::span<const std::uint8_t> transfer);

    // One interrupt IN transfer: the earliest message due by `now`, if any.
    platform::usb::InAnswer Deliver(BusMicroframe now, std::span<std::uint8_t> buffer);

    // The earliest bus time at which a message will be ready (now when one is ready).
    std::optional<BusMicroframe> NextDue(BusMicroframe now);

    // Device-initiated messages.
    void QueueStatus(BusMicroframe now, std::uint8_t a, std::uint8_t b);
    void MidiInput(BusMicroframe now, unsigned port, std::span<const std::uint8_t> bytes);
    void QueueHostile(BusMicroframe now, HostileMessage kind);
    void QueueRaw(BusMicroframe now, std::span<const std::uint8_t> transfer);

    // Fault switches.
    void ArmCommandFault(const CommandFault& fault) {
        if (fault.count > 0)
            commandFaults_.push_back(fault);
    }
    void ArmMidiAckFault(unsigned port, MidiAckFault fault, unsigned count);
    void FailNextInTransfer() { failNextIn_ = true; }
    // The next OUT transfer fails on the bus (the device takes none of it); the host then
    // halts the endpoint until the pipe is reset.
    void FailNextOutTransfer() { failNextOut_ = true; }
    // Takes an armed OUT fault: true when this transfer fails.
    bool TakeOutTransferFault();
    void ClearFaults();

    MidiOutPort& MidiOut(unsigned port) { return midiOut_.at(port); }
    unsigned MidiOutPorts() const { return static_cast<unsigned>(midiOut_.size()); }
    unsigned MidiInPorts() const { return static_cast<unsigned>(midiIn_.size()); }
    const MessageEngineStats& Stats() const { return stats_; }
    const std::vector<DeliveredMessage>& Delivered() const { return delivered_; }
    const MessageEngineOptions& Options() const { return options_; }

    // Power-on state: nothing queued, no faults, MIDI FIFOs empty.
    void Reset();

private:
    struct Pending {
        BusMicroframe due;
        std::uint64_t order;
        DeviceMessage message;
    };
    struct AckFaultState {
        MidiAckFault fault = MidiAckFault::Withhold;
        unsigned remaining = 0;
    };

    void AdvanceTo(BusMicroframe now);
    void Queue(BusMicroframe due, const DeviceMessage& message);
    void ExecuteCommand(BusMicroframe now, std::span<const std::uint8_t> transfer, bool& wrote);
    void MidiOutPacket(BusMicroframe now, unsigned port, std::span<const std::uint8_t> transfer);
    std::optional<CommandFault> TakeCommandFault(std::uint8_t code);

    MessageEngineOptions options_;
    CommandEngine commands_;
    std::vector<Pending> queue_; // sorted by (due, order)
    std::uint64_t nextOrder_ = 0;
    BusMicroframe busyUntil_ = 0;
    std::vector<MidiOutPort> midiOut_;
    std::vector<MidiInPort> midiIn_;
    std::vector<std::optional<BusMicroframe>> midiResetDue_; // partial acceptance pending
    std::vector<AckFaultState> ackFaults_;
    std::vector<CommandFault> commandFaults_;
    bool failNextIn_ = false;
    bool failNextOut_ = false;
    MessageEngineStats stats_;
    std::vector<DeliveredMessage> delivered_;
};

} // namespace peers::quintara
