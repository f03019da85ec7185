// KsCallInterface: the wave streams. Opening asks the service for streaming and waits for it
// with the driver-wide mutex released; the sound device may go meanwhile.
#include "driver/control/ks_call_interface.h"
#include "driver/control/ks_child_device.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"
#include "zentor_message.h"

namespace {

constexpr ULONG kRunningWaitMs = 2000;
constexpr ULONG kWaitStepMs = 10;

} // namespace

KsStream* KsCallInterface::FindStream(ZENTOR_KS_STREAM* stream) {
    for (PLIST_ENTRY e = streams_.Flink; e != &streams_; e = e->Flink) {
        KsStream* candidate = ListLink<KsStream>::From(e);
        if (reinterpret_cast<ZENTOR_KS_STREAM*>(candidate) == stream)
            return candidate;
    }
    return nullptr;
}

ZENTOR_KS_STREAM* KsCallInterface::OpenStream(ULONGLONG endpointHandle, ULONGLONG context,
                                              ULONG rate, ULONG format) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    ChannelSetManager& set = Device()->ChannelSet();
    SoundDevice* device = set.FindSoundDeviceById(endpointHandle);
    if (rate != driver->CurrentRate() || device == nullptr || device->linkedCount == 0) {
        driver->UnlockMutex();
        return nullptr;
    }
    auto* stream = new (kTagObject) KsStream(&child_->Client(), context, format);
    if (stream == nullptr) {
        driver->UnlockMutex();
        return nullptr;
    }
    KIRQL irql = driver->LockSpin();
    stream->JoinLocked(device);
    driver->UnlockSpin(irql);
    if (!NT_SUCCESS(stream->OpenPorts())) { // a port that KS may not have now
        irql = driver->LockSpin();
        stream->LeaveLocked();
        driver->UnlockSpin(irql);
        delete stream;
        driver->UnlockMutex();
        return nullptr;
    }
    ++driver->Usage().ksStreams;
    driver->PostNotification(ZENTOR_MSG_STREAMING_REQUIRED, nullptr, 0);

    bool running = false;
    for (ULONG waited = 0;; waited += kWaitStepMs) {
        // The sound device is looked up again after every wait: it may have gone meanwhile
        // (its streams then lost it).
        const bool deviceKept = stream->Device() != nullptr &&
                                set.FindSoundDeviceById(endpointHandle) == stream->Device();
        const ULONG state = driver->StreamingState();
        running = deviceKept && state == ZENTOR_STREAMING_STATE_RUNNING;
        if (running || !deviceKept || state == ZENTOR_STREAMING_STATE_ERROR ||
            waited >= kRunningWaitMs)
            break;
        SleepUnlocked();
    }
    if (!running) {
        stream->ReleasePorts();
        irql = driver->LockSpin();
        stream->LeaveLocked();
        driver->UnlockSpin(irql);
        delete stream;
        --driver->Usage().ksStreams;
        driver->ArmIdleNotification();
        driver->UnlockMutex();
        return nullptr;
    }
    irql = driver->LockSpin();
    InsertTailList(&streams_, &stream->clientLink.entry);
    driver->UnlockSpin(irql);
    InterlockedIncrement(&openCount_);
    driver->UnlockMutex();
    return reinterpret_cast<ZENTOR_KS_STREAM*>(stream);
}

void KsCallInterface::DestroyStream(KsStream* stream) {
    KernelDriver* driver = Driver();
    stream->ReleasePorts();
    const KIRQL irql = driver->LockSpin();
    RemoveEntryList(&stream->clientLink.entry);
    InitializeListHead(&stream->clientLink.entry);
    stream->LeaveLocked();
    driver->UnlockSpin(irql);
    delete stream;
    --driver->Usage().ksStreams;
    InterlockedDecrement(&openCount_);
    driver->ArmIdleNotification();
}

VOID KsCallInterface::CloseStream(ZENTOR_KS_STREAM* stream) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    if (KsStream* found = FindStream(stream))
        DestroyStream(found);
    driver->UnlockMutex();
}

BOOLEAN KsCallInterface::AttachStream(ZENTOR_KS_STREAM* stream, ULONG format,
                                      const ZENTOR_KS_STREAM_FORMAT* streamFormat) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    const ULONG frames = driver->CurrentRateEntry().MaxFramesPerMicroframe;
    KsStream* found = FindStream(stream);
    // An unprepare let go of the stream's ports (the prepare after it may have linked its
    // sound device to others): they are opened for it again first, and a port that refuses
    // now (held by ASIO or by another stream meanwhile) fails the attach.
    bool attached = found != nullptr && streamFormat != nullptr && NT_SUCCESS(found->OpenPorts());
    if (attached) {
        const KIRQL irql = driver->LockSpin();
        attached = found->AttachLocked(format, *streamFormat, frames);
        driver->UnlockSpin(irql);
    }
    driver->UnlockMutex();
    return attached ? TRUE : FALSE;
}

VOID KsCallInterface::DetachStream(ZENTOR_KS_STREAM* stream) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    const KIRQL irql = driver->LockSpin();
    if (KsStream* found = FindStream(stream))
        found->DetachLocked();
    driver->UnlockSpin(irql);
    driver->UnlockMutex();
}

void KsCallInterface::CloseAll() {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    while (!IsListEmpty(&streams_))
        DestroyStream(ListLink<KsStream>::From(streams_.Flink));
    while (!IsListEmpty(&pins_))
        DestroyPin(ListLink<MidiPin>::From(pins_.Flink));
    driver->UnlockMutex();
}
