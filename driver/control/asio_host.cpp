#include "driver/control/asio_host.h"

#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/stream/asio_channel_binding.h"
#include "driver/stream/config_objects.h"

namespace {

constexpr LONG kNoPriority = -1;
constexpr LONG kNoInterval = -1;

} // namespace

AsioHost::AsioHost(KernelDriver* driver) : driver_(driver) {
    InitializeListHead(&bindings_);
    stats_.Priority = kNoPriority;
    ClearStatisticsLocked();
}

AsioHost::~AsioHost() {
    Stop();
    RemoveBindings();
    page_.Unlock();
    event_.Release();
}

AsioChannelBinding* AsioHost::NextBinding(AsioChannelBinding* binding) const {
    const LIST_ENTRY* next = binding != nullptr ? binding->hostLink.entry.Flink : bindings_.Flink;
    return next != &bindings_ ? ListLink<AsioChannelBinding>::From(const_cast<PLIST_ENTRY>(next))
                              : nullptr;
}

AsioChannelBinding* AsioHost::FindBinding(ULONGLONG channelId) const {
    for (AsioChannelBinding* b = NextBinding(nullptr); b != nullptr; b = NextBinding(b))
        if (b->Entry() != nullptr && b->Entry()->id == channelId)
            return b;
    return nullptr;
}

void AsioHost::FreeBinding(AsioChannelBinding* binding) {
    RemoveEntryList(&binding->hostLink.entry);
    delete binding; // releases the channel and unlocks the buffer
}

