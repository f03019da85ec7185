// The one driver-wide object: locks, the control device, the device list, the driver's
// settings and the streaming state.
#pragma once

#include "driver/control/control_device.h"
#include "driver/control/pended_requests.h"
#include "driver/core/driver_base.h"
#include "driver/core/kernel_string.h"
#include "driver/core/work_item.h"
#include "driver/stream/stream_clock.h"
#include "zentor_channel_records.h"
#include "zentor_rates.h"
#include "zentor_records.h"

class ClientConnection;
class UsbFunctionDevice;

// How many users of each kind streaming has (changed under the driver-wide mutex).
struct UsageCounts {
    LONG asioClients;
    LONG enabledAsioChannels;
    LONG ksStreams;
    LONG ksMidiPins;
    LONG subscribers;
    LONG streamingUsers;
    LONG levelMeterUsers;
};

class KernelDriver : public DriverBase, public StreamHost {
public:
    KernelDriver();
    ~KernelDriver() override;

    // Keeps a zero-terminated copy of the service key path.
    NTSTATUS Init(PCUNICODE_STRING registryPath) override;
    NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) override;

    // The global pointer: set by the entry routine, cleared by unload.
    static KernelDriver* Get() { return instance_; }
    static void Set(KernelDriver* driver) { instance_ = driver; }

    // The driver-wide mutex (re-entrant for its owner) and spin lock; the mutex is always
    // taken before the spin lock.
    void LockMutex() override;
    void UnlockMutex() override;
    // For waits that other threads must be able to pass: the owner releases the mutex
    // completely (however deep it holds it) and takes it again to the same depth.
    ULONG ReleaseMutexFully();
    void ReacquireMutex(ULONG depth);
    KIRQL LockSpin() override;
    void UnlockSpin(KIRQL irql) override;

    // Device list (changed only under the mutex).
    // Puts a started device into the list in serial order, chooses the streaming devices
    // again and counts a configuration change; whether the choice changed.
    bool InsertDevice(UsbFunctionDevice* device);
    // Takes a device out of the list, chooses again and counts a configuration change.
    void RemoveDevice(UsbFunctionDevice* device);
    void GetDeviceList(ZENTOR_DEVICE_LIST* list);
    UsbFunctionDevice* FindDevice(ULONGLONG deviceId);
    // The device after `device` in list order (the first for null), or null.
    UsbFunctionDevice* NextDevice(UsbFunctionDevice* device);
    bool DeviceListEmpty() const { return IsListEmpty(&devices_); }
    // Chooses the streaming devices under the streaming mode; whether the choice changed.
    bool ChooseStreamingDevices();
    // A new device id: a counter, never 0.
    ULONGLONG NextDeviceId();
    LONG ConfigurationGeneration() const;
    void CountConfigurationChange();

    // Parameters and settings from the service key.
    NTSTATUS ReadSettings();
    const KernelString& RegistryPath() const { return registryPath_; }
    bool EnableDefaultInterface() const { return enableDefaultInterface_; }
    bool EnableImageCrcCheck() const { return enableImageCrcCheck_; }
    bool CustomGuidValid() const { return customGuidValid_; }
    const GUID& CustomGuid() const { return customGuid_; }
    PCWSTR CustomGuidString() const { return customGuidString_; }
    // The GUID string that names the control device: the custom one when valid.
    PCWSTR ControlGuidString() const;
    ULONG StreamingMode() const { return streamingMode_; }

    // Sample rates, buffer sizing and the streaming mode (under the driver-wide mutex).
    // Frames at the current rate in `microseconds` (DSD rates count as 44100 and 88200 frames
    // per second), rounded half up.
    ULONGLONG FramesFor(ULONGLONG microseconds) const;
    const ZENTOR_RATE_ENTRY& CurrentRateEntry() const { return *currentRate_; }
    ULONG CurrentRate() const { return currentRate_->Rate; }
    ULONG IdleSampleRate() const { return idleRate_; }
    void SetIdleSampleRate(ULONG rate) { idleRate_ = rate; }
    // The rates a client may choose: those of the streaming devices' hardware set-ups and the
    // current rate, in table order.
    void GetRateList(ULONG* count, ULONG rates[ZENTOR_RATE_COUNT]);
    void GetSampleRates(ZENTOR_SAMPLE_RATES* rates);
    NTSTATUS SetSampleRate(ULONG rate);
    // The buffer rule: transfer sizes and periods from the buffer index and the ASIO mode.
    NTSTATUS ApplyBufferRule(ULONG bufferIndex, ULONG asioMode);
    NTSTATUS SaveBufferSettings();
    NTSTATUS SetBufferSize(const ZENTOR_BUFFER_SIZE_SETTING& setting);
    void GetBufferInfo(ZENTOR_BUFFER_INFO* info) const;
    ULONGLONG PacketsPerInTransfer() const { return packetsPerInTransfer_; }
    ULONGLONG PacketsPerOutTransfer() const { return packetsPerOutTransfer_; }
    ULONG InTransfersInFlight() const { return inTransfersInFlight_; }
    ULONG OutTransfersInFlight() const { return outTransfersInFlight_; }
    ULONGLONG AsioPeriodMicroseconds() const { return asioPeriodUs_; }
    ULONGLONG KsPeriodMicroseconds() const { return ksPeriodUs_; }
    ULONG KsPolicyFlags() const { return ksPolicyFlags_; }
    // Stores the flags and saves them (a failed write is not reported).
    void SetKsPolicyFlags(ULONG flags);
    NTSTATUS SetStreamingMode(const ZENTOR_STREAMING_MODE_SETTING& setting);
    // The first device in list order that matches the stored "PreferredStreamingDevice".
    UsbFunctionDevice* PreferredDevice();
    // OR of the rate masks of the streaming devices' hardware set-ups.
    ULONG SupportedRateMask();

    // Streaming (the driver-wide state machine, under the driver-wide mutex).
    ULONG StreamingState() const { return streamingState_; }
    // Channel configurations change only while streaming is Down or Unsupported.
    bool ConfigurationChangesAllowed() const {
        return streamingState_ == ZENTOR_STREAMING_STATE_DOWN ||
               streamingState_ == ZENTOR_STREAMING_STATE_UNSUPPORTED;
    }
    // The ids of the ASIO channels of that direction of every streaming device, in device list
    // order, at most 96.
    void GetChannelIdList(bool input, ZENTOR_CHANNEL_ID_LIST* list);
    // The ASIO channel with that id on any streaming device: ZENTOR_STATUS_OBJECT_NOT_FOUND.
    NTSTATUS GetChannelInfo(ULONGLONG id, ZENTOR_CHANNEL_INFO* info);
    // The streaming command; STATUS_PENDING when run-and-wait took the request over.
    NTSTATUS StreamingCommand(const ZENTOR_STREAMING_COMMAND& command, PIRP request);
    NTSTATUS Reset();
    NTSTATUS Prepare(ULONG argument);
    NTSTATUS Unprepare(ULONG argument);
    NTSTATUS Start();
    NTSTATUS Run(PIRP request);
    // Stops the stream clock and the devices' streams. It waits for the clock's work item with
    // the driver-wide mutex released completely and takes it again before it goes on.
    NTSTATUS Stop();
    // The stream clock's verdict on a run (from its work item).
    void CompleteRun(NTSTATUS status) override;
    // Completes at most one pended run-and-wait request with `status`.
    void CompletePended(NTSTATUS status);
    void GetStreamingState(ZENTOR_STREAMING_STATE* state);
    // A copy taken under the driver-wide spin lock.
    void GetStreamErrorCounters(ZENTOR_STREAM_ERROR_COUNTERS* counters);
    // Under the driver-wide spin lock (the stream clock and the engine).
    ZENTOR_STREAM_ERROR_COUNTERS& StreamErrorsLocked() override { return streamErrors_; }
    // The control device's object, for the stream clock's work item.
    PDEVICE_OBJECT WorkDevice() override;
    // Sets the streaming bit of every streaming device whose streams are started.
    NTSTATUS SetRunBits() override;
    StreamClock& Clock() { return clock_; }
    // Over the device list: start or run every streaming device (ZENTOR_STATUS_OBJECT_NOT_FOUND
    // when none streams, else the first failure); stop or unprepare every device (all of them;
    // the first failure is returned).
    NTSTATUS StartDevices();
    NTSTATUS RunDevices();
    NTSTATUS StopDevices();
    void UnprepareDevices(ULONG nextRate, ULONG argument);
    // Whether a streaming device has streams prepared (what the stream clock drives).
    bool AnyStreamsPrepared();
    UsageCounts& Usage() { return usage_; }
    // The run-and-wait requests that wait for the streams.
    PendedRequests& Pended() { return pended_; }

    // The idle notification: 3004 to the server 3000 ms after the last user of streaming
    // left (re-arming restarts the time). Withdraw makes a callback that has not taken the
    // mutex yet a no-op (under the mutex); WaitIdleNotification waits for a running one
    // (never while holding the mutex).
    void ArmIdleNotification();
    void WithdrawIdleNotification();
    void WaitIdleNotification() { idleTimer_.Cancel(); }

    // The driver's own notifications: at PASSIVE_LEVEL with the mutex held they are
    // delivered at once, above it they are queued for a work item. With a sender, the
    // connections of the sender's process do not receive it.
    NTSTATUS PostNotification(ULONG code, const ClientConnection* sender, const void* payload,
                              ULONG length);
    NTSTATUS PostNotification(ULONG code, const void* payload, ULONG length) {
        return PostNotification(code, nullptr, payload, length);
    }

    ControlDevice& Control() { return control_; }
    // The reflected CRC-32 table (polynomial 0xEDB88320).
    const ULONG* Crc32Table() const { return crc32_; }

