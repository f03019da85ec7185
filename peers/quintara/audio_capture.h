// Where the interface's outputs go: each stereo output port plays into a sink. A memory
// capture keeps the samples for a test to measure; a WAV capture writes them to a file.
// DSD outputs play bytes (time order, first bit in the most significant position).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "peers/quintara/wav_file.h"

namespace peers::quintara {

class PcmSink {
public:
    virtual ~PcmSink() = default;
    // Interleaved stereo frames of 24-bit values.
    virtual void Write(std::span<const std::int32_t> frames) = 0;
};

class MemoryCapture final : public PcmSink {
public:
    void Write(std::span<const std::int32_t> frames) override {
        samples_.insert(samples_.end(), frames.begin(), frames.end());
    }
    std::size_t Frames() const { return samples_.size() / 2; }
    std::int32_t Left(std::size_t frame) const { return samples_.at(2 * frame); }
    std::int32_t Right(std::size_t frame) const { return samples_.at(2 * frame + 1); }
    const std::vector<std::int32_t>& Samples() const { return samples_; }
    void Clear() { samples_.clear(); }

private:
    std::vector<std::int32_t> samples_;
};

class WavCapture final : public PcmSink {
public:
    // Check Error() after construction: the file could not be opened when it is not None.
    WavCapture(const std::filesystem::path& path, std::uint32_t sampleRate)
        : error_(writer_.Open(path, sampleRate, 2)) {}
    void Write(std::span<const std::int32_t> frames) override {
        if (error_ == WavError::None)
            error_ = writer_.Write(frames);
    }
    WavError Close() { return error_ == WavError::None ? writer_.Close() : error_; }
    WavError Error() const { return error_; }

private:
    WavWriter writer_;
    WavError error_;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
};

class MemoryByteCapture final : public ByteSink {
public:
    void Write(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace peers::quintara
