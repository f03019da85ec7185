// The driver's object for one physical interface: the function device attached above the USB
// device, and the owner of everything that belongs to that device.
#pragma once

#include "driver/boot/command_transport.h"
#include "driver/boot/message_in_pipe.h"
#include "driver/core/bus_function_device_base.h"
#include "driver/core/list_link.h"
#include "driver/core/usb_configuration.h"
#include "driver/core/usb_pipe.h"
#include "driver/core/work_item.h"
#include "driver/dsp/matrix_mixer.h"
#include "driver/dsp/output_steps.h"
#include "driver/stream/channel_set_manager.h"
#include "driver/stream/iso_in_stream.h"
#include "driver/stream/iso_out_stream.h"
#include "driver/stream/midi_port_set.h"
#include "platform/usb/usbbusif.h"
#include "zentor_plugin.h"

class KernelDriver;
class KernelString;
class ReadOnlyFile;
class RegistryKey;
struct RateSummary;

class StatisticsWriter;

class UsbFunctionDevice : public BusFunctionDeviceBase, private MixerHost {
public:
    explicit UsbFunctionDevice(KernelDriver* driver);
    ~UsbFunctionDevice() override;

    // The attach step of AddDevice: device object, attachment, device interfaces.
    NTSTATUS Attach(PDEVICE_OBJECT physicalDevice);

    // The driver-wide mutex.
    void Lock() override;
    void Unlock() override;

    // Identity, as the device list reports it.
    ULONGLONG DeviceId() const { return deviceId_; }
    USHORT VendorId() const { return deviceDescriptor_.idVendor; }
    USHORT ProductId() const { return deviceDescriptor_.idProduct; }
    PCWSTR Serial() const { return serial_; }
    // The configuration has the streaming interface (two interfaces or more).
    bool HighSpeed() const { return highSpeed_; }
    // The port the device runs on is a high-speed port.
    bool OnHighSpeedPort() const { return onHighSpeedPort_; }
    bool Booted() const { return booted_; }
    bool StreamingDevice() const { return streamingDevice_; }
    // Under the spin lock: the device record and, for a streaming device, its streams, channel
    // set and MIDI ports.
    void AddStatistics(StatisticsWriter& writer);
    bool PrimaryStreamingDevice() const { return primaryStreamingDevice_; }
    void SetStreamingDevice(bool streaming, bool primary) {
        streamingDevice_ = streaming;
        primaryStreamingDevice_ = primary;
    }
    bool PluginAttached() const { return plugin_ != nullptr; }
    // The plug-in's object (read and changed under the driver-wide spin lock), or null.
    IZentorPlugin* Plugin() const { return plugin_; }
    // The plug-in with the mixer hooks it asked for at the rate being prepared.
    MixerPluginHooks PluginHooks() const { return {plugin_, pluginSide_[0], pluginSide_[1]}; }
    bool StreamsStarted() const { return streamsStarted_; }
    bool SpdifThrough() const { return spdifThrough_; }
    // S/PDIF through on or off: control register bit 3 (written with read-back; its failure
    // is returned), then "EnableSpdifThrough" in the device key's "Settings".
    NTSTATUS SetSpdifThrough(bool on);
    // The volume record of a sound device (ZENTOR_STATUS_OBJECT_NOT_FOUND for no sound device
    // of that direction and endpoint id). A set that changes something tells the KS children
    // 100 ms later (a further change restarts the wait).
    NTSTATUS GetSoundDeviceVolume(ZENTOR_SOUND_DEVICE_VOLUME* record);
    NTSTATUS SetSoundDeviceVolume(const ZENTOR_SOUND_DEVICE_VOLUME& record);
    // Endpoint changes told to the KS children so far.
    ULONG EndpointNotices() const { return endpointNotices_; }
    // The two device options, A (0) and B (1): 0 after creation, bytes as user mode set them;
    // the mixer takes their truth values (A: bypass, B: mute override) at once.
    UCHAR DeviceOption(ULONG which) const { return deviceOptions_[which & 1]; }
    void SetDeviceOption(ULONG which, UCHAR value);
    // The matrix mixer with its level meters (requests under the driver-wide mutex; what the
    // audio path reads under the spin lock).
    MatrixMixer& Mixer() { return mixer_; }
    // The level meters on (reset) or off, as connections register and leave the meter role.
    void SwitchLevelMeters(bool on);
    // Drops the ASIO channel and sound-device configurations the server loaded, and the MIDI
    // port names taken from them (when the server's connection goes).
    void DropServerConfigurations();
    const UCHAR* DeviceInfo() const { return deviceInfo_; }
    bool InDeviceList() const { return inDeviceList_; }

