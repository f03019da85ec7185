// The device's channel-set manager: it turns the installation's hardware set-up block into the
// ports of the current rate, keeps the configuration the service loads (ASIO channels, sound
// devices for the KS audio driver, virtual buses), links them to the ports' halves, builds
// the mixer's node lists and tells the isochronous streams which ports they carry.
//
// Everything runs under the driver-wide mutex; what the audio path reads (the streams' port
// lists, the halves' ASIO links and KS attachments) changes under the driver-wide spin lock.
#pragma once

#include "driver/boot/rate_summary.h"
#include "driver/core/list_link.h"
#include "driver/stream/config_objects.h"
#include "platform/kernel/wdm.h"
#include "zentor_channel_records.h"
#include "zentor_device_records.h"

class HwPort;
class IsoStream;
class StatisticsWriter;
class Upmixer;
class KsStream;
class UsbFunctionDevice;

class ChannelSetManager {
public:
    static constexpr ULONG kMaxChannels = 2 * (16 + 8) + ZENTOR_MAX_VIRTUAL_CHANNELS;
    // The mixer's virtual output nodes: 8, two per stereo bus.
    static constexpr ULONG kMaxVirtualBuses = 4;

    explicit ChannelSetManager(UsbFunctionDevice* device = nullptr) : device_(device) {}
    ~ChannelSetManager() { DestroyAll(); }
    ChannelSetManager(const ChannelSetManager&) = delete;
    ChannelSetManager& operator=(const ChannelSetManager&) = delete;

    // Copies the block. ZENTOR_STATUS_NOT_POSSIBLE (and nothing kept) when an I2S slot is DSD
    // in one direction only at some rate: DSD ports carry both directions. A block whose
    // Settings flags ask for the upmixer creates it (once; ZENTOR_STATUS_NO_MEMORY and nothing
    // kept when it cannot be) with the settings the device key holds.
    NTSTATUS LoadHwSetup(const ZENTOR_HW_SETUP_BLOCK& block);
    const ZENTOR_HW_SETUP_BLOCK& HwSetup() const { return hwSetup_; }
    // The record of `rate` in the block, or null.
    const ZENTOR_HW_RATE_SETUP* FindRate(ULONG rate) const;
    // OR of the rate-table masks of the rates the block has.
    ULONG RateMask() const;
    // What the block asks of the device at `rate`: ZENTOR_STATUS_INVALID_SAMPLE_RATE for a rate
    // outside the table, ZENTOR_STATUS_NOT_SUPPORTED when the block has no record for it (or
    // one the port registers cannot express).
    NTSTATUS GetRateSummary(ULONG rate, RateSummary* summary) const {
        return SummariseRate(hwSetup_, rate, summary);
    }

    // The ports for `rate`: kept when its record builds the same ports (slot types, the
    // phono and raw S/PDIF flags of the inputs, the S/PDIF input layout), else rebuilt
    // (posting ZENTOR_MSG_CHANNEL_LAYOUT_CHANGED); their buffers sized for the rate, the mixer
    // set up with their nodes, the ASIO channels and sound devices linked. A rate the block
    // lacks leaves the device without ports (0). A failure drops what was built.
    NTSTATUS SelectRate(ULONG rate);
    // Unlinks the configuration from the ports, clears the mixer and destroys the ports.
    void DropChannels();
    // Drops the ports, the ASIO channels and the sound devices.
    void DestroyAll();
    // Fills the stream's port lists with the ports of its direction (virtual buses into its
    // virtual list), in creation order.
    NTSTATUS LinkStream(IsoStream& stream);
    // Under the spin lock: every port's start (or stop) operation.
    void StartChannelsLocked();
    void StopChannelsLocked();

    ULONG ChannelCount() const { return channelCount_; }
    HwPort* ChannelAt(ULONG index) const {
        return index < channelCount_ ? channels_[index] : nullptr;
    }
    // The first port of that type and index in that direction (a virtual bus answers for the
    // input direction), or null.
    HwPort* FindChannel(bool input, ULONG portIndex, ULONG portType) const;
    // The non-virtual input port of that type and index, or null.
    HwPort* FindInputChannel(ULONG portType, ULONG portIndex) const;

    // The configuration loads (the state rule is the caller's): each entry is checked field
    // by field before anything changes; a bad record gives ZENTOR_STATUS_INVALID_PARAMETER
    // (ZENTOR_STATUS_NOT_SUPPORTED for a virtual entry of another type) and leaves the
    // previous configuration whole.
    NTSTATUS LoadAsioChannels(const ZENTOR_ASIO_CHANNEL_CONFIG& record);
    NTSTATUS LoadSoundDevices(const ZENTOR_SOUND_DEVICE_CONFIG& record);
    // The buses appear at the next SelectRate; the ports are dropped now.
    NTSTATUS LoadVirtualChannels(const ZENTOR_VIRTUAL_CHANNEL_CONFIG& record);
    // Drops the ASIO channel and sound-device configurations (when the server goes).
    void DropConfigurations();

