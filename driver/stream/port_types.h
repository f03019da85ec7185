// The port types of the channel set: I2S pairs (and the phono-capable I2S input), DSD
// streams, S/PDIF ports and the virtual buses, each a HwPort with the operations it does its
// own way.
#pragma once

#include "driver/dsp/phono_filter.h"
#include "driver/stream/hw_port.h"

inline constexpr ULONG kTagI2sChannel = PoolTag("PI2S");
inline constexpr ULONG kTagPhonoChannel = PoolTag("PPEQ");
inline constexpr ULONG kTagDsdChannel = PoolTag("PDSD");
inline constexpr ULONG kTagVirtualChannel = PoolTag("PVIR");

// The mapping modes of an input pair: which quadlet of the pair each half takes.
inline constexpr ULONG kMappingModes = 4;

// An I2S stereo pair: samples in the top 24 bits of the internal word; OUT quadlets carry
// the 24-bit sample with bit 30 set.
class I2sChannel : public HwPort {
public:
    I2sChannel(ChannelSetManager* owner, ULONG index, ULONG offset, bool input);

    // Applies the mapping mode stored in the port's settings key (an invalid one is ignored).
    // PASSIVE_LEVEL.
    void LoadMappingMode();
    NTSTATUS GetMappingMode(PULONG mode) override;
    NTSTATUS SetMappingMode(ULONG mode) override;
    void Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets,
                 const KernelForms& forms) override;
    void Playback(ULONG* data, ULONG blocks, ULONG blockQuadlets) override;
    bool PlaysEveryBlock() const override { return true; }

private:
    // Under the spin lock.
    void ApplyMode(ULONG mode);

    ULONG leftSource_ = 0;
    ULONG rightSource_ = 1;
    ULONG mode_ = 0;
};

// An I2S input that can run the phono equaliser: with it on, every captured pair passes the
// filter (in the pair's own order: the mapping mode does not apply) before the mixer, ASIO and
// KS clients see it; with it off the port captures as any I2S input.
class PhonoI2sChannel : public I2sChannel {
public:
    PhonoI2sChannel(ChannelSetManager* owner, ULONG index, ULONG offset);
    // Reads "EnablePhonoEQ" from the port's settings key. PASSIVE_LEVEL.
    void LoadPhonoSwitch();
    bool IsPhonoCapable() const override { return true; }
    bool PhonoEnabled() const { return phonoEnabled_; }
    // Switches the equaliser under the spin lock (the filter starts again from silence) and
    // writes "EnablePhonoEQ" (a registry failure is not reported). PASSIVE_LEVEL.
    void SetPhonoEnabled(bool on);

    // The filter sized for the rate's packets and reset.
    NTSTATUS SetSampleRate(ULONG rate) override;
    void Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets,
                 const KernelForms& forms) override;
    // The filter starts again from silence (under the spin lock).
    void Start() override;

    const PhonoFilter& Filter() const { return filter_; }

protected:
    void FinishHeld(const KernelForms& forms) override;

private:
    bool phonoEnabled_ = false;
    PhonoFilter filter_;
    // The frames of the packets this millisecond held unfiltered, and where their filtered
    // samples go (in the mixer input fifos, consecutive).
    ULONG unfiltered_ = 0;
    LONG* unfilteredLeft_ = nullptr;
    LONG* unfilteredRight_ = nullptr;
};

// One DSD stream in a pair position: both quadlets are 64 consecutive DSD bits, exchanged
// byte-swapped with the left half's ASIO binding only (no mixer, no KS).
class DsdChannel : public HwPort {
public:
    static constexpr ULONG kIdleWord = 0x96969696;

    DsdChannel(ChannelSetManager* owner, ULONG index, ULONG offset, bool input);
    void Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets,
                 const KernelForms& forms) override;
    void Playback(ULONG* data, ULONG blocks, ULONG blockQuadlets) override;
    bool PlaysEveryBlock() const override { return true; }
    void Gather(ULONG) override {}
    void GatherPackets(const ULONG*, ULONG, ULONG, const KernelForms&) override {}
    // One ASIO client at a time: ZENTOR_STATUS_IN_USE for a second.
    NTSTATUS OpenAsio() override;
};

// A mixer output bus that applications record: no packet data; every millisecond its mixer
// output goes to its ASIO and KS clients.
class VirtualChannel : public HwPort {
public:
    VirtualChannel(ChannelSetManager* owner, ULONG index);
    void VirtualCapture(ULONG frames) override;
};

#include "driver/stream/spdif_channels.h"