    UsbConfiguration& Configuration() { return configuration_; }
    KernelDriver* Driver() const { return driver_; }

    // The device's link in the driver's device list.
    ListLink<UsbFunctionDevice> deviceListLink_;
    bool inDeviceList_ = false;

    // Boot stages (under the driver-wide mutex): 0 when booted and ready,
    // ZENTOR_STATUS_NEW_ENUM_EXPECTED when an image or a command was sent and the device will
    // come back as a new device (or, for a device met for the first time, when the boot retry
    // timer will download the boot loader), else a failure. With `retry` the boot loader is
    // downloaded whatever the device runs.
    NTSTATUS Boot(bool retry);
    // Vendor request 0x03 into the function device's record.
    NTSTATUS ReadDeviceInfoRecord();
    NTSTATUS ReadDeviceInfoRecord(UCHAR* record);
    // The CPU reset of user mode: through `request` (0xA0 or 0xB0) the CPU control register is
    // written 1 and, only when that succeeded, 0; the first failure, else 0.
    NTSTATUS ResetCpu(UCHAR request);
    // The 24-byte endpoint configuration the hardware set-up gave (written into the
    // application firmware's RAM at download).
    const UCHAR* EndpointConfiguration() const { return endpointConfig_; }

    // The installation's hardware set-up from the device key's "HwSetup" (the block stays
    // zero when the key cannot be opened), and the hardware set-up loading of the boot: once
    // per device, into the channel set.
    NTSTATUS ReadHwSetup(ZENTOR_HW_SETUP_BLOCK* block);
    NTSTATUS LoadHwSetup();
    bool HwSetupLoaded() const { return hwSetupLoaded_; }
    ChannelSetManager& ChannelSet() { return channelSet_; }
    // The file of a board's image under "BoardID\%08X": its path in the drivers folder and
    // its CRC-32 value (0 when the CRC value is missing).
    NTSTATUS ReadBoardImage(PCWSTR nameValue, PCWSTR crcValue, ULONG boardId, KernelString* path,
                            ULONG* crc);

    // The message path on the interrupt pipes of interface 0.
    // The message path on the interrupt pipes of interface 0: binds both pipes, creates the
    // receive buffer and starts reception; closing aborts every command and releases it.
    NTSTATUS OpenMessagePath();
    void CloseMessagePath(bool connected);
    // One message the device sent (DISPATCH_LEVEL, driver-wide spin lock held): dispatched
    // by its code, or ignored and counted.
    void DispatchDeviceMessage(const UCHAR* bytes, ULONG length);
    CommandTransport& Transport() { return transport_; }
    // The last status message [15, 2, discarded MIDI input bytes, x].
    const UCHAR* LastStatusMessage() const { return lastStatusMessage_; }
    // Device messages ignored since the device was created.
    ULONG IgnoredMessages() const { return ignoredMessages_; }

    // Register access through the message path (reg | 0x80 reads), waiting for the device
    // (PASSIVE_LEVEL); a read's value into *readValue.
    NTSTATUS RegisterAccess(UCHAR reg, USHORT value, USHORT* readValue);
    // Writes register (reg AND 0x7F); with `check` reads it back: ZENTOR_STATUS_FAILED when
    // it holds another value.
    NTSTATUS WriteRegister(UCHAR reg, USHORT value, bool check);
    // Programs the clock, format and port registers for the rate the summary describes.
    NTSTATUS ProgramRate(const RateSummary& summary);
    // Sets the streaming bit of register 0 (with read-back).
    NTSTATUS SetStreamingBit();

    // The isochronous streams (under the driver-wide mutex): configured for the rate, bound
    // to the streaming interface's pipes, with their transfers, and listed with the stream
    // clock; closing stops them, waits for their transfers and frees them.
    NTSTATUS OpenStreams(const RateSummary& summary);
    void CloseStreams();
    bool StreamsOpen() const { return streamsOpen_; }
    IsoInStream& IsoIn() { return isoIn_; }
    IsoOutStream& IsoOut() { return isoOut_; }
    USHORT Register7() const { return register7_; }
    USHORT Register0() const { return register0_; }

