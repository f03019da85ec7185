#include "peers/asio_host/asio_host.h"

#include <algorithm>

namespace peers::asio_host {
namespace {

std::atomic<AsioHost*> gHost{nullptr};
// How many switches the log keeps.
constexpr size_t kLoggedSwitches = 64;

class CallLock {
public:
    explicit CallLock(CRITICAL_SECTION* section) : section_(section) {
        EnterCriticalSection(section_);
    }
    ~CallLock() { LeaveCriticalSection(section_); }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

private:
    CRITICAL_SECTION* section_;
};

} // namespace

AsioHost::AsioHost(HostSupport support) : support_(support) {
    InitializeCriticalSection(&calls_);
    callbacks_.bufferSwitch = OnBufferSwitch;
    callbacks_.sampleRateDidChange = OnSampleRateChange;
    callbacks_.asioMessage = OnMessage;
    callbacks_.bufferSwitchTimeInfo = OnBufferSwitchTimeInfo;
    gHost.store(this);
    requestEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    quitEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, ResetThread, this, 0, nullptr);
}

AsioHost::~AsioHost() {
    SetEvent(quitEvent_);
    WaitForSingleObject(thread_, INFINITE);
    for (HANDLE handle : {thread_, requestEvent_, quitEvent_})
        CloseHandle(handle);
    Release();
    gHost.store(nullptr);
    DeleteCriticalSection(&calls_);
}

HRESULT AsioHost::Load(const CLSID& clsid) {
    void* object = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object);
    if (SUCCEEDED(hr))
        driver_ = static_cast<IASIO*>(object);
    return hr;
}

void AsioHost::Release() {
    CallLock lock(&calls_);
    if (driver_ == nullptr)
        return;
    driver_->stop();
    driver_->disposeBuffers();
    driver_->Release();
    driver_ = nullptr;
}

void AsioHost::Play(LONG output, Generator generator) {
    generators_.emplace_back(output, std::move(generator));
}

void AsioHost::Record(LONG input, size_t words) {
    recordings_.emplace_back(input, words);
}

ASIOError AsioHost::CreateBuffers(const Layout& layout, LONG bufferSize) {
    CallLock lock(&calls_);
    layout_ = layout;
    std::vector<ASIOBufferInfo> infos;
    std::vector<Channel> channels;
    for (bool input : {true, false})
        for (LONG index : input ? layout.inputs : layout.outputs) {
            infos.push_back({input ? ASIOTrue : ASIOFalse, index, {nullptr, nullptr}});
            Channel channel;
            channel.index = index;
            channel.input = input;
            ASIOChannelInfo info{};
            info.channel = index;
            info.isInput = input ? ASIOTrue : ASIOFalse;
            if (driver_->getChannelInfo(&info) == ASE_OK)
                channel.dsd = info.type == ASIOSTDSDInt8MSB1 || info.type == ASIOSTDSDInt8LSB1;
            for (auto& [output, generator] : generators_)
                if (!input && output == index)
                    channel.generator = generator;
            for (auto& [recorded, words] : recordings_)
                if (input && recorded == index) {
                    channel.capacity = words;
                    channel.recorded.reserve(words);
                }
            channels.push_back(std::move(channel));
        }
    bufferSize_.store(bufferSize);
    const ASIOError error = driver_->createBuffers(infos.data(), static_cast<LONG>(infos.size()),
                                                   bufferSize, &callbacks_);
    for (size_t i = 0; i < infos.size(); ++i) {
        channels[i].buffers[0] = infos[i].buffers[0];
        channels[i].buffers[1] = infos[i].buffers[1];
    }
    // No switch comes before start.
    std::lock_guard channelsLock(lock_);
    channels_ = std::move(channels);
    return error;
}

ASIOError AsioHost::Start() {
    CallLock lock(&calls_);
    inStart_.store(true);
    const ASIOError error = driver_->start();
    inStart_.store(false);
    return error;
}

ASIOError AsioHost::Stop() {
    CallLock lock(&calls_);
    return driver_->stop();
}

ASIOError AsioHost::Dispose() {
    CallLock lock(&calls_);
    return driver_->disposeBuffers();
}

std::vector<std::pair<LONG, ULONGLONG>> AsioHost::SwitchLog() const {
    std::lock_guard lock(lock_);
    return switchLog_;
}

std::vector<LONG> AsioHost::Recorded(LONG input) const {
    std::lock_guard lock(lock_);
    for (const Channel& channel : channels_)
        if (channel.input && channel.index == input)
            return channel.recorded;
    return {};
}

std::vector<LONG> AsioHost::Messages() const {
    std::lock_guard lock(lock_);
    return messages_;
}

