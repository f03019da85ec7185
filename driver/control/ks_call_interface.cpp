// KsCallInterface: binding, capabilities, the endpoint list, endpoint volumes, the clock and
// rate requests.
#include "driver/control/ks_call_interface.h"

#include "driver/control/client_connection.h"
#include "driver/control/ks_child_device.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/kernel_string.h"
#include "driver/core/usb_function_device.h"
#include "zentor_message.h"

namespace {

constexpr ULONG kLowestRate = 44100;
constexpr ULONG kHighestRate = 384000;
constexpr ULONG kRateWaitMs = 1000;
constexpr ULONG kWaitStepMs = 10;

// The endpoint type of a sound device: by its kind and direction.
ULONG EndpointType(const SoundDevice& device) {
    switch (device.entry.Kind) {
    case 0:
        return device.capture ? ZENTOR_KS_ENDPOINT_CAPTURE : ZENTOR_KS_ENDPOINT_RENDER;
    case 1:
        return device.capture ? ZENTOR_KS_ENDPOINT_CAPTURE : ZENTOR_KS_ENDPOINT_RENDER_KIND1;
    case 2:
        return device.capture ? ZENTOR_KS_ENDPOINT_CAPTURE_KIND2 : ZENTOR_KS_ENDPOINT_RENDER_KIND2;
    default:
        return 0;
    }
}

} // namespace

KsCallInterface::KsCallInterface(KsChildDevice* child) : child_(child) {
    InitializeListHead(&streams_);
    InitializeListHead(&pins_);
}

KernelDriver* KsCallInterface::Driver() const {
    return child_->Device()->Driver();
}

UsbFunctionDevice* KsCallInterface::Device() const {
    return child_->Device();
}

VOID KsCallInterface::Release() {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    const KIRQL irql = driver->LockSpin();
    child_->Client().SetCallback(nullptr);
    driver->UnlockSpin(irql);
    driver->UnlockMutex();
}

VOID KsCallInterface::GetCapabilities(ZENTOR_KS_CAPABILITIES* capabilities) {
    if (capabilities == nullptr)
        return;
    KernelDriver* driver = Driver();
    driver->LockMutex();
    RtlZeroMemory(capabilities, sizeof *capabilities);
    capabilities->LowestRate = kLowestRate;
    capabilities->HighestRate = kHighestRate;
    capabilities->CurrentRate = driver->CurrentRate();
    capabilities->FramesPer10Ms = static_cast<ULONG>(driver->FramesFor(10000));
    capabilities->PolicyEnabled = (driver->KsPolicyFlags() & 1) == 0 ? 1 : 0;
    CopyBounded(capabilities->EnumeratorName, Device()->KsEnumeratorName(), ZENTOR_KS_NAME_CHARS);
    CopyBounded(capabilities->HardwareId, Device()->KsHardwareId(), ZENTOR_KS_NAME_CHARS);
    driver->UnlockMutex();
}

VOID KsCallInterface::GetEndpoints(ZENTOR_KS_ENDPOINT_LIST* endpoints) {
    if (endpoints == nullptr)
        return;
    KernelDriver* driver = Driver();
    driver->LockMutex();
    RtlZeroMemory(endpoints, sizeof *endpoints);
    auto add = [&]() -> ZENTOR_KS_ENDPOINT* {
        return endpoints->Count < ZENTOR_KS_MAX_ENDPOINTS ? &endpoints->Entries[endpoints->Count++]
                                                          : nullptr;
    };
    ChannelSetManager& set = Device()->ChannelSet();
    // The sound devices in the order of their configuration: capture entries, then render.
    for (bool capture : {true, false})
        for (ULONG i = 0; i < set.SoundDeviceCount(capture); ++i) {
            const SoundDevice* device = set.SoundDeviceAt(capture, i);
            if (device->linkedCount == 0)
                continue; // no channel at this rate
            ZENTOR_KS_ENDPOINT* entry = add();
            if (entry == nullptr)
                break;
            entry->Type = EndpointType(*device);
            entry->Channels = 2 * device->entry.PairCount;
            entry->Handle = device->id;
            entry->Flags = device->entry.Flags & 3;
            entry->KsValue1 = device->entry.KsValue1;
            entry->KsValue2 = device->entry.KsValue2;
            CopyBounded(entry->Name, device->entry.Name, ZENTOR_KS_NAME_CHARS);
        }
    MidiPortSet& midi = Device()->MidiPorts();
    for (MidiPort* port = midi.Next(nullptr); port != nullptr; port = midi.Next(port)) {
        if (!port->Present())
            continue;
        ZENTOR_KS_ENDPOINT* entry = add();
        if (entry == nullptr)
            break;
        entry->Type =
            port->Input() ? ZENTOR_KS_ENDPOINT_CAPTURE_KIND2 : ZENTOR_KS_ENDPOINT_RENDER_KIND2;
        entry->Handle = port->Handle();
        CopyBounded(entry->Name, port->Name(), ZENTOR_KS_NAME_CHARS);
    }
    driver->UnlockMutex();
}

