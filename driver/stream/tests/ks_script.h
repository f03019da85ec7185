// Scripted clients of the channels' sample glue for the pins: edge-reaching samples, KS
// drivers whose buffers have odd sizes and run dry now and then (each stream's view of them in
// its own digest), and digests of fifos and ASIO rings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "driver/dsp/tests/sample_words.h"
#include "driver/stream/hw_port.h"

namespace sample_pin {

inline constexpr ULONG kNone = KsStreamLink::kNoPosition;

using dsp_test::Digest;

inline void AddBytes(Digest& digest, const UCHAR* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        digest.Add(LONG(bytes[i]));
}

// Samples that reach every edge: full scale both ways, the words past the 24 bits, low bits
// that a 24-bit sum drops, and noise.
class Samples {
public:
    explicit Samples(unsigned seed) : rng_(seed) {}
    ULONG Next() {
        static constexpr ULONG kEdges[] = {0x7FFFFFFF, 0x80000000, 0x7FFFFF00, 0x80000100,
                                           0xFFFFFFFF, 0x00000000, 0x00000001, 0x000000FF,
                                           0x00000100, 0xFFFFFF00, 0x40000000, 0xC0000000};
        const ULONG pick = rng_() % 16;
        return pick < std::size(kEdges) ? kEdges[pick] : ULONG(rng_());
    }
    ULONG Below(ULONG limit) { return ULONG(rng_() % limit); }

private:
    std::mt19937 rng_;
};

// A KS driver's buffers for one stream: sizes that do not divide the frames, a miss at every
// `missEvery`-th request. What the stream sees of them goes into its own digest (the order of
// calls between different streams is theirs to choose): capture buffers as handed back,
// playback buffers come filled with edge samples.
class ScriptedKsBuffers : public KsBufferQueue {
public:
    ScriptedKsBuffers(unsigned seed, std::vector<ULONG> sizes, ULONG missEvery)
        : samples_(seed), sizes_(std::move(sizes)), missEvery_(missEvery) {}

    bool NextBuffer(UCHAR** data, ULONG* bytes) override {
        ++requests_;
        digest_.Add(LONG(0xB0000000 | requests_));
        if (requests_ % missEvery_ == 0)
            return false;
        buffer_.assign(sizes_[next_++ % sizes_.size()], 0);
        for (size_t i = 0; i < buffer_.size(); ++i)
            buffer_[i] = UCHAR(samples_.Next() >> (8 * (i % 4)));
        *data = buffer_.data();
        *bytes = ULONG(buffer_.size());
        return true;
    }
    void BufferDone() override {
        digest_.Add(LONG(0xD0000000 | ULONG(buffer_.size())));
        AddBytes(digest_, buffer_.data(), buffer_.size());
    }
    // The stream's digest, with the bytes of the buffer the stream still holds that it has
    // finished (capture) or taken (playback): the rest is the stream's own until it hands the
    // buffer back.
    std::uint64_t End(const KsStreamLink& link) {
        AddBytes(digest_, buffer_.data(), link.BufferBytesUsed());
        return digest_.Value();
    }

private:
    Samples samples_;
    std::vector<ULONG> sizes_;
    ULONG missEvery_;
    Digest digest_;
    ULONG requests_ = 0;
    size_t next_ = 0;
    std::vector<UCHAR> buffer_;
};

struct StreamSpec {
    KsSampleFormat format;
    ULONG channels;
    std::vector<ULONG> map;
    ULONG positions;
    ULONG maxFrames;
    std::vector<ULONG> bufferSizes;
    ULONG missEvery;
};

// KS streams on sound devices, each with its scripted buffers.
class KsWorld {
public:
    explicit KsWorld(Digest* digest) : digest_(digest) {}
    SoundDeviceStreams* Device(std::initializer_list<StreamSpec> specs) {
        auto device = std::make_unique<SoundDeviceStreams>();
        device->count = 0;
        for (const StreamSpec& s : specs) {
            queues_.push_back(std::make_unique<ScriptedKsBuffers>(unsigned(queues_.size() + 100),
                                                                  s.bufferSizes, s.missEvery));
            links_.push_back(std::make_unique<KsStreamLink>());
            EXPECT_EQ(links_.back()->Init(s.format, s.channels, s.map.data(), s.positions,
                                          s.maxFrames, queues_.back().get()),
                      STATUS_SUCCESS);
            device->streams[device->count++] = links_.back().get();
        }
        devices_.push_back(std::move(device));
        return devices_.back().get();
    }
    KsStreamLink* Link(size_t i) { return links_[i].get(); }
    size_t Count() const { return links_.size(); }
    void AddEnd() {
        for (size_t i = 0; i < links_.size(); ++i) {
            const std::uint64_t stream = queues_[i]->End(*links_[i]);
            digest_->Add(LONG(stream));
            digest_->Add(LONG(stream >> 32));
            // The run reaches both: whole buffers and a KS driver without one.
            EXPECT_GT(links_[i]->BuffersProcessed(), 0u) << "stream " << i;
            EXPECT_GT(links_[i]->BufferMisses(), 0u) << "stream " << i;
            digest_->Add(LONG(links_[i]->BuffersProcessed()));
            digest_->Add(LONG(links_[i]->BufferMisses()));
        }
    }

private:
    Digest* digest_;
    std::vector<std::unique_ptr<ScriptedKsBuffers>> queues_;
    std::vector<std::unique_ptr<KsStreamLink>> links_;
    std::vector<std::unique_ptr<SoundDeviceStreams>> devices_;
};

inline void AddFifo(Digest& d, SampleFifo& fifo) {
    d.Add(LONG(fifo.Fill()));
    d.Add(fifo.Data(), fifo.Fill());
    d.Add(LONG(fifo.Overflows()));
    d.Add(LONG(fifo.Underflows()));
}

inline void AddRing(Digest& d, const std::vector<LONG>& ring) {
    d.Add(ring.data(), ring.size());
}

} // namespace sample_pin