    // ASIO channels by direction and position, and by id.
    ULONG AsioChannelCount(bool input) const { return asio_[input ? 1 : 0].Count(); }
    const AsioChannel* AsioChannelAt(bool input, ULONG position) const {
        return asio_[input ? 1 : 0].At(position);
    }
    const AsioChannel* FindAsioChannel(ULONGLONG id) const;
    AsioChannel* FindAsioChannel(ULONGLONG id) {
        return const_cast<AsioChannel*>(
            static_cast<const ChannelSetManager*>(this)->FindAsioChannel(id));
    }
    // ZENTOR_STATUS_OBJECT_NOT_FOUND when no ASIO channel has the id.
    NTSTATUS GetChannelInfo(ULONGLONG id, ZENTOR_CHANNEL_INFO* info) const;
    // Appends the ids of the ASIO channels of that direction while the list has room.
    void AppendChannelIds(bool input, ZENTOR_CHANNEL_ID_LIST* list) const;

    // Sound devices by direction (1 capture, 2 render) and endpoint id, or null.
    SoundDevice* FindSoundDevice(ULONG direction, ULONG endpointId);
    // The sound device with that id (the KS audio driver's endpoint handle), or null.
    SoundDevice* FindSoundDeviceById(ULONGLONG id) const;
    // Every KS stream of the sound devices detached (under the spin lock), then its ports
    // released (the streams stay open on their sound devices).
    void DetachKsStreams();
    // Under the driver-wide mutex only: the KS streams let go of their ports (before the ports
    // or the sound devices' links change).
    void ReleaseKsPorts();
    // Calls `visit` for every KS stream opened on a sound device (the lists change under the
    // driver-wide mutex and spin lock; either one suffices to walk them).
    template <class Visit>
    void ForEachKsStream(Visit visit) {
        for (ULONG dir = 0; dir < 2; ++dir)
            for (ULONG i = 0; i < sound_[dir].Count(); ++i) {
                LIST_ENTRY& streams = sound_[dir].At(i)->ksStreams;
                for (PLIST_ENTRY e = streams.Flink; e != &streams;) {
                    PLIST_ENTRY next = e->Flink;
                    visit(ListLink<KsStream>::From(e));
                    e = next;
                }
            }
    }
    ULONG SoundDeviceCount(bool capture) const { return sound_[capture ? 1 : 0].Count(); }
    SoundDevice* SoundDeviceAt(bool capture, ULONG position) const {
        return sound_[capture ? 1 : 0].At(position);
    }

    // Under the spin lock: each port with its halves, then the sound devices and the ASIO
    // channels, into their sections (KS buffer counters reset when clearing).
    void AddStatistics(StatisticsWriter& writer);

    // The device whose channels these are (its key holds their settings), or null.
    UsbFunctionDevice* Device() const { return device_; }
    ULONG CurrentRate() const { return rate_; }
    // The stereo-to-5.1 upmixer, when the hardware set-up asks for one.
    Upmixer* GetUpmixer() const { return upmixer_; }

    // The driver-wide spin lock around what the audio path reads (without a device, as in
    // tests of the channel set alone, only the IRQL is raised).
    KIRQL Lock() const;
    void Unlock(KIRQL irql) const;

private:
    NTSTATUS BuildChannels(const ZENTOR_HW_RATE_SETUP& record, bool compactSpdifInput);
    NTSTATUS AddChannel(HwPort* port);
    NTSTATUS ApplyRate(ULONG rate);
    NTSTATUS SetUpMixer();
    // Under the spin lock.
    void LinkAsioLocked();
    void LinkSoundDevicesLocked();
    void UnlinkLocked();
    // The KS streams of the sound devices about to go leave them.
    void DropKsStreamsLocked();
    void LayoutChanged();
    void CountChange();

    UsbFunctionDevice* device_;
    ZENTOR_HW_SETUP_BLOCK hwSetup_{};
    ZENTOR_VIRTUAL_CHANNEL_CONFIG virtual_{};
    ULONG rate_ = 0;
    ULONG samplesPerMillisecond_ = 0;
    // The record the ports were built for (their port types), when they exist.
    ZENTOR_HW_RATE_SETUP builtLayout_{};
    bool builtCompact_ = false; // the S/PDIF inputs' layout the ports were built with
    bool built_ = false;
    HwPort* channels_[kMaxChannels] = {};
    ULONG channelCount_ = 0;
    ConfigList<AsioChannel> asio_[2];  // [0] outputs, [1] inputs
    ConfigList<SoundDevice> sound_[2]; // [0] render, [1] capture
    Upmixer* upmixer_ = nullptr;
};
