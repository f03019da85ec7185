#include "peers/quintara/message_engine.h"

#include <algorithm>

namespace peers::quintara {

using platform::usb::InAnswer;
using platform::usb::Response;

MessageEngine::MessageEngine(const MessageEngineOptions& options, RegisterFile& registers,
                             SpiBus& spi, I2cBus& i2c, GpioBlock& gpio)
    : options_(options), commands_(registers, spi, i2c, gpio) {
    options_.midiInPorts = std::min(options_.midiInPorts, kMaxMidiPorts);
    options_.midiOutPorts = std::min(options_.midiOutPorts, kMaxMidiPorts);
    Reset();
}

void MessageEngine::Reset() {
    queue_.clear();
    nextOrder_ = 0;
    busyUntil_ = 0;
    midiOut_.assign(options_.midiOutPorts, MidiOutPort(options_.midiOutFifoBytes));
    midiIn_.assign(options_.midiInPorts, MidiInPort(options_.midiInBufferBytes));
    midiResetDue_.assign(options_.midiOutPorts, std::nullopt);
    ClearFaults();
    stats_ = {};
    delivered_.clear();
}

void MessageEngine::ClearFaults() {
    ackFaults_.assign(options_.midiOutPorts, AckFaultState{});
    commandFaults_.clear();
    failNextIn_ = false;
    failNextOut_ = false;
}

bool MessageEngine::TakeOutTransferFault() {
    if (!failNextOut_)
        return false;
    failNextOut_ = false;
    ++stats_.outTransferErrors;
    return true;
}

void MessageEngine::Queue(BusMicroframe due, const DeviceMessage& message) {
    Pending p{due, nextOrder_++, message};
    const auto at =
        std::upper_bound(queue_.begin(), queue_.end(), p, [](const Pending& a, const Pending& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
    queue_.insert(at, p);
}

void MessageEngine::AdvanceTo(BusMicroframe now) {
    for (auto& port : midiOut_)
        port.AdvanceTo(now);
    std::uint32_t discarded = 0;
    for (auto& port : midiIn_) {
        port.AdvanceTo(now);
        discarded += port.TakeDiscarded();
    }
    if (discarded > 0)
        QueueStatus(now, static_cast<std::uint8_t>(std::min<std::uint32_t>(discarded, 255)), 0);
}

bool MessageEngine::Receive(BusMicroframe now, std::span<const std::uint8_t> transfer) {
    AdvanceTo(now);
    if (!IsWellFramed(transfer)) {
        ++stats_.malformedTransfers;
        return false;
    }
    const std::uint8_t code = transfer[0];
    bool wrote = false;
    if (code == kMsgCommand) {
        ExecuteCommand(now, transfer, wrote);
    } else if (code >= kMsgMidiOut && code < kMsgMidiOut + kMaxMidiPorts) {
        MidiOutPacket(now, code - kMsgMidiOut, transfer);
    } else {
        ++stats_.unknownCodes;
    }
    return wrote;
}

std::optional<CommandFault> MessageEngine::TakeCommandFault(std::uint8_t code) {
    for (auto it = commandFaults_.begin(); it != commandFaults_.end(); ++it) {
        if (it->onlyCode != 0 && it->onlyCode != code)
            continue;
        CommandFault fault = *it;
        if (--it->count == 0)
            commandFaults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

void MessageEngine::ExecuteCommand(BusMicroframe now, std::span<const std::uint8_t> transfer,
                                   bool& wrote) {
    if (transfer.size() < 4) { // no command code or sequence to answer
        ++stats_.malformedTransfers;
        return;
    }
    ++stats_.commands;
    const std::uint8_t code = transfer[2];
    const std::uint8_t seq = transfer[3];
    const auto fault = TakeCommandFault(code);

    // Commands are worked off one after another; a refused command is not executed.
    CommandOutcome outcome;
    if (fault && fault->kind == CommandFaultKind::Refuse) {
        outcome.response = MakeErrorResponse(seq, static_cast<DeviceError>(fault->value), code);
    } else {
        outcome = commands_.Execute(now, transfer);
    }
    wrote = outcome.registerWritten;
    const BusMicroframe start = std::max(now, busyUntil_);
    busyUntil_ = start + options_.commandDelayMicroframes + outcome.busMicroframes;
    BusMicroframe due = busyUntil_;

    DeviceMessage& r = outcome.response;
    if (fault) {
        switch (fault->kind) {
        case CommandFaultKind::NoAnswer:
            return;
        case CommandFaultKind::Late:
            due += std::max(0, fault->value); // held back; later commands are not delayed
            break;
        case CommandFaultKind::WrongSequence:
            r.bytes[3] = static_cast<std::uint8_t>(r.bytes[3] + fault->value);
            break;
        case CommandFaultKind::WrongLength: {
            const long n = std::clamp<long>(static_cast<long>(r.bytes[1]) + fault->value, 0,
                                            static_cast<long>(kMaxMessagePayload));
            for (std::size_t i = r.length; i < static_cast<std::size_t>(n) + 2; ++i)
                r.bytes[i] = 0;
            r.bytes[1] = static_cast<std::uint8_t>(n);
            r.length = static_cast<std::size_t>(n) + 2;
            break;
        }
        case CommandFaultKind::Refuse:
            break;
        }
    }
    Queue(due, r);
}

void MessageEngine::MidiOutPacket(BusMicroframe now, unsigned port,
                                  std::span<const std::uint8_t> transfer) {
    // [128 + port, n + 2, 0, sequence, n bytes]
    if (transfer.size() < 4) {
        ++stats_.malformedTransfers;
        return;
    }
    if (port >= midiOut_.size()) {
        ++stats_.midiOutNoPort;
        return;
    }
    ++stats_.midiOutPackets;
    if (transfer[2] != 0)
        ++stats_.midiOutBadFormat;
    auto& reset = midiResetDue_[port];
    if (reset && *reset > now)
        ++stats_.midiOutWhileBlocked;

    const auto bytes = transfer.subspan(4);
    std::size_t limit = bytes.size();
    bool acknowledge = true;
    auto& f = ackFaults_[port];
    if (f.remaining > 0) {
        --f.remaining;
        if (f.fault == MidiAckFault::Withhold)
            acknowledge = false;
        else
            limit = bytes.size() / 2;
    }
    auto& out = midiOut_[port];
    const std::size_t accepted = out.Accept(now, bytes, limit);
    const BusMicroframe ackDue = now + options_.midiAckDelayMicroframes;
    if (acknowledge) {
        Queue(ackDue, MakeMessage(static_cast<std::uint8_t>(kMsgMidiOut + port),
                                  {0, transfer[3], static_cast<std::uint8_t>(accepted)}));
    }
    if (accepted < bytes.size()) {
        // Ready for more once the FIFO has drained to the resume level.
        const BusMicroframe due =
            std::max(ackDue + 1, out.TimeAtLevel(now, options_.midiOutResumeLevel));
        reset = due;
        Queue(due, MakeMessage(static_cast<std::uint8_t>(kMsgMidiReset + port), {}));
    }
}

InAnswer MessageEngine::Deliver(BusMicroframe now, std::span<std::uint8_t> buffer) {
    AdvanceTo(now);
    // The earliest of: the queue's head when due, the MIDI input with the oldest byte.
    const bool queued = !queue_.empty() && queue_.front().due <= now;
    int midiPort = -1;
    for (unsigned p = 0; p < midiIn_.size(); ++p) {
        if (midiIn_[p].HasData() &&
            (midiPort < 0 || midiIn_[p].OldestArrival() < midiIn_[midiPort].OldestArrival()))
            midiPort = static_cast<int>(p);
    }
    const bool midiFirst =
        midiPort >= 0 &&
        (!queued || CeilMicroframe(midiIn_[midiPort].OldestArrival()) < queue_.front().due);
    if (!queued && !midiFirst)
        return {};

    if (failNextIn_) {
        failNextIn_ = false;
        ++stats_.inTransferErrors;
        return {true, Response::Error, 0};
    }

    DeviceMessage m;
    if (midiFirst) {
        std::array<std::uint8_t, kMaxMessagePayload> data{};
        const std::size_t want = std::min(buffer.size() < 2 ? 0 : buffer.size() - 2, data.size());
        if (want == 0) {
            ++stats_.inTransferErrors;
            return {true, Response::Error, 0};
        }
        const std::size_t n = midiIn_[midiPort].Take(std::span(data.data(), want));
        m = MakeMessage(static_cast<std::uint8_t>(kMsgMidiIn + midiPort),
                        std::span(data.data(), n));
    } else {
        if (buffer.size() < queue_.front().message.length) {
            ++stats_.inTransferErrors; // would babble; the message stays
            return {true, Response::Error, 0};
        }
        m = queue_.front().message;
        queue_.erase(queue_.begin());
    }
    std::copy_n(m.bytes.begin(), m.length, buffer.begin());
    ++stats_.messagesDelivered;
    delivered_.push_back({now, m});
    return {true, Response::Ack, m.length};
}

std::optional<BusMicroframe> MessageEngine::NextDue(BusMicroframe now) {
    AdvanceTo(now);
    std::optional<BusMicroframe> due;
    auto consider = [&due](BusMicroframe t) { due = due ? std::min(*due, t) : t; };
    if (!queue_.empty())
        consider(std::max(now, queue_.front().due));
    for (const auto& port : midiIn_) {
        if (port.HasData())
            consider(now);
        else if (auto next = port.NextArrival())
            consider(CeilMicroframe(*next));
    }
    return due;
}

void MessageEngine::QueueStatus(BusMicroframe now, std::uint8_t a, std::uint8_t b) {
    Queue(now, MakeMessage(kMsgStatus, {a, b}));
}

void MessageEngine::MidiInput(BusMicroframe now, unsigned port,
                              std::span<const std::uint8_t> bytes) {
    AdvanceTo(now);
    midiIn_.at(port).Inject(now, bytes);
}

void MessageEngine::QueueHostile(BusMicroframe now, HostileMessage kind) {
    std::array<std::uint8_t, kMaxMessageBytes> b{};
    std::size_t length = 0;
    auto set = [&](std::initializer_list<std::uint8_t> bytes, std::size_t transferLength) {
        std::copy(bytes.begin(), bytes.end(), b.begin());
        length = transferLength;
    };
    switch (kind) {
    case HostileMessage::CountTooLarge:
        set({kMsgStatus, 63}, kMaxMessageBytes);
        break;
    case HostileMessage::LongerThanCount:
        set({kMsgStatus, 2, 7, 9, 0xEE, 0xEE}, 6);
        break;
    case HostileMessage::ShorterThanCount:
        set({kMsgStatus, 4, 7, 9}, 4);
        break;
    case HostileMessage::TooShort:
        set({kMsgStatus}, 1);
        break;
    case HostileMessage::StatusWrongCount:
        set({kMsgStatus, 3, 7, 9, 11}, 5);
        break;
    case HostileMessage::MidiInPortOutOfRange:
        set({kMsgMidiIn + kMaxMidiPorts, 3, 0x90, 0x3C, 0x40}, 5);
        break;
    case HostileMessage::MidiAckPortOutOfRange:
        set({kMsgMidiOut + kMaxMidiPorts, 3, 0, 0, 60}, 5);
        break;
    case HostileMessage::MidiResetPortOutOfRange:
        set({kMsgMidiReset + kMaxMidiPorts, 0}, 2);
        break;
    case HostileMessage::UnknownCode:
        set({2, 1, 0}, 3);
        break;
    }
    QueueRaw(now, std::span(b.data(), length));
}

void MessageEngine::QueueRaw(BusMicroframe now, std::span<const std::uint8_t> transfer) {
    Queue(now, RawMessage(transfer));
}

void MessageEngine::ArmMidiAckFault(unsigned port, MidiAckFault fault, unsigned count) {
    ackFaults_.at(port) = {fault, count};
}

} // namespace peers::quintara