ULONGLONG KsCallInterface::GetClockFrameCount() {
    KernelDriver* driver = Driver();
    const KIRQL irql = driver->LockSpin();
    const ULONGLONG frames = driver->Clock().Engine().FrameTotal();
    driver->UnlockSpin(irql);
    return frames;
}

SoundDevice* KsCallInterface::VolumeTarget(ULONGLONG endpointHandle, ULONG channel) {
    if (channel >= SoundDevice::kChannels)
        return nullptr;
    return Device()->ChannelSet().FindSoundDeviceById(endpointHandle);
}

void KsCallInterface::PostVolumeChanged(const SoundDevice& device) {
    ZENTOR_SOUND_DEVICE_VOLUME_NOTICE notice{};
    notice.DeviceId = Device()->DeviceId();
    notice.Direction = device.capture ? ZENTOR_SOUND_DEVICE_CAPTURE : ZENTOR_SOUND_DEVICE_RENDER;
    notice.EndpointId = device.entry.EndpointId;
    Driver()->PostNotification(ZENTOR_MSG_SOUND_DEVICE_VOLUME_CHANGED, &notice, sizeof notice);
}

template <class Values, class Value>
void KsCallInterface::ReadVolume(ULONGLONG endpointHandle, ULONG channel,
                                 Values SoundDevice::*values, Value* value) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    if (const SoundDevice* device = VolumeTarget(endpointHandle, channel); device && value)
        *value = (device->*values)[channel];
    driver->UnlockMutex();
}

template <class Values, class Value>
void KsCallInterface::StoreVolume(ULONGLONG endpointHandle, ULONG channel,
                                  Values SoundDevice::*values, Value value) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    if (SoundDevice* device = VolumeTarget(endpointHandle, channel)) {
        (device->*values)[channel] = value;
        PostVolumeChanged(*device);
    }
    driver->UnlockMutex();
}

VOID KsCallInterface::GetLevel(ULONGLONG endpointHandle, ULONG channel, LONG* level) {
    ReadVolume(endpointHandle, channel, &SoundDevice::levels, level);
}

VOID KsCallInterface::SetLevel(ULONGLONG endpointHandle, ULONG channel, LONG level) {
    StoreVolume(endpointHandle, channel, &SoundDevice::levels, level);
}

VOID KsCallInterface::GetMute(ULONGLONG endpointHandle, ULONG channel, UCHAR* mute) {
    ReadVolume(endpointHandle, channel, &SoundDevice::mutes, mute);
}

VOID KsCallInterface::SetMute(ULONGLONG endpointHandle, ULONG channel, UCHAR mute) {
    StoreVolume(endpointHandle, channel, &SoundDevice::mutes, UCHAR(mute != 0 ? 1 : 0));
}

void KsCallInterface::SleepUnlocked() {
    KernelDriver* driver = Driver();
    const ULONG depth = driver->ReleaseMutexFully();
    LARGE_INTEGER delay;
    delay.QuadPart = -LONGLONG(kWaitStepMs) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    driver->ReacquireMutex(depth);
}

BOOLEAN KsCallInterface::RequestSampleRate(ULONG rate) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    ZENTOR_MESSAGE_HEADER header{};
    header.HeaderSize = ZENTOR_MESSAGE_HEADER_SIZE;
    header.PayloadLength = sizeof rate;
    header.Type = ZENTOR_MSG_TYPE_REQUEST;
    header.Code = ZENTOR_MSG_SET_SAMPLE_RATE;
    // The driver waits for the rate, not for a reply (a reply to routing id 0 reaches no one).
    ClientConnection* server = driver->Control().FindServer();
    if (server != nullptr && server->HasEventA())
        server->DeliverToQueueA(header, &rate, 0);
    for (ULONG waited = 0; driver->CurrentRate() != rate && waited < kRateWaitMs;
         waited += kWaitStepMs)
        SleepUnlocked();
    const bool current = driver->CurrentRate() == rate;
    driver->UnlockMutex();
    return current ? TRUE : FALSE;
}

BOOLEAN KsCallInterface::IsBusy() {
    return InterlockedCompareExchange(&openCount_, 0, 0) != 0 ? TRUE : FALSE;
}

BOOLEAN KsCallInterface::GetSampleRates(ZENTOR_SAMPLE_RATES* rates) {
    if (rates == nullptr)
        return FALSE;
    KernelDriver* driver = Driver();
    driver->LockMutex();
    driver->GetSampleRates(rates);
    driver->UnlockMutex();
    return TRUE;
}