    // Device requests from user mode, called by the dispatcher under the driver-wide mutex
    // with the record's lengths checked: ZENTOR_IOCTL_SPI_TRANSFER, ZENTOR_IOCTL_I2C_TRANSFER,
    // ZENTOR_IOCTL_SET_GPIO_MODE, ZENTOR_IOCTL_GET_GPIO and ZENTOR_IOCTL_SET_GPIO: STATUS_PENDING
    // when the request was taken over (it is completed when the device has answered); any other
    // status is a refusal that the dispatcher completes with no output.
    NTSTATUS SubmitDeviceRequest(PIRP irp, ULONG ioControlCode);

    // MIDI messages from the device (DISPATCH_LEVEL, driver-wide spin lock held); one that
    // no port takes is ignored and counted.
    void OnMidiInput(UCHAR port, const UCHAR* bytes, ULONG length);
    void OnMidiAcknowledge(UCHAR port, UCHAR sequence, UCHAR accepted);
    void OnMidiReset(UCHAR port);
    // The MIDI ports, made at the hardware set-up loading.
    MidiPortSet& MidiPorts() { return midiPorts_; }

    // Streaming set-up, at each step of the driver-wide state machine (under the driver-wide
    // mutex): prepare for a rate (argument bit 0: create the KS child), start at the rate,
    // run, stop, and unprepare towards the next rate (argument bit 0: drop the KS child).
    NTSTATUS Prepare(ULONG rate, ULONG argument);
    NTSTATUS Start(ULONG rate);
    NTSTATUS Run();
    NTSTATUS Stop();
    void Unprepare(ULONG nextRate, ULONG argument);
    bool StreamsPrepared() const { return streamsPrepared_; }
    // Whether a hardware input is routed to a mixer output (input monitoring).
    bool HardwareInputRouted() const;

    // The KS child device (under the driver-wide mutex): created unless the device key's
    // "EnableKsInstance" is 0 (ZENTOR_STATUS_NO_MEMORY when it cannot be), and dropped: the
    // child is no longer reported, so the PnP manager removes it.
    NTSTATUS CreateKsChild();
    void DropKsChild();
    // The KS naming the children and their capabilities carry.
    PCWSTR KsEnumeratorName() const { return ksEnumeratorName_; }
    PCWSTR KsHardwareId() const { return ksHardwareId_; }

protected:
    void OnQueryCapabilities(PDEVICE_CAPABILITIES capabilities) override;
    NTSTATUS OnStartDevice() override;
    void OnStopDevice() override;
    void OnRemoveDevice() override;
    void OnSurpriseRemoval() override;
    void OnDevicePowerDown(DEVICE_POWER_STATE state) override;
    NTSTATUS OnDevicePowerUp(DEVICE_POWER_STATE state) override;

private:
    // The plug-in's view of the driver.
    class PluginHost : public IZentorPluginHost {
    public:
        explicit PluginHost(UsbFunctionDevice* device) : device_(device) {}
        ULONG Version() override { return ZENTOR_PLUGIN_INTERFACE_VERSION; }
        ULONG ChannelCount(ULONG which) override;

    private:
        UsbFunctionDevice* device_;
    };

    // Under the spin lock: the channels' and the plug-in's stop (a stop, or a run that failed).
    void StopChannelsLocked();

    // The mixer's view of its device.
    KIRQL LockMixer() override;
    void UnlockMixer(KIRQL irql) override;
    void PostMixerNotification(ULONG code, const ClientConnection* sender) override;
    NTSTATUS OpenMixerKey(RegistryKey& key) override;

    // Boot steps (driver/boot).
    enum class HexImage { BootLoader, Application };
    NTSTATUS BootStages(bool retry, ULONG earlierAttempts, RegistryKey& key);
    NTSTATUS BootApplication(ULONG earlierAttempts, RegistryKey& key);
    NTSTATUS ReadBootStatus();
    NTSTATUS DownloadHexImage(HexImage image);
    NTSTATUS SendHexImage(HexImage image, PCWSTR path, ULONG expectedCrc);
    NTSTATUS DownloadFpgaImage();
    NTSTATUS SendFpgaImage(ReadOnlyFile& file, ULONG expectedCrc, UCHAR* chunk);
    NTSTATUS CheckImageCrc(ULONG computed, ULONG expected) const;
    NTSTATUS WriteCpuControl(UCHAR request, UCHAR value, PULONG transferred);
    ULONG BoardId() const;
    // A request that found the device gone from the bus: nothing more is sent to it.
    void NoteBusStatus(NTSTATUS status);
    void ArmBootRetry();
    // Withdraws an armed boot retry (under the driver-wide mutex); a callback already waiting
    // for the mutex then does nothing.
    void CancelBootRetry();
    static WORK_CALLBACK BootRetryExpired;
    // The message OUT pipe was reset after a failed transfer (PASSIVE_LEVEL): MIDI output
    // goes on.
    static void MessagePipeReset(PVOID context);