private:
    static KernelDriver* instance_;

    KernelString registryPath_;
    KMUTEX mutex_;
    ULONG mutexDepth_ = 0; // the owner's recursion count
    KSPIN_LOCK spinLock_;
    ControlDevice control_;
    LIST_ENTRY devices_; // UsbFunctionDevice objects in serial order
    OneShotTimer idleTimer_;
    ULONG idleDelayMs_ = 3000;
    ULONG idleGeneration_ = 0; // a callback armed under another generation does nothing
    static WORK_CALLBACK IdleNotificationExpired;
    // Every change of the state (and only a change) is notified.
    void SetStreamingState(ULONG state);
    UsageCounts usage_ = {};
    PendedRequests pended_;

    // Interface settings.
    WCHAR customGuidString_[48] = {};
    GUID customGuid_ = {};
    bool customGuidValid_ = false;
    bool enableDefaultInterface_ = true;
    bool enableImageCrcCheck_ = true;
    ULONG streamingMode_ = 0;

    // Rates and buffers.
    const ZENTOR_RATE_ENTRY* currentRate_ = &kZentorRateTable[1]; // 48000 Hz
    ULONG idleRate_ = 48000;
    ULONG strmBufSizeVal_[6] = {1, 2, 4, 8, 12, 16}; // transfer lengths in ms
    ULONG bufferIndex_ = 5;
    ULONG asioMode_ = 1;
    ULONG ksBufferSetting_ = 3;
    ULONGLONG packetsPerInTransfer_ = 0;
    ULONGLONG packetsPerOutTransfer_ = 0;
    ULONG inTransfersInFlight_ = 0;
    ULONG outTransfersInFlight_ = 0;
    ULONGLONG asioPeriodUs_ = 0;
    ULONGLONG ksPeriodUs_ = 0;
    ULONG ksPolicyFlags_ = 0;

    ULONG streamingState_ = ZENTOR_STREAMING_STATE_DOWN;
    StreamClock clock_;
    ZENTOR_STREAM_ERROR_COUNTERS streamErrors_ = {}; // under the spin lock
    volatile LONG configurationGeneration_ = 0;
    volatile LONG64 lastDeviceId_ = 0;
    ULONG crc32_[256] = {};
};
