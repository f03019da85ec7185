// Buffers, start and stop, and the buffer-switch thread that calls the host.
#include <atomic>
#include <vector>

#include "asio/asio_build.h"
#include "asio/asio_driver.h"

namespace {

ULONG Load(const ULONG& word) {
    return std::atomic_ref<ULONG>(const_cast<ULONG&>(word)).load();
}
void Store(ULONG& word, ULONG value) {
    std::atomic_ref<ULONG>(word).store(value);
}

} // namespace

LONG AsioDriver::AskHost(LONG selector, LONG value) {
    if (callbacks_ == nullptr || callbacks_->asioMessage == nullptr)
        return 0;
    return callbacks_->asioMessage(selector, value, nullptr, nullptr);
}

ASIOError AsioDriver::createBuffers(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                    ASIOCallbacks* callbacks) {
    if (state_ != kInitialised)
        return ASE_NotPresent;
    if (bufferInfos == nullptr || callbacks == nullptr || numChannels <= 0)
        return ASE_InvalidParameter;
    for (LONG i = 0; i < numChannels; ++i)
        bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
    // Sizes the driver does not offer (below what the kernel driver can switch, above the
    // largest, in DSD mode not whole frames of 64 samples: the halves would be smaller than
    // the host believes), and a channel asked for twice (its one buffer could not be two), are
    // refused before anything is made.
    const LONG driverSize = DriverBufferSize();
    if (bufferSize <= 0 || bufferSize < MinimumBufferSize(driverSize) ||
        bufferSize > MaximumBufferSize(driverSize) || (dsd_ && bufferSize % 64 != 0))
        return ASE_InvalidParameter;
    const ULONG frames = static_cast<ULONG>(dsd_ ? bufferSize / 64 : bufferSize);
    for (LONG i = 0; i < numChannels; ++i)
        for (LONG j = 0; j < i; ++j)
            if ((bufferInfos[i].isInput != 0) == (bufferInfos[j].isInput != 0) &&
                bufferInfos[i].channelNum == bufferInfos[j].channelNum)
                return ASE_InvalidParameter;

    bufferFrames_ = frames;
    callbacks_ = callbacks;
    CurrentList().ReleaseActive();
    // What was queued before the buffers existed is of no concern to this host, except a rate
    // change that left it with another size than the driver's: a host that started over on
    // the 3010 of a rate change and is creating its buffers again before it heard the 3011
    // still gets the new size (start asks it).
    sizeChangePending_ = DropNotifications() && bufferSize != driverSize;

    page_ = static_cast<ZENTOR_ASIO_SHARED_PAGE*>(VirtualAlloc(
        nullptr, sizeof(ZENTOR_ASIO_SHARED_PAGE), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    bufferEvent_.Set(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ZENTOR_ASIO_BUFFER_SWITCH_SETUP setup{};
    setup.PageAddress = reinterpret_cast<ULONG_PTR>(page_);
    setup.EventHandle = reinterpret_cast<ULONG_PTR>(bufferEvent_.Get());
    setup.BufferFrames = frames;
    if (page_ == nullptr || bufferEvent_.IsNull() || client_.SetupBufferSwitch(setup) != 0) {
        ReleaseBuffers();
        return ASE_NoMemory;
    }
    // The state says buffers exist from here on, so a failure below releases them.
    state_ = kBuffersCreated;
    for (LONG i = 0; i < numChannels; ++i) {
        AsioChannelList& list = CurrentList();
        ASIOBufferInfo& request = bufferInfos[i];
        AsioClientChannel* channel = request.isInput ? list.GetInput(request.channelNum)
                                                     : list.GetOutput(request.channelNum);
        ASIOError error = ASE_OK;
        if (channel == nullptr)
            error = ASE_InvalidParameter;
        else if (!list.Activate(channel, frames))
            error = ASE_NoMemory;
        else
            error = AttachChannel(request, channel);
        if (error != ASE_OK) {
            ReleaseBuffers();
            for (LONG k = 0; k < numChannels; ++k)
                bufferInfos[k].buffers[0] = bufferInfos[k].buffers[1] = nullptr;
            return error;
        }
    }
    AskHostSupport();
    return ASE_OK;
}

ASIOError AsioDriver::AttachChannel(ASIOBufferInfo& request, AsioClientChannel* channel) {
    if (!channel->IsDummy()) {
        ZENTOR_ASIO_BUFFER_ATTACH attach{};
        attach.ChannelId = channel->Id();
        attach.HalfBytes = channel->BufferBytes() / 2;
        attach.SampleSize = 4;
        attach.BufferAddress = reinterpret_cast<ULONG_PTR>(channel->Buffer());
        // A channel the kernel driver does not take leaves the host without a buffer it
        // asked for: the whole creation fails.
        if (client_.EnableChannel(channel->Id()) != 0 || client_.AttachBuffer(attach) != 0)
            return ASE_HWMalfunction;
    }
    request.buffers[0] = channel->Buffer();
    request.buffers[1] = channel->SecondHalf();
    return ASE_OK;
}

void AsioDriver::AskHostSupport() {
    timeInfoMode_ = AskHost(kAsioSupportsTimeInfo, 0) > 0;
    if (timeInfoMode_) {
        time_ = ASIOTime{};
        time_.timeInfo.speed = 1.0;
        const ULONG rate = RateInfo().Rates.CurrentRate;
        time_.timeInfo.sampleRate =
            static_cast<ASIOSampleRate>(rate) * (kAsioEarlierBuild && dsd_ ? 64 : 1);
        time_.timeInfo.flags =
            kSystemTimeValid | kSamplePositionValid | kSampleRateValid | kSpeedValid;
    }
    engineVersion_ = AskHost(kAsioSelectorSupported, kAsioEngineVersion) != 0
                         ? AskHost(kAsioEngineVersion, 0)
                         : -1;
    canResetRequest_ = AskHost(kAsioSelectorSupported, kAsioResetRequest) > 0;
    canBufferSizeChange_ = AskHost(kAsioSelectorSupported, kAsioBufferSizeChange) > 0;
    canResyncRequest_ = AskHost(kAsioSelectorSupported, kAsioResyncRequest) > 0;
    canLatenciesChanged_ = AskHost(kAsioSelectorSupported, kAsioLatenciesChanged) > 0;
}

bool AsioDriver::DropNotifications() {
    bool rateChanged = false;
    ZentorMessage message;
    while (client_.GetNotification(&message) == 0)
        rateChanged = rateChanged ||
                      (message.Header.Code == ZENTOR_MSG_SAMPLE_RATE_CHANGED && !kAsioEarlierBuild);
    return rateChanged;
}

void AsioDriver::ReleaseBuffers() {
    callbacks_ = nullptr;
    sizeChangePending_ = false;
    for (AsioChannelList* list : {&pcmList_, &dsdList_}) {
        list->DisableActive(client_);
        list->ReleaseActive();
    }
    if (client_.IsOpen())
        (void)client_.ReleaseBufferSwitch();
    bufferEvent_.Close();
    if (page_ != nullptr)
        VirtualFree(page_, 0, MEM_RELEASE);
    page_ = nullptr;
    if (state_ > kInitialised)
        state_ = kInitialised;
    bufferFrames_ = 0;
    if (layoutChanged_) {
        layoutChanged_ = false;
        pcmList_.Clear();
        dsdList_.Clear();
        (void)EnumerateChannels();
    }
}

ASIOError AsioDriver::disposeBuffers() {
    stop();
    ReleaseBuffers();
    return ASE_OK;
}

ASIOError AsioDriver::start() {
    if (state_ == kRunning)
        return ASE_OK;
    if (state_ != kBuffersCreated || callbacks_ == nullptr)
        return ASE_NotPresent;
    if (!WaitForStreamingReady())
        return ASE_NotPresent;
    if (sizeChangePending_ && canBufferSizeChange_)
        (void)AskHost(kAsioBufferSizeChange, 0);
    sizeChangePending_ = false;
    // A rate or configuration change since the buffers were created is the host's to act on.
    ProcessNotifications();
    timerPeriod_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    ResetEvent(stopEvent_.Get());
    ResetEvent(startedEvent_.Get());
    state_ = kRunning;
    startResult_ = 0;
    if (thread_.Start(&forwarder_) != 0) {
        state_ = kBuffersCreated;
        EndTimerPeriod();
        return ASE_NotPresent;
    }
    WaitForSingleObject(startedEvent_.Get(), INFINITE);
    if (startResult_ != 0) {
        // The kernel driver did not start switching: the thread has ended by itself.
        (void)thread_.Wait();
        state_ = kBuffersCreated;
        EndTimerPeriod();
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError AsioDriver::stop() {
    if (!stopEvent_.IsNull())
        SetEvent(stopEvent_.Get());
    (void)thread_.Wait();
    if (state_ == kRunning)
        state_ = kBuffersCreated;
    EndTimerPeriod();
    return ASE_OK;
}

void AsioDriver::EndTimerPeriod() {
    if (timerPeriod_)
        timeEndPeriod(1);
    timerPeriod_ = false;
}

ASIOError AsioDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (sPos == nullptr || tStamp == nullptr)
        return ASE_InvalidParameter;
    WnCriticalSectionLock lock(lock_);
    *sPos = AsioSplit(publishedPosition_);
    *tStamp = AsioSplit(publishedTime_);
    return ASE_OK;
}

DWORD AsioDriver::ThreadCallback() {
    const HANDLE waits[3] = {bufferEvent_.Get(), client_.EventB(), stopEvent_.Get()};
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    {
        WnCriticalSectionLock lock(lock_);
        position_ = 0;
        publishedPosition_ = 0;
        publishedTime_ = 0;
    }
    CurrentList().ClearActiveInputBuffers();
    CurrentList().ClearActiveOutputBuffers();
    // The host fills both output halves before the device starts; these two switches are
    // not the device's and are not acknowledged.
    Store(page_->SwitchCounter, 0);
    DeliverBufferSwitch();
    Store(page_->SwitchCounter, 1);
    DeliverBufferSwitch();
    startResult_ = client_.Start();
    SetEvent(startedEvent_.Get());
    if (startResult_ != 0)
        return startResult_;
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            DeliverBufferSwitch();
            std::atomic_ref<ULONG>(page_->AcknowledgedCounter).fetch_add(1);
        } else if (woken == WAIT_OBJECT_0 + 1) {
            ProcessNotifications();
        } else {
            break;
        }
    }
    (void)client_.Stop();
    return 0;
}

void AsioDriver::DeliverBufferSwitch() {
    const ULONGLONG now = static_cast<ULONGLONG>(timeGetTime()) * 1000000;
    const LONG index = static_cast<LONG>(Load(page_->SwitchCounter) & 1);
    {
        WnCriticalSectionLock lock(lock_);
        publishedPosition_ = position_;
        publishedTime_ = now;
        time_.timeInfo.samplePosition = AsioSplit(position_);
        time_.timeInfo.systemTime = AsioSplit(now);
    }
    if (timeInfoMode_ && callbacks_->bufferSwitchTimeInfo != nullptr)
        callbacks_->bufferSwitchTimeInfo(&time_, index, ASIOTrue);
    else if (callbacks_->bufferSwitch != nullptr)
        callbacks_->bufferSwitch(index, ASIOTrue);
    position_ += PositionStep();
}

void AsioDriver::ProcessNotifications() {
    ZentorMessage message;
    while (client_.GetNotification(&message) == 0) {
        const ULONG code = message.Header.Code;
        if (code == ZENTOR_MSG_STREAMING_CONFIG_CHANGED) {
            (void)ReadRateInfo();
            if (canResetRequest_)
                (void)AskHost(kAsioResetRequest, 0);
        } else if (code == ZENTOR_MSG_SAMPLE_RATE_CHANGED && !kAsioEarlierBuild) {
            (void)ReadRateInfo();
            if (canBufferSizeChange_)
                (void)AskHost(kAsioBufferSizeChange, 0);
            else if (canResetRequest_)
                (void)AskHost(kAsioResetRequest, 0);
        }
    }
}
