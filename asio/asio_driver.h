// The ASIO driver object that hosts create through COM and use through IASIO: initialisation
// against the kernel driver, the channel lists (PCM and DSD), queries, sample rates and the
// PCM/DSD switch, buffer creation with the shared page and event, and the time-critical
// buffer-switch thread that calls the host.
#pragma once

#include <memory>

#include "asio/asio_channel_list.h"
#include "asio/asio_custom.h"
#include "asio/zentor_asio_client.h"
#include "lib/wn/wn_critical_section.h"
#include "lib/wn/wn_thread.h"
#include "platform/com/com_server.h"
#include "platform/com/iasio.h"

class AsioDriver final : public IASIO, public CUnknown {
public:
    // The class factory's creation function: the object, or null.
    static CUnknown* Create(IUnknown* outer);
    ~AsioDriver() override;

    // IUnknown, forwarded to the controlling object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // QUINTARA_ASIO_CLSID gives IASIO; everything else goes to the base.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    LONG getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(LONG* numInputChannels, LONG* numOutputChannels) override;
    ASIOError getLatencies(LONG* inputLatency, LONG* outputLatency) override;
    ASIOError getBufferSize(LONG* minSize, LONG* maxSize, LONG* preferredSize,
                            LONG* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, LONG* numSources) override;
    ASIOError setClockSource(LONG reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(LONG selector, void* opt) override;
    ASIOError outputReady() override;

    // The buffer-switch thread's body.
    DWORD ThreadCallback();

private:
    enum State { kCreated = 0, kInitialised = 1, kBuffersCreated = 2, kRunning = 3 };

    explicit AsioDriver(IUnknown* outer);

    AsioChannelList& CurrentList() { return dsd_ ? dsdList_ : pcmList_; }
    void SetError(const WCHAR* text);
    bool WaitForStreamingReady();
    DWORD EnumerateChannels();
    // The channels could not be read: the error text is set, and the connection closed unless
    // the host holds buffers.
    void ChannelsUnreadable();
    // Reads the driver's channels into the two lists.
    DWORD ReadChannels(AsioChannelList* pcm, AsioChannelList* dsd);
    DWORD ReadRateInfo();
    // The last rate information read (the buffer-switch thread reads it again on
    // notifications).
    ZENTOR_ASIO_RATE_INFO RateInfo();
    bool RateListed(ULONG rate);
    // The earlier build's checks before a rate is looked at: channels listed, the rate
    // information read again, the rate a whole number of Hz.
    ASIOError EarlierRate(ASIOSampleRate sampleRate, ULONG* rate);
    // The first listed rate of the format's class (DSD: 2822400 Hz and up; PCM: up to
    // 384000 Hz), 0 when none.
    ULONG FindFormatRate(bool dsd);
    ASIOError SetIoFormat(bool dsd);
    // Requests a listed rate of the current format; re-enumerates and asks the host for a
    // reset when the rate changed.
    ASIOError ChangeRate(ULONG rate);
    // The kernel driver's ASIO buffer in host samples, read again.
    LONG DriverBufferSize();
    // With the driver's size `n`: the smallest buffer the host may ask for, in host samples
    // (the smallest size getBufferSize reports, never below a millisecond of frames), and the
    // largest (the largest size of the table, or `n` when it is larger).
    LONG MinimumBufferSize(LONG n);
    LONG MaximumBufferSize(LONG n);
    // Hands an activated channel's buffer to the kernel driver and to the host.
    ASIOError AttachChannel(ASIOBufferInfo& request, AsioClientChannel* channel);
    void AskHostSupport();
    LONG AskHost(LONG selector, LONG value);
    // Forgets the host's callbacks, releases every buffer, the page and the event, and
    // rebuilds the channel lists when their layout changed meanwhile.
    void ReleaseBuffers();
    void EndTimerPeriod();
    void DeliverBufferSwitch();
    void ProcessNotifications();
    // Reads every queued notification without acting on it; true when a rate change was
    // among them.
    bool DropNotifications();
    // How many driver frames a host buffer switch advances the sample position by.
    ULONGLONG PositionStep() const {
        return static_cast<ULONGLONG>(bufferFrames_) * (dsd_ ? 64 : 1);
    }

    ZentorAsioClient client_;
    WCHAR errorText_[128] = {};
    ASIOCallbacks* callbacks_ = nullptr;
    State state_ = kCreated;

    bool timeInfoMode_ = false;
    bool canResetRequest_ = false;
    bool canResyncRequest_ = false;
    bool canBufferSizeChange_ = false;
    bool canLatenciesChanged_ = false;
    bool timeCodeRead_ = false;
    LONG engineVersion_ = -1;
    bool timerPeriod_ = false;

    // The thread's running sample position (host samples), and the position and system time
    // (ns) it published at the last switch; the lock guards what is published and the rate
    // information.
    ULONGLONG position_ = 0;
    ULONGLONG publishedPosition_ = 0;
    ULONGLONG publishedTime_ = 0;
    ASIOTime time_{};
    WnCriticalSection lock_;

    WnThreadCallbackForwarderT<AsioDriver> forwarder_;
    WnThread thread_;
    WnEvent startedEvent_;
    WnEvent stopEvent_;
    // The kernel driver's answer to the start of buffer switching, set by the thread before
    // it signals the started event.
    DWORD startResult_ = 0;

    ZENTOR_ASIO_SHARED_PAGE* page_ = nullptr;
    WnEvent bufferEvent_;

    AsioChannelList pcmList_;
    AsioChannelList dsdList_;
    // A channel layout change found while the host held buffers: the lists are rebuilt when
    // the buffers go.
    bool layoutChanged_ = false;
    // A rate change was dropped at createBuffers while the host's size differs from the
    // driver's: start asks the host for a buffer-size change.
    bool sizeChangePending_ = false;
    ZENTOR_ASIO_RATE_INFO rateInfo_{};
    ULONG bufferFrames_ = 0;
    std::unique_ptr<AsioCustom> custom_;
    bool dsd_ = false;
};
