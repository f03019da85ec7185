// The driver object: COM identity, construction and destruction, initialisation, channel
// enumeration and the queries that need no buffers.
#include "asio/asio_driver.h"

#include <new>

#include "asio/asio_build.h"
#include "asio/asio_image.h"
#include "asio/asio_registration.h"
#include "lib/wn/wn_string.h"
#include "zentor_status.h"

namespace {

constexpr const WCHAR* kNoDevice = u"No device is connected to the PC.";
constexpr int kStreamingReadyReads = 201;
constexpr DWORD kStreamingReadyStepMs = 10;

} // namespace

CUnknown* AsioDriver::Create(IUnknown* outer) {
    auto* driver = new (std::nothrow) AsioDriver(outer);
    if (driver != nullptr && driver->custom_ == nullptr) {
        delete driver;
        return nullptr;
    }
    return driver;
}

AsioDriver::AsioDriver(IUnknown* outer)
    : CUnknown(u"ASIODRV", outer, &AsioServerModule()), custom_(AsioCustom::Create()) {
    forwarder_.Bind(this, &AsioDriver::ThreadCallback);
}

AsioDriver::~AsioDriver() {
    // The host goes first: it is never called again, its buffers are released, and only
    // then does the device return to PCM.
    stop();
    callbacks_ = nullptr;
    ReleaseBuffers();
    if (dsd_ && !kAsioEarlierBuild)
        (void)SetIoFormat(false);
    // Members then close the connection (the kernel driver removes the ASIO host) and the
    // events.
}

HRESULT AsioDriver::QueryInterface(REFIID riid, void** ppv) {
    return GetOwner()->QueryInterface(riid, ppv);
}

ULONG AsioDriver::AddRef() {
    return GetOwner()->AddRef();
}

ULONG AsioDriver::Release() {
    return GetOwner()->Release();
}