NTSTATUS AsioHost::EnableChannel(ULONGLONG channelId) {
    AsioChannel* entry = nullptr;
    for (UsbFunctionDevice* device = driver_->NextDevice(nullptr);
         device != nullptr && entry == nullptr; device = driver_->NextDevice(device))
        entry = device->ChannelSet().FindAsioChannel(channelId);
    if (entry == nullptr)
        return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    if (FindBinding(channelId) != nullptr)
        return AsNtStatus(ZENTOR_STATUS_ALREADY_DONE);
    auto* binding = new (kTagObject) AsioChannelBinding(driver_);
    if (binding == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    const NTSTATUS status = binding->BindChannel(entry);
    if (!NT_SUCCESS(status)) {
        delete binding;
        return status;
    }
    InsertTailList(&bindings_, &binding->hostLink.entry);
    return STATUS_SUCCESS;
}

NTSTATUS AsioHost::DisableChannel(ULONGLONG channelId) {
    AsioChannelBinding* binding = FindBinding(channelId);
    if (binding == nullptr)
        return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    Stop();
    FreeBinding(binding);
    return STATUS_SUCCESS;
}

void AsioHost::RemoveBindings() {
    Stop();
    while (AsioChannelBinding* binding = NextBinding(nullptr))
        FreeBinding(binding);
}

NTSTATUS AsioHost::SetupBufferSwitch(PVOID page, HANDLE event, ULONG bufferFrames) {
    if (bufferFrames == 0)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    if (running_)
        return AsNtStatus(ZENTOR_STATUS_REJECTED);
    // A buffer shorter than a millisecond would need more switches than the per-millisecond
    // step can give: halves would be skipped unseen.
    if (bufferFrames < ZentorAsioMinimumFrames(driver_->CurrentRate()))
        return AsNtStatus(ZENTOR_STATUS_INVALID_BUFFER_SIZE);
    bufferFrames_ = bufferFrames;
    if (page_.Locked() || event_.Held())
        return AsNtStatus(ZENTOR_STATUS_ALREADY_DONE);
    // The counters are updated with interlocked operations: they must be aligned.
    if ((reinterpret_cast<ULONG_PTR>(page) & (sizeof(LONG) - 1)) != 0)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    NTSTATUS status = page_.Lock(page, sizeof(ZENTOR_ASIO_SHARED_PAGE));
    if (!NT_SUCCESS(status))
        return status;
    status = event_.Set(event);
    if (!NT_SUCCESS(status)) {
        page_.Unlock();
        return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS AsioHost::ReleaseBufferSwitch() {
    Stop();
    page_.Unlock();
    event_.Release();
    return STATUS_SUCCESS;
}

NTSTATUS AsioHost::AttachBuffer(ULONGLONG channelId, PVOID address, ULONG halfBytes,
                                ULONG sampleSize) {
    AsioChannelBinding* binding = FindBinding(channelId);
    if (binding == nullptr)
        return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    if (binding->HasBuffer())
        return AsNtStatus(ZENTOR_STATUS_ALREADY_DONE);
    if (address == nullptr || halfBytes == 0)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    // The whole double buffer must be expressible in 32 bits: the lock and the ring both use
    // 2 x half.
    if (halfBytes % sizeof(LONG) != 0 || 2ull * halfBytes > 0xFFFFFFFFull)
        return AsNtStatus(ZENTOR_STATUS_INVALID_BUFFER_SIZE);
    if (sampleSize != sizeof(LONG))
        return AsNtStatus(ZENTOR_STATUS_INVALID_SAMPLE_SIZE);
    // Samples are read and written as aligned 32-bit words.
    if ((reinterpret_cast<ULONG_PTR>(address) & (sizeof(LONG) - 1)) != 0)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    return binding->AttachBuffer(address, halfBytes);
}

NTSTATUS AsioHost::DetachBuffer(ULONGLONG channelId) {
    AsioChannelBinding* binding = FindBinding(channelId);
    if (binding == nullptr)
        return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    Stop();
    binding->DetachBuffer();
    return STATUS_SUCCESS;
}

volatile LONG* AsioHost::PageCounter(ULONG index) const {
    return static_cast<volatile LONG*>(page_.SystemAddress()) + index;
}

NTSTATUS AsioHost::Start() {
    if (running_)
        return AsNtStatus(ZENTOR_STATUS_ALREADY_DONE);
    if (!page_.Locked() || !event_.Held() || bufferFrames_ == 0)
        return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    // The rate may have risen since the set-up.
    if (bufferFrames_ < ZentorAsioMinimumFrames(driver_->CurrentRate()))
        return AsNtStatus(ZENTOR_STATUS_INVALID_BUFFER_SIZE);
    const ULONG rate = ZentorFrameRate(driver_->CurrentRate());
    const LONG priority = KeGetCurrentThread() != nullptr
                              ? static_cast<LONG>(KeQueryPriorityThread(KeGetCurrentThread()))
                              : kNoPriority;
    const KIRQL irql = driver_->LockSpin();
    ClearStatisticsLocked();
    for (AsioChannelBinding* b = NextBinding(nullptr); b != nullptr; b = NextBinding(b)) {
        if (b->LinkRingLocked())
            continue;
        for (AsioChannelBinding* u = NextBinding(nullptr); u != b; u = NextBinding(u))
            u->UnlinkRingLocked();
        driver_->UnlockSpin(irql);
        return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    }
    position_ = 0;
    InterlockedExchange(PageCounter(0), 1);
    InterlockedExchange(PageCounter(1), 1);
    event_.Clear();
    running_ = true;
    driver_->Clock().Engine().ListAsioHostLocked(this);
    stats_.Running = 1;
    stats_.BufferFrames = bufferFrames_;
    stats_.BufferMicroseconds =
        rate != 0 ? static_cast<ULONG>(ULONGLONG{bufferFrames_} * 1000000 / rate) : 0;
    stats_.Priority = priority;
    driver_->UnlockSpin(irql);
    return STATUS_SUCCESS;
}

void AsioHost::Stop() {
    const KIRQL irql = driver_->LockSpin();
    StopLocked();
    driver_->UnlockSpin(irql);
}

void AsioHost::StopLocked() {
    if (!running_)
        return;
    for (AsioChannelBinding* b = NextBinding(nullptr); b != nullptr; b = NextBinding(b))
        b->UnlinkRingLocked();
    driver_->Clock().Engine().UnlistAsioHostLocked(this);
    stats_.Priority = kNoPriority;
    running_ = false;
    stats_.Running = 0;
    stats_.BufferFrames = 0;
    stats_.BufferMicroseconds = 0;
}

void AsioHost::SwitchLocked(ULONG frames) {
    position_ += frames;
    if (position_ < bufferFrames_)
        return;
    position_ -= bufferFrames_;
    const LONG switched = InterlockedCompareExchange(PageCounter(0), 0, 0);
    const LONG acknowledged = InterlockedCompareExchange(PageCounter(1), 0, 0);
    if (switched != acknowledged) {
        // The client has not taken the previous switch: count it and catch its counter up.
        ++stats_.MissedSwitches;
        stats_.LostSwitches += static_cast<ULONG>(switched - acknowledged);
        ++driver_->StreamErrorsLocked().MissedAsioSwitches;
        InterlockedExchange(PageCounter(1), switched);
    }
    InterlockedIncrement(PageCounter(0));
    event_.Signal();
    ++stats_.BufferSwitches;
}

ZENTOR_STAT_ASIO_HOST AsioHost::StatisticsLocked() const {
    ZENTOR_STAT_ASIO_HOST copy = stats_;
    for (AsioChannelBinding* b = NextBinding(nullptr); b != nullptr; b = NextBinding(b))
        if (b->Entry() != nullptr && b->Input())
            ++copy.InputChannels;
        else if (b->Entry() != nullptr)
            ++copy.OutputChannels;
    return copy;
}

void AsioHost::ClearStatisticsLocked() {
    stats_.BufferSwitches = 0;
    stats_.MissedSwitches = 0;
    stats_.LostSwitches = 0;
    stats_.ShortestIntervalUs = stats_.LongestIntervalUs = stats_.LastIntervalUs = kNoInterval;
    statsValue_ = 0;
}
