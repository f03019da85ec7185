#include "peers/quintara/audio_engine.h"

#include <algorithm>

#include "peers/quintara/byte_order.h"
#include "peers/quintara/sample_format.h"

namespace peers::quintara {

using platform::usb::IsoAnswer;
using platform::usb::Response;

namespace {

// Eight DSD bytes in time order as two quadlets, the first byte in the top bits.
std::uint32_t DsdQuadlet(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

std::uint32_t OrDefault(std::uint32_t value, std::uint32_t fallback) {
    return value != 0 ? value : fallback;
}

} // namespace

AudioEngine::AudioEngine(const AudioOptions& options) : options_(options), ppm_(options.clockPpm) {}

void AudioEngine::Reset() {
    format_ = {};
    clock_.Stop();
    producing_ = true;
    inSent_ = 0;
    counter_ = 0;
    status_ = 0;
    ResetOutput();
    outRing_.clear();
    spdifFifo_.clear();
    ClearFaults();
    stats_ = {};
}

void AudioEngine::ResetOutput() {
    outHead_ = 0;
    outLevel_ = 0;
    outPrimed_ = false;
}

void AudioEngine::Configure(BusMicroframe now, std::uint8_t alternateSetting,
                            const RegisterFile& registers) {
    AdvanceTo(now);
    StreamFormat f = DeriveStreamFormat(alternateSetting, registers);
    if (f == format_)
        return;
    const bool clockChanged =
        f.alternateSetting != format_.alternateSetting || f.rate != format_.rate;
    const bool layoutChanged = f.inputs != format_.inputs || f.outputs != format_.outputs;
    const bool wasOpen = GateOpen();
    format_ = std::move(f);

    const std::uint32_t spm = format_.maxFramesPerMicroframe;
    inCapacity_ = OrDefault(options_.inputFifoFrames, 4 * spm);
    outCapacity_ = OrDefault(options_.outputFifoFrames, 64 * spm);
    prefill_ = std::min(OrDefault(options_.outputPrefillFrames, 2 * spm), outCapacity_);
    spdifCapacity_ = OrDefault(options_.spdifInFifoFrames, 4 * spm);

    if (clockChanged) {
        if (format_.Streaming())
            clock_.Start(now, format_.framesPerSecond, ppm_);
        else
            clock_.Stop();
        inSent_ = 0;
        status_ = 0;
        dacNext_ = now;
    }
    if (clockChanged || layoutChanged) {
        ResetOutput();
        outRing_.assign(static_cast<std::size_t>(outCapacity_) * format_.outBlockQuadlets, 0);
        spdifFifo_.clear();
    }
    if (wasOpen != GateOpen()) {
        // Data starts from the frames produced from now on; what was queued is dropped.
        inSent_ = clock_.FramesBefore(now);
        ResetOutput();
        spdifFifo_.clear();
        dacNext_ = now;
    }
}

void AudioEngine::SetClockPpm(BusMicroframe now, std::int32_t ppm) {
    AdvanceTo(now);
    ppm_ = ppm;
    clock_.SetPpm(now, ppm);
}

void AudioEngine::SetInputSource(unsigned channel, std::shared_ptr<ChannelSource> source) {
    sources_.at(channel) = std::move(source);
}

void AudioEngine::SetDsdInputSource(unsigned port, std::shared_ptr<DsdSource> source) {
    dsdSources_.at(port) = std::move(source);
}

void AudioEngine::AttachSpdifInput(BusMicroframe now, std::shared_ptr<SpdifTransmitter> t) {
    AdvanceTo(now);
    spdifIn_ = std::move(t);
    spdifTaken_ = 0;
    if (spdifIn_)
        spdifIn_->StartClock(now);
}

void AudioEngine::SetOutputCapture(unsigned port, std::shared_ptr<PcmSink> sink) {
    captures_.at(port) = std::move(sink);
}

void AudioEngine::SetDsdOutputCapture(unsigned port, std::shared_ptr<ByteSink> sink) {
    dsdCaptures_.at(port) = std::move(sink);
}

void AudioEngine::AttachSpdifOutput(std::shared_ptr<SpdifReceiver> receiver) {
    spdifOut_ = std::move(receiver);
}

void AudioEngine::ArmFault(const IsoFault& fault) {
    const auto k = static_cast<unsigned>(fault.kind);
    if (k < faults_.size())
        faults_[k] = {fault.value, fault.packets};
}

void AudioEngine::ClearFaults() {
    faults_.fill({});
    producing_ = true;
}

const AudioEngine::FaultState* AudioEngine::TakeFault(IsoFaultKind kind) {
    FaultState& f = faults_[static_cast<unsigned>(kind)];
    if (f.remaining == 0)
        return nullptr;
    --f.remaining;
    return &f;
}

const PortSlot* AudioEngine::InputSpdifSlot() const {
    for (const auto& s : format_.inputs)
        if (s.kind == PortKind::Spdif)
            return &s;
    return nullptr;
}

// ---- S/PDIF input ----------------------------------------------------------------------

void AudioEngine::PullSpdif(BusMicroframe until) {
    if (!spdifIn_)
        return;
    const std::uint64_t target = spdifIn_->FramesBefore(until);
    if (target <= spdifTaken_)
        return;
    std::uint64_t n = target - spdifTaken_;
    const auto maxFrames = static_cast<std::uint64_t>(options_.maxCatchUpMicroframes) *
                           spdifIn_->Config().sampleRate / kMicroframesPerSecond;
    if (n > maxFrames) {
        spdifIn_->Skip(n - maxFrames);
        n = maxFrames;
    }
    spdifTaken_ = target;
    stats_.spdifInFrames += n;
    scratchLine_.clear();
    spdifIn_->Produce(static_cast<std::size_t>(n), scratchLine_);
    const bool queue = GateOpen() && InputSpdifSlot() != nullptr;
    for (std::size_t i = 0; i + 1 < scratchLine_.size(); i += 2) {
        if (format_.spdifThrough && spdifOut_) {
            spdifOut_->PushLine(scratchLine_[i]);
            spdifOut_->PushLine(scratchLine_[i + 1]);
        }
        const std::array<std::uint32_t, 2> pair{
            ToQuadlet(spdifInDecoder_.Decode(scratchLine_[i]).subframe),
            ToQuadlet(spdifInDecoder_.Decode(scratchLine_[i + 1]).subframe)};
        if (!queue)
            continue;
        if (spdifFifo_.size() < spdifCapacity_) {
            spdifFifo_.push_back(pair);
        } else {
            status_ |= iso_status::kInSpdifOverrun;
            ++stats_.spdifInOverrunFrames;
        }
    }
}

// ---- Output side -------------------------------------------------------------------------

void AudioEngine::AdvanceTo(BusMicroframe now) {
    PullSpdif(now);
    if (!clock_.Running() || !GateOpen() || !format_.HasOutputs() || dacNext_ >= now) {
        dacNext_ = std::max(dacNext_, now);
        return;
    }
    if (now - dacNext_ > options_.maxCatchUpMicroframes) {
        // Nobody called for a long time: the device played nothing it could have shown.
        ResetOutput();
        dacNext_ = now;
        return;
    }
    for (BusMicroframe k = dacNext_; k < now; ++k)
        PlayMicroframe(k);
    dacNext_ = now;
}

void AudioEngine::PlayMicroframe(BusMicroframe k) {
    const auto frames = static_cast<std::uint32_t>(clock_.FramesIn(k));
    if (!outPrimed_) {
        if (outLevel_ == 0 || outLevel_ < prefill_) {
            if (outLevel_ == 0) {
                status_ |= iso_status::kOutFifoEmpty;
                ++stats_.dacEmptyMicroframes;
            }
            return;
        }
        outPrimed_ = true;
    }
    const std::uint32_t played = std::min(frames, outLevel_);
    PlayFrames(played);
    if (played < frames) {
        status_ |= iso_status::kOutFifoUnderrun;
        ++stats_.dacUnderruns;
        PlaySilence(frames - played);
        outPrimed_ = false; // waits for the start level again
    }
    if (outLevel_ == 0) {
        status_ |= iso_status::kOutFifoEmpty;
        ++stats_.dacEmptyMicroframes;
    }
}

void AudioEngine::PlayFrames(std::uint32_t frames) {
    if (frames == 0)
        return;
    const std::uint32_t block = format_.outBlockQuadlets;
    auto quadlet = [&](std::uint32_t frame, std::uint32_t q) {
        return outRing_[static_cast<std::size_t>((outHead_ + frame) % outCapacity_) * block + q];
    };
    for (const PortSlot& slot : format_.outputs) {
        switch (slot.kind) {
        case PortKind::I2s: {
            auto& sink = captures_[slot.index];
            if (!sink)
                break;
            scratchPcm_.resize(2 * frames);
            for (std::uint32_t f = 0; f < frames; ++f) {
                scratchPcm_[2 * f] = I2sSample(quadlet(f, slot.offset));
                scratchPcm_[2 * f + 1] = I2sSample(quadlet(f, slot.offset + 1));
            }
            sink->Write(scratchPcm_);
            break;
        }
        case PortKind::Dsd: {
            auto& sink = dsdCaptures_[slot.index];
            if (!sink)
                break;
            scratchBytes_.resize(8 * static_cast<std::size_t>(frames));
            for (std::uint32_t f = 0; f < frames; ++f)
                for (std::uint32_t q = 0; q < 2; ++q) {
                    const std::uint32_t v = quadlet(f, slot.offset + q);
                    for (unsigned b = 0; b < 4; ++b)
                        scratchBytes_[8 * f + 4 * q + b] =
                            static_cast<std::uint8_t>(v >> (24 - 8 * b));
                }
            sink->Write(scratchBytes_);
            break;
        }
        case PortKind::Spdif:
            if (!spdifOut_ || format_.spdifThrough)
                break;
            for (std::uint32_t f = 0; f < frames; ++f)
                for (std::uint32_t q = 0; q < 2; ++q)
                    spdifOut_->PushLine(
                        spdifOutEncoder_.Encode(FromQuadlet(quadlet(f, slot.offset + q))));
            break;
        }
    }
    outHead_ = (outHead_ + frames) % outCapacity_;
    outLevel_ -= frames;
    stats_.dacFramesPlayed += frames;
}

void AudioEngine::PlaySilence(std::uint32_t frames) {
    stats_.dacSilentFrames += frames;
    for (const PortSlot& slot : format_.outputs) {
        if (slot.kind == PortKind::I2s && captures_[slot.index]) {
            scratchPcm_.assign(2 * static_cast<std::size_t>(frames), 0);
            captures_[slot.index]->Write(scratchPcm_);
        } else if (slot.kind == PortKind::Dsd && dsdCaptures_[slot.index]) {
            scratchBytes_.assign(8 * static_cast<std::size_t>(frames), kDsdIdle);
            dsdCaptures_[slot.index]->Write(scratchBytes_);
        }
    }
}

IsoAnswer AudioEngine::OutPacket(BusMicroframe m, std::span<const std::uint8_t> packet) {
    AdvanceTo(m);
    if (!format_.Streaming())
        return {Response::NoResponse, 0};
    ++stats_.outPackets;
    if (packet.size() < 4) {
        ++stats_.outLengthErrors;
        return {Response::Ack, packet.size()};
    }
    const std::uint32_t header = Le32(packet.data());
    if ((header & 0xFFFF) != kIsoSignature) {
        ++stats_.outBadSignature;
        return {Response::Ack, packet.size()};
    }
    const std::uint32_t blocks = header >> 16;
    const std::uint32_t block = format_.outBlockQuadlets;
    const std::size_t quadlets = packet.size() / 4;
    if (packet.size() != 4 * (1 + static_cast<std::size_t>(blocks) * block))
        ++stats_.outLengthErrors;
    if (blocks > format_.maxFramesPerMicroframe)
        ++stats_.outTooManyBlocks;
    if (!GateOpen() || block == 0 || outCapacity_ == 0)
        return {Response::Ack, packet.size()};

    const auto present =
        static_cast<std::uint32_t>(std::min<std::size_t>(blocks, (quadlets - 1) / block));
    const std::uint32_t take = std::min(present, outCapacity_ - outLevel_);
    if (take < present) {
        status_ |= iso_status::kOutFifoOverrun;
        stats_.outOverrunFrames += present - take;
    }
    const std::uint8_t* src = packet.data() + 4;
    for (std::uint32_t f = 0; f < take; ++f) {
        std::uint32_t* dst =
            &outRing_[static_cast<std::size_t>((outHead_ + outLevel_ + f) % outCapacity_) * block];
        for (std::uint32_t q = 0; q < block; ++q, src += 4)
            dst[q] = Le32(src);
        for (const PortSlot& slot : format_.outputs)
            if (slot.kind == PortKind::I2s)
                for (std::uint32_t q = 0; q < 2; ++q)
                    if (!I2sQuadletWellFormed(dst[slot.offset + q]))
                        ++stats_.outQuadletErrors;
    }
    outLevel_ += take;
    stats_.outDataBlocks += take;
    return {Response::Ack, packet.size()};
}

// ---- Input side --------------------------------------------------------------------------

IsoAnswer AudioEngine::InPacket(BusMicroframe m, std::span<std::uint8_t> packet) {
    AdvanceTo(m);
    if (!format_.Streaming())
        return {Response::NoResponse, 0};
    PullSpdif(m + 1);
    ++stats_.inPackets;
    if (packet.size() < 4)
        return {Response::Error, 0}; // the header alone would babble
    if (TakeFault(IsoFaultKind::ZeroLength))
        return {Response::Ack, 0};

    const std::uint64_t produced = clock_.FramesBefore(m + 1);
    const std::uint32_t block = format_.inBlockQuadlets;
    std::uint32_t blocks = 0;
    if (!GateOpen()) {
        inSent_ = produced;
        spdifFifo_.clear();
    } else {
        // Nothing is ready for a microframe from before the gate opened.
        std::uint64_t ready = produced > inSent_ ? produced - inSent_ : 0;
        if (ready > inCapacity_) {
            const std::uint64_t lost = ready - inCapacity_;
            inSent_ += lost;
            stats_.inFramesLost += lost;
            status_ |= iso_status::kInFifoFull;
            ready = inCapacity_;
        }
        const std::uint64_t limit = std::min<std::uint64_t>(ready, format_.maxFramesPerMicroframe);
        const std::uint64_t fit = block == 0 ? limit : (packet.size() / 4 - 1) / block;
        blocks = static_cast<std::uint32_t>(std::min(limit, fit));
        if (blocks < limit)
            ++stats_.inPacketsShort;
    }

    if (const auto* jump = TakeFault(IsoFaultKind::CounterJump))
        counter_ = static_cast<std::uint8_t>(counter_ + jump->value);
    std::uint32_t signature = kIsoSignature;
    if (const auto* bad = TakeFault(IsoFaultKind::BadSignature))
        signature = bad->value != 0 ? bad->value & 0xFFFF : 0x5555;
    std::uint32_t status = status_;
    if (const auto* bits = TakeFault(IsoFaultKind::StatusBits))
        status |= bits->value & 0xFF000000;
    if (TakeFault(IsoFaultKind::DropPacket)) {
        // Sent into the void: the frames are gone, the status waits for the next packet.
        inSent_ += blocks;
        counter_ = static_cast<std::uint8_t>(counter_ + blocks);
        ++stats_.inPacketsDropped;
        return {Response::NoResponse, 0};
    }

    PutLe32(packet.data(), signature | static_cast<std::uint32_t>(counter_) << 16 | status);
    status_ = 0;
    WriteBlocks(packet.data() + 4, blocks);
    inSent_ += blocks;
    counter_ = static_cast<std::uint8_t>(counter_ + blocks);
    stats_.inDataBlocks += blocks;
    return {Response::Ack, 4 * (1 + static_cast<std::size_t>(blocks) * block)};
}

void AudioEngine::WriteBlocks(std::uint8_t* data, std::uint32_t blocks) {
    if (blocks == 0)
        return;
    const std::uint32_t block = format_.inBlockQuadlets;
    auto put = [&](std::uint32_t b, std::uint32_t q, std::uint32_t v) {
        PutLe32(data + 4 * (static_cast<std::size_t>(b) * block + q), v);
    };
    for (const PortSlot& slot : format_.inputs) {
        switch (slot.kind) {
        case PortKind::I2s: {
            scratchL_.resize(blocks);
            scratchR_.resize(blocks);
            for (unsigned side = 0; side < 2; ++side) {
                auto& out = side == 0 ? scratchL_ : scratchR_;
                if (auto& src = sources_[2u * slot.index + side])
                    src->Render(inSent_, format_.framesPerSecond, out);
                else
                    std::fill(out.begin(), out.end(), 0);
            }
            for (std::uint32_t b = 0; b < blocks; ++b) {
                put(b, slot.offset, I2sQuadlet(scratchL_[b]));
                put(b, slot.offset + 1, I2sQuadlet(scratchR_[b]));
            }
            break;
        }
        case PortKind::Dsd: {
            scratchBytes_.resize(8 * static_cast<std::size_t>(blocks));
            if (auto& src = dsdSources_[slot.index])
                src->Render(8 * inSent_, scratchBytes_);
            else
                std::fill(scratchBytes_.begin(), scratchBytes_.end(), kDsdIdle);
            for (std::uint32_t b = 0; b < blocks; ++b) {
                put(b, slot.offset, DsdQuadlet(&scratchBytes_[8 * b]));
                put(b, slot.offset + 1, DsdQuadlet(&scratchBytes_[8 * b + 4]));
            }
            break;
        }
        case PortKind::Spdif: {
            // Spread the waiting pairs evenly over the blocks, at most `pairs` per block.
            const std::uint32_t pairs = slot.quadlets / 2;
            const std::size_t total =
                std::min<std::size_t>(spdifFifo_.size(), static_cast<std::size_t>(blocks) * pairs);
            std::size_t next = 0;
            for (std::uint32_t b = 0; b < blocks; ++b) {
                const std::size_t upto = total * (b + 1) / blocks;
                for (std::uint32_t p = 0; p < pairs; ++p) {
                    const bool have = next < upto;
                    put(b, slot.offset + 2 * p, have ? spdifFifo_[next][0] : kEmptySpdifSlot);
                    put(b, slot.offset + 2 * p + 1, have ? spdifFifo_[next][1] : kEmptySpdifSlot);
                    if (have)
                        ++next;
                }
            }
            spdifFifo_.erase(spdifFifo_.begin(),
                             spdifFifo_.begin() + static_cast<std::ptrdiff_t>(total));
            break;
        }
        }
    }
}

} // namespace peers::quintara
