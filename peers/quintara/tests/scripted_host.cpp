#include "scripted_host.h"

#include "peers/quintara/audio_engine.h"

namespace peers::quintara::test {

std::uint32_t InPacket::Quadlet(std::size_t i) const {
    const std::uint8_t* p = bytes.data() + 4 * i;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t InPacket::Blocks(std::uint32_t blockQuadlets) const {
    if (bytes.size() < 4 || blockQuadlets == 0)
        return 0;
    return static_cast<std::uint32_t>((bytes.size() / 4 - 1) / blockQuadlets);
}

ScriptedHost::ScriptedHost(const DataPlaneOptions& options, std::uint32_t startFrame)
    : plane_(options), now_(static_cast<BusMicroframe>(startFrame) * 8) {
    plane_.Attached(*this);
}

ScriptedHost::~ScriptedHost() {
    plane_.Detached();
}

void ScriptedHost::InterruptInReady(std::uint8_t) {
    ++readyCalls_;
}

std::uint8_t ScriptedHost::SendCommand(std::uint8_t code,
                                       std::initializer_list<std::uint8_t> args) {
    return SendCommand(code, std::span<const std::uint8_t>(args.begin(), args.size()));
}

std::uint8_t ScriptedHost::SendCommand(std::uint8_t code, std::span<const std::uint8_t> args) {
    std::vector<std::uint8_t> m{kMsgCommand, static_cast<std::uint8_t>(args.size() + 2), code,
                                sequence_};
    m.insert(m.end(), args.begin(), args.end());
    plane_.MessageOut(m);
    return sequence_++;
}

void ScriptedHost::SendRaw(std::initializer_list<std::uint8_t> transfer) {
    const std::vector<std::uint8_t> bytes(transfer);
    plane_.MessageOut(bytes);
}

platform::usb::InAnswer ScriptedHost::PollRaw(std::vector<std::uint8_t>& bytes,
                                              std::size_t bufferSize) {
    bytes.assign(bufferSize, 0);
    const auto answer = plane_.MessageIn(bytes);
    bytes.resize(answer.ready && answer.response == platform::usb::Response::Ack ? answer.length
                                                                                 : 0);
    return answer;
}

std::optional<ReceivedMessage> ScriptedHost::Poll() {
    std::vector<std::uint8_t> bytes;
    const auto answer = PollRaw(bytes);
    if (!answer.ready || answer.response != platform::usb::Response::Ack)
        return std::nullopt;
    return ReceivedMessage{now_, RawMessage(bytes)};
}

std::optional<ReceivedMessage> ScriptedHost::Wait(BusMicroframe limit) {
    for (BusMicroframe i = 0; i <= limit; ++i) {
        if (auto m = Poll())
            return m;
        if (i < limit)
            Advance(1);
    }
    return std::nullopt;
}

std::vector<ReceivedMessage> ScriptedHost::Collect(BusMicroframe span) {
    std::vector<ReceivedMessage> all;
    for (BusMicroframe i = 0; i < span; ++i) {
        while (auto m = Poll())
            all.push_back(*m);
        Advance(1);
    }
    return all;
}

std::optional<ReceivedMessage> ScriptedHost::WriteRegister(std::uint8_t reg, std::uint16_t value) {
    SendCommand(kCmdRegister,
                {reg, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    return Wait();
}

std::optional<std::uint16_t> ScriptedHost::ReadRegister(std::uint8_t reg) {
    SendCommand(kCmdRegister, {static_cast<std::uint8_t>(reg | 0x80), 0, 0});
    const auto r = Wait();
    if (!r || r->message.length != 7)
        return std::nullopt;
    return static_cast<std::uint16_t>(r->message.bytes[5] << 8 | r->message.bytes[6]);
}

void ScriptedHost::Setup(const StreamSetup& s) {
    {
        auto parts = plane_.Lock();
        RegisterFile& r = parts->registers;
        r.Write(reg::kClocks, s.family48k ? reg::kClocks48kFamily : 0);
        r.Write(reg::kPortEnables, static_cast<std::uint16_t>(s.outputs << 8 | s.inputs));
        r.Write(reg::kDsdPorts, s.dsd);
        r.Write(reg::kSpdifEnables,
                static_cast<std::uint16_t>((s.spdifIn ? reg::kSpdifInput0 : 0) |
                                           (s.spdifOut ? reg::kSpdifOutput0 : 0)));
        r.Write(reg::kControl,
                static_cast<std::uint16_t>((s.compact ? reg::kControlCompactSpdifIn : 0) |
                                           (s.through ? reg::kControlSpdifThrough : 0)));
    }
    plane_.SetAlternateSetting(s.alternateSetting);
    if (s.dataOn) {
        auto parts = plane_.Lock();
        const std::uint16_t control = parts->registers.Read(reg::kControl);
        parts->registers.Write(reg::kControl, control | reg::kControlStreaming);
    }
}

std::vector<InPacket> ScriptedHost::Stream(BusMicroframe microframes, std::size_t inBytes,
                                           const OutMaker& makeOut, const InWatcher& onIn) {
    std::vector<InPacket> packets;
    packets.reserve(static_cast<std::size_t>(microframes));
    for (BusMicroframe i = 0; i < microframes; ++i, Advance(1)) {
        if (makeOut) {
            const auto out = makeOut(now_);
            plane_.AudioOut(CurrentFrame(), CurrentMicroframe(), out);
        }
        InPacket p;
        p.time = now_;
        p.bytes.assign(inBytes, 0);
        p.answer = plane_.AudioIn(CurrentFrame(), CurrentMicroframe(), p.bytes);
        p.bytes.resize(p.answer.response == platform::usb::Response::Ack ? p.answer.length : 0);
        if (onIn)
            onIn(p);
        packets.push_back(std::move(p));
    }
    return packets;
}

std::vector<std::uint8_t> OutPacketBytes(std::uint32_t blocks,
                                         std::span<const std::uint32_t> quadlets) {
    std::vector<std::uint8_t> bytes;
    auto put = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(kIsoSignature | blocks << 16);
    for (auto q : quadlets)
        put(q);
    return bytes;
}

} // namespace peers::quintara::test