    NTSTATUS StartSteps();
    void UndoFailedStart();
    NTSTATUS QueryBusInterface();
    void ReleaseBusInterface();
    void ReadKsNaming();
    NTSTATUS BuildSerial(PCWSTR instanceId);
    void EnableInterfaces(bool enable);
    // Device teardown for stop, surprise removal, removal (full) and power down.
    void Teardown(bool connected, bool full);
    NTSTATUS OpenPlugin();
    void ReleasePlugin();
    NTSTATUS SendPluginQuery(ZENTOR_PLUGIN_INTERFACE* record);
    NTSTATUS Fail(PCWSTR text, NTSTATUS status);

    // Reduced steps whose owners come later.
    void ForgetIdleStreamBindings();
    IsoInStream isoIn_;
    IsoOutStream isoOut_;
    bool streamsOpen_ = false;
    void DropChannels();
    void DropMidiPorts();
    void SaveMixer();
    // Whether two rates' set-ups have the same port type in every I2S and S/PDIF slot.
    bool SamePortLayout(ULONG rate, ULONG otherRate) const;

    KernelDriver* driver_;
    ULONGLONG deviceId_;
    UsbConfiguration configuration_;
    USB_BUS_INTERFACE_USBDI_V3 busInterface_{};
    bool busInterfaceHeld_ = false;
    USHORT busInterfaceVersion_ = 0;
    OneShotTimer bootRetryTimer_;
    bool bootRetryArmed_ = false;
    USB_DEVICE_DESCRIPTOR deviceDescriptor_{};
    WCHAR serial_[20] = {};
    UCHAR deviceInfo_[128] = {};
    UCHAR bootStatus_[8] = {};
    UCHAR lastStatusMessage_[4] = {};

    bool highSpeed_ = false;
    bool onHighSpeedPort_ = false;
    bool booted_ = false;
    bool streamsPrepared_ = false;
    bool streamsStarted_ = false;
    bool outputStreamPresent_ = true;
    bool hwSetupLoaded_ = false;
    bool streamingDevice_ = false;
    bool primaryStreamingDevice_ = false;
    bool ksChildPending_ = true;
    bool ksChildPresent_ = false;

    // Register shadows.
    USHORT register7_ = 0;
    USHORT register0_ = 0;
    USHORT register9_ = 0;
    bool spdifThrough_ = false;
    UCHAR deviceOptions_[2] = {};

    UCHAR endpointConfig_[24] = {};
    // Sound devices whose volume changed, told when the endpoint timer fires.
    OneShotTimer endpointTimer_;
    ULONGLONG changedEndpoints_[2 * ZENTOR_MAX_CONFIG_ENTRIES] = {};
    ULONG changedEndpointCount_ = 0;
    ULONG endpointNotices_ = 0;
    static WORK_CALLBACK EndpointTimerExpired;
    ChannelSetManager channelSet_;
    MatrixMixer mixer_{this};
    OutputSteps outputSteps_{channelSet_, mixer_}; // the OUT stream's processing
    MidiPortSet midiPorts_;

    // Message path.
    MessageInPipe messageIn_;
    CommandTransport transport_;
    ULONG ignoredMessages_ = 0;

    // Device interfaces.
    UNICODE_STRING defaultInterface_{};
    bool defaultInterfaceEnabled_ = false;
    UNICODE_STRING customInterface_{};
    bool customInterfaceEnabled_ = false;

    // KS naming.
    WCHAR ksEnumeratorName_[40] = {};
    WCHAR ksDeviceDescription_[80] = {};
    WCHAR ksHardwareId_[40] = {};

    // Plug-in.
    PluginHost pluginHost_{this};
    IZentorPlugin* plugin_ = nullptr;
    bool pluginSide_[2] = {};
};