bool AsioHost::WaitFor(const std::function<bool()>& done, DWORD ms) {
    for (DWORD waited = 0; !done(); waited += 10) {
        if (waited >= ms)
            return false;
        Sleep(10);
    }
    return true;
}

void AsioHost::OnBufferSwitch(LONG index, ASIOBool) {
    if (AsioHost* host = gHost.load())
        host->Process(index, ~0ull);
}

ASIOTime* AsioHost::OnBufferSwitchTimeInfo(ASIOTime* params, LONG index, ASIOBool) {
    if (AsioHost* host = gHost.load())
        host->Process(index, params != nullptr ? AsioJoin(params->timeInfo.samplePosition) : ~0ull);
    return params;
}

void AsioHost::OnSampleRateChange(ASIOSampleRate) {}

LONG AsioHost::OnMessage(LONG selector, LONG value, void*, double*) {
    AsioHost* host = gHost.load();
    return host != nullptr ? host->Answer(selector, value) : 0;
}

LONG AsioHost::Answer(LONG selector, LONG value) {
    {
        std::lock_guard lock(lock_);
        messages_.push_back(selector == kAsioSelectorSupported ? value * 1000 + selector
                                                               : selector);
    }
    switch (selector) {
    case kAsioSelectorSupported:
        if (value == kAsioEngineVersion)
            return support_.engineVersion != 0;
        if (value == kAsioResetRequest)
            return support_.resetRequest;
        if (value == kAsioBufferSizeChange)
            return support_.bufferSizeChange;
        return value == kAsioSupportsTimeInfo && support_.timeInfo;
    case kAsioEngineVersion:
        return support_.engineVersion;
    case kAsioSupportsTimeInfo:
        return support_.timeInfo;
    case kAsioResetRequest:
        if (!support_.resetRequest)
            return 0;
        resetRequested_.store(true);
        SetEvent(requestEvent_);
        return 1;
    case kAsioBufferSizeChange:
        if (!support_.bufferSizeChange)
            return 0;
        sizeChangeRequested_.store(true);
        SetEvent(requestEvent_);
        return 1;
    default:
        return 0;
    }
}

void AsioHost::Process(LONG index, ULONGLONG position) {
    const LONG size = bufferSize_.load();
    for (Channel& channel : channels_) {
        void* half = channel.buffers[index & 1];
        if (half == nullptr)
            continue;
        auto* words = static_cast<LONG*>(half);
        // A DSD frame of 64 one-bit samples is two words.
        const LONG count = channel.dsd ? size / 64 * 2 : size;
        if (channel.input) {
            std::lock_guard lock(lock_);
            for (LONG i = 0; i < count && channel.recorded.size() < channel.capacity; ++i)
                channel.recorded.push_back(words[i]);
        } else if (channel.generator) {
            for (LONG i = 0; i < count; ++i)
                words[i] = channel.generator(channel.word + static_cast<ULONGLONG>(i));
            channel.word += static_cast<ULONGLONG>(count);
        }
    }
    switches_.fetch_add(1);
    if (inStart_.load())
        switchesInStart_.fetch_add(1);
    std::lock_guard lock(lock_);
    if (switchLog_.size() < kLoggedSwitches)
        switchLog_.emplace_back(index, position);
}

void AsioHost::DeferRequests(bool defer) {
    deferred_.store(defer);
    if (!defer)
        SetEvent(requestEvent_);
}

DWORD AsioHost::ResetThread(LPVOID self) {
    static_cast<AsioHost*>(self)->HandleRequests();
    return 0;
}

void AsioHost::HandleRequests() {
    const HANDLE waits[2] = {requestEvent_, quitEvent_};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        if (deferred_.load())
            continue; // left requested: DeferRequests(false) signals again
        const bool reset = resetRequested_.exchange(false);
        const bool sizeChange = sizeChangeRequested_.exchange(false);
        if (!reset && !sizeChange)
            continue;
        CallLock lock(&calls_);
        if (driver_ == nullptr)
            continue;
        LONG size = bufferSize_.load();
        LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        if (driver_->getBufferSize(&minimum, &maximum, &preferred, &granularity) == ASE_OK &&
            (sizeChange || size < minimum))
            size = preferred;
        driver_->stop();
        driver_->disposeBuffers();
        for (Channel& channel : channels_)
            channel.word = 0;
        if (support_.startOverPauseMs != 0)
            Sleep(support_.startOverPauseMs);
        CreateBuffers(layout_, size);
        Start();
        (sizeChange ? sizeChanges_ : resets_).fetch_add(1);
    }
}

} // namespace peers::asio_host