HRESULT AsioDriver::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, QUINTARA_ASIO_CLSID))
        return GetInterface(static_cast<IASIO*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void AsioDriver::SetError(const WCHAR* text) {
    WnCopyString(errorText_, text, 128);
}

ASIOBool AsioDriver::init(void*) {
    if (state_ != kCreated)
        return ASIOTrue;
    startedEvent_.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    stopEvent_.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (startedEvent_.IsNull() || stopEvent_.IsNull())
        return ASIOFalse;
    if (client_.Open(custom_->GetInterfaceGuidString(), true, true) != 0) {
        SetError(kNoDevice);
        return ASIOFalse;
    }
    if (client_.RegisterClient(ZENTOR_CLIENT_ASIO) != 0) {
        SetError(kNoDevice);
        client_.Close();
        return ASIOFalse;
    }
    if (!WaitForStreamingReady()) {
        client_.Close();
        return ASIOFalse;
    }
    // Without rates or channels the host could do nothing with the driver: that is a failed
    // initialisation, not a driver without channels.
    if (ReadRateInfo() != 0) {
        SetError(kNoDevice);
        client_.Close();
        return ASIOFalse;
    }
    {
        WnCriticalSectionLock lock(lock_);
        position_ = 0;
        publishedPosition_ = 0;
        publishedTime_ = 0;
    }
    pcmList_.Clear();
    dsdList_.Clear();
    if (EnumerateChannels() != 0)
        return ASIOFalse; // the connection is closed and the error text set
    state_ = kInitialised;
    return ASIOTrue;
}

bool AsioDriver::WaitForStreamingReady() {
    for (int read = 0; read < kStreamingReadyReads; ++read) {
        ZENTOR_STREAMING_STATE state{};
        if (client_.GetStreamingState(&state) != 0 || state.State == ZENTOR_STREAMING_STATE_ERROR)
            return false;
        if (state.State == ZENTOR_STREAMING_STATE_RUNNING)
            return true;
        if (read + 1 < kStreamingReadyReads)
            Sleep(kStreamingReadyStepMs);
    }
    return false;
}

DWORD AsioDriver::ReadChannels(AsioChannelList* pcm, AsioChannelList* dsd) {
    ZentorAsioChannelIds ids{};
    const DWORD status = client_.GetChannelIds(&ids);
    if (status != 0)
        return status;
    for (const ZENTOR_CHANNEL_ID_LIST* list : {&ids.Inputs, &ids.Outputs})
        for (ULONG i = 0; i < list->Count; ++i) {
            ZENTOR_CHANNEL_INFO info{};
            const ULONGLONG id = list->Ids[i];
            if (client_.GetChannelInfo(id, &info) != 0)
                continue;
            (info.Format == ZENTOR_CHANNEL_FORMAT_DSD ? dsd : pcm)->AddChannel(info, false);
        }
    pcm->AddDummyOutputs();
    return 0;
}

void AsioDriver::ChannelsUnreadable() {
    SetError(kNoDevice);
    // While the host holds buffers the connection stays: the kernel driver has them locked and
    // the buffer-switch thread waits on the connection's event.
    if (state_ < kBuffersCreated)
        client_.Close();
}

DWORD AsioDriver::EnumerateChannels() {
    AsioChannelList pcm;
    AsioChannelList dsd;
    DWORD status = ReadChannels(&pcm, &dsd);
    if (status != 0) {
        ChannelsUnreadable();
        return status;
    }
    if (pcmList_.HasSameLayout(pcm) && dsdList_.HasSameLayout(dsd))
        return 0;
    if (state_ >= kBuffersCreated) {
        // The host holds buffers of the current lists: they are rebuilt once it disposes.
        layoutChanged_ = true;
        return 0;
    }
    pcmList_.Clear();
    dsdList_.Clear();
    status = ReadChannels(&pcmList_, &dsdList_);
    if (status != 0)
        ChannelsUnreadable();
    return status;
}

DWORD AsioDriver::ReadRateInfo() {
    ZENTOR_ASIO_RATE_INFO info{};
    const DWORD status = client_.GetRateInfo(&info);
    if (status == 0) {
        WnCriticalSectionLock lock(lock_);
        rateInfo_ = info;
    }
    return status;
}

ZENTOR_ASIO_RATE_INFO AsioDriver::RateInfo() {
    WnCriticalSectionLock lock(lock_);
    return rateInfo_;
}

void AsioDriver::getDriverName(char* name) {
    if (name != nullptr)
        WnCopyStringToAnsi(name, custom_->GetDescription(), 32);
}

LONG AsioDriver::getDriverVersion() {
    return kAsioDriverVersion;
}

void AsioDriver::getErrorMessage(char* string) {
    if (string != nullptr)
        WnCopyStringToAnsi(string, errorText_, 124);
}

ASIOError AsioDriver::getChannels(LONG* numInputChannels, LONG* numOutputChannels) {
    const AsioChannelList& list = CurrentList();
    if (numInputChannels != nullptr)
        *numInputChannels = list.Inputs();
    if (numOutputChannels != nullptr)
        *numOutputChannels = list.Outputs();
    return list.IsEmpty() ? ASE_NotPresent : ASE_OK;
}

ASIOError AsioDriver::getLatencies(LONG* inputLatency, LONG* outputLatency) {
    ZENTOR_ASIO_LATENCIES latencies{};
    LONGLONG input = 0;
    LONGLONG output = 0;
    if (client_.GetLatencies(&latencies) == 0) {
        // Host samples, as every other quantity: DSD frames carry 64 samples.
        const LONGLONG scale = dsd_ ? 64 : 1;
        input = (static_cast<LONGLONG>(latencies.InputFrames) + bufferFrames_) * scale;
        output = (static_cast<LONGLONG>(latencies.OutputFrames) + bufferFrames_) * scale;
    }
    if (inputLatency != nullptr)
        *inputLatency = static_cast<LONG>(input > 0x7FFFFFFF ? 0x7FFFFFFF : input);
    if (outputLatency != nullptr)
        *outputLatency = static_cast<LONG>(output > 0x7FFFFFFF ? 0x7FFFFFFF : output);
    return ASE_OK;
}

ASIOError AsioDriver::getClockSources(ASIOClockSource* clocks, LONG* numSources) {
    if (CurrentList().IsEmpty())
        return ASE_NotPresent;
    if (clocks == nullptr || numSources == nullptr || *numSources <= 0)
        return ASE_InvalidParameter;
    clocks[0] = ASIOClockSource{};
    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    WnCopyStringA(clocks[0].name, "Computer", sizeof clocks[0].name);
    *numSources = 1;
    return ASE_OK;
}

ASIOError AsioDriver::setClockSource(LONG reference) {
    if (CurrentList().IsEmpty())
        return ASE_NotPresent;
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError AsioDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (info == nullptr)
        return ASE_InvalidParameter;
    const AsioChannelList& list = CurrentList();
    const AsioClientChannel* channel =
        info->isInput ? list.GetInput(info->channel) : list.GetOutput(info->channel);
    if (channel == nullptr)
        return ASE_NotPresent;
    info->type = channel->IsDsd() ? ASIOSTDSDInt8MSB1 : ASIOSTInt32LSB;
    info->channelGroup = 0;
    info->isActive = channel->Buffer() != nullptr ? ASIOTrue : ASIOFalse;
    WnCopyStringToAnsi(info->name, channel->Info().Name, sizeof info->name);
    return ASE_OK;
}

ASIOError AsioDriver::controlPanel() {
    WCHAR path[260] = {};
    if (GetModuleFileNameW(AsioModuleInstance(), path, 260) == 0 || path[0] == 0)
        return ASE_NotPresent;
    WCHAR drive[_MAX_DRIVE] = {};
    WCHAR folder[_MAX_DIR] = {};
    WCHAR name[_MAX_FNAME] = {};
    WCHAR extension[_MAX_EXT] = {};
    if (_wsplitpath_s(path, drive, folder, name, extension) != 0)
        return ASE_NotPresent;
    WCHAR joined[_MAX_DRIVE + _MAX_DIR] = {};
    WnCopyString(joined, drive, std::size(joined));
    WnAppendString(joined, folder, std::size(joined));
    return custom_->LaunchControlPanel(AsioModuleInstance(), joined);
}

ASIOError AsioDriver::outputReady() {
    return ASE_NotPresent;
}
