// The S/PDIF ports: the output frames the mixer's output (or, held exclusively by a KS stream
// in the non-PCM format, that stream's 16-bit data words) into consumer-format subframes; the
// input deframes the subframes of up to two pairs per data block, locks, measures the input
// rate and converts it to the device rate (a raw-mode input takes its pairs as PCM).
#pragma once

#include "driver/dsp/spdif_deframer.h"
#include "driver/dsp/spdif_framer.h"
#include "driver/stream/hw_port.h"

inline constexpr ULONG kTagSpdifInChannel = PoolTag("PSPI");
inline constexpr ULONG kTagSpdifOutChannel = PoolTag("PSPO");

class SpdifOutChannel : public HwPort {
public:
    SpdifOutChannel(ChannelSetManager* owner, ULONG index, ULONG offset);

    // The rate the channel status names.
    NTSTATUS SetSampleRate(ULONG rate) override;
    // A new block with the status of the current mode (non-PCM while a KS stream holds the
    // output). Under the spin lock.
    void Start() override;
    // While held exclusively the pair's playback does not reach the mixer (silence there).
    void Gather(ULONG frames) override;
    void GatherPackets(const ULONG* frames, ULONG packets, ULONG total,
                       const KernelForms& forms) override;
    void Playback(ULONG* data, ULONG blocks, ULONG blockQuadlets) override;
    bool PlaysEveryBlock() const override { return true; }
    // ZENTOR_STATUS_IN_USE while a KS stream holds the output.
    NTSTATUS OpenAsio() override;
    // The non-PCM format holds the output exclusively (only with no ASIO or KS user, else
    // ZENTOR_STATUS_IN_USE) and stages the non-PCM status; other formats are refused while
    // it is held. The last close gives the output back to PCM. PASSIVE_LEVEL.
    NTSTATUS OpenKs(KsSampleFormat format) override;
    ULONG CloseKs() override;
    NTSTATUS GetSpdifOutStatus(PVOID record) override;

    bool Exclusive() const { return exclusive_; }
    const SpdifFramer& Framer() const { return framer_; }

private:
    void Changed();
    void CountMissingBuffer(); // under the spin lock

    SpdifFramer framer_;
    bool exclusive_ = false;
};

class SpdifInChannel : public HwPort {
public:
    SpdifInChannel(ChannelSetManager* owner, ULONG index, ULONG offset, bool raw);
    bool Raw() const { return raw_; }

    // The deframer for the device rate (none in raw mode).
    NTSTATUS SetSampleRate(ULONG rate) override;
    void Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets,
                 const KernelForms& forms) override;
    void Start() override;
    void Stop() override;
    NTSTATUS GetSpdifInStatus(PVOID record) override;
    // The port and its halves, then the deframer's record (spdif_statistics.cpp).
    void AddStatistics(StatisticsWriter& writer, ULONGLONG deviceId) override;

    const SpdifDeframer& Deframer() const { return deframer_; }

private:
    // Tells the clients when the reported status (state, format, rate) has changed.
    void ReportStatus();

    bool raw_;
    SpdifDeframer deframer_;
    ULONG reported_[3] = {0, 0, 0}; // receiver state, format, rate last told
};
