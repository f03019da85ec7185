// The objects of the configuration the service loads into a device: ASIO channels and sound
// devices (the KS audio driver's endpoints), each a copy of its record entry with what it is
// linked to, held in small owning lists.
#pragma once

#include "driver/core/pool.h"
#include "driver/stream/ks_stream_link.h"
#include "platform/kernel/wdm.h"
#include "zentor_channel_records.h"
#include "zentor_device_records.h"

class HwPort;
struct PortChannel;

inline constexpr ULONG kTagAsioChannel = PoolTag("AsCh");
inline constexpr ULONG kTagSoundDevice = PoolTag("SoDe");

// Ids of configuration objects: opaque, never 0, unique among the objects that exist (a
// counter, never an address).
ULONGLONG NextConfigObjectId();

struct AsioChannel : PoolAllocated {
    AsioChannel(ULONG position, bool input, const ZENTOR_ASIO_CHANNEL_ENTRY& entry);
    // Releases the ASIO hosts' bindings to it.
    ~AsioChannel();
    AsioChannel(const AsioChannel&) = delete;
    AsioChannel& operator=(const AsioChannel&) = delete;

    ULONGLONG id;
    ULONG position;
    bool input;
    ZENTOR_ASIO_CHANNEL_ENTRY entry; // the name terminated
    PortChannel* half = nullptr;     // the half it is linked to, or null
    LIST_ENTRY bindings;             // AsioChannelBinding objects of ASIO hosts
};

struct SoundDevice : PoolAllocated {
    static constexpr ULONG kChannels = 2 * ZENTOR_SOUND_DEVICE_MAX_PAIRS;

    SoundDevice(ULONG position, bool capture, const ZENTOR_SOUND_DEVICE_ENTRY& entry);
    // The volume record of this endpoint (levels, mutes as 0 or 1).
    void GetVolume(ZENTOR_SOUND_DEVICE_VOLUME* record) const;
    // Stores what differs; whether anything changed.
    bool SetVolume(const ZENTOR_SOUND_DEVICE_VOLUME& record);
    // Under the spin lock: a KS stream's link into the attached table (false when the table is
    // full) and out of it again. The linked ports learn of it (what they may run in one go
    // depends on the streams they reach).
    bool AddStreamLocked(KsStreamLink* link);
    void RemoveStreamLocked(KsStreamLink* link);

    // The attached streams first: every millisecond reads them.
    SoundDeviceStreams streams = {};
    ULONGLONG id;
    ULONG position;
    bool capture;
    ZENTOR_SOUND_DEVICE_ENTRY entry; // the name terminated
    HwPort* linked[ZENTOR_SOUND_DEVICE_MAX_PAIRS] = {};
    ULONG linkedCount = 0; // 0: not linked
    LONG levels[kChannels] = {};
    UCHAR mutes[kChannels] = {};
    LIST_ENTRY ksStreams; // the KS streams opened on it (KsStream::deviceLink)

private:
    void RefreshPortsLocked();
};

// At most 32 objects, owned.
template <class T>
class ConfigList {
public:
    ConfigList() = default;
    ~ConfigList() { Clear(); }
    ConfigList(const ConfigList&) = delete;
    ConfigList& operator=(const ConfigList&) = delete;

    ULONG Count() const { return count_; }
    T* At(ULONG index) const { return index < count_ ? items_[index] : nullptr; }
    // Takes `item`; false (and nothing taken) when it is null or the list is full.
    bool Add(T* item) {
        if (item == nullptr || count_ >= ZENTOR_MAX_CONFIG_ENTRIES)
            return false;
        items_[count_++] = item;
        return true;
    }
    // Hands the first object over (null when empty).
    T* Take() {
        if (count_ == 0)
            return nullptr;
        T* first = items_[0];
        for (ULONG i = 1; i < count_; ++i)
            items_[i - 1] = items_[i];
        items_[--count_] = nullptr;
        return first;
    }
    void Clear() {
        while (count_ > 0)
            delete items_[--count_];
    }

private:
    T* items_[ZENTOR_MAX_CONFIG_ENTRIES] = {};
    ULONG count_ = 0;
};
