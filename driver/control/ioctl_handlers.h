// The handlers of the control device's code table, one per code, grouped by the files that
// serve them.
#pragma once

#include "driver/control/ioctl_table.h"

namespace ioctl {

// Driver information, trace mask, binding and the device check (ioctl_driver.cpp).
NTSTATUS GetDriverInfo(IoctlRequest& request);
NTSTATUS GetTraceMask(IoctlRequest& request);
NTSTATUS SetTraceMask(IoctlRequest& request);
NTSTATUS SaveTraceMask(IoctlRequest& request);
NTSTATUS GetDeviceList(IoctlRequest& request);
NTSTATUS OpenDevice(IoctlRequest& request);
NTSTATUS CheckDevice(IoctlRequest& request);

// Connections and the message relay (ioctl_relay.cpp).
NTSTATUS WriteMessage(IoctlRequest& request);
NTSTATUS ReadMessage(IoctlRequest& request);
NTSTATUS ReadNotification(IoctlRequest& request);
NTSTATUS SetEventHandles(IoctlRequest& request);
NTSTATUS RegisterClient(IoctlRequest& request);

// Device controls answered on the bound device (ioctl_device.cpp).
NTSTATUS SetDeviceOptionA(IoctlRequest& request);
NTSTATUS GetDeviceOptionA(IoctlRequest& request);
NTSTATUS SetDeviceOptionB(IoctlRequest& request);
NTSTATUS GetDeviceOptionB(IoctlRequest& request);
NTSTATUS GetSpdifThrough(IoctlRequest& request);
NTSTATUS PluginWrite(IoctlRequest& request);
NTSTATUS PluginRead(IoctlRequest& request);
NTSTATUS VendorRequestIn(IoctlRequest& request);
NTSTATUS VendorRequestOut(IoctlRequest& request);
NTSTATUS VendorCommand(IoctlRequest& request);
NTSTATUS ResetCpu(IoctlRequest& request);
NTSTATUS ResetCpuB(IoctlRequest& request);
NTSTATUS ReadRegister(IoctlRequest& request);
NTSTATUS WriteRegister(IoctlRequest& request);

// Streaming state and command (ioctl_streaming.cpp).
NTSTATUS GetStreamingState(IoctlRequest& request);
NTSTATUS GetStreamErrorCounters(IoctlRequest& request);
NTSTATUS StreamingCommand(IoctlRequest& request);

// Rates, buffers, settings and the hardware set-up (ioctl_settings.cpp).
NTSTATUS GetSampleRates(IoctlRequest& request);
NTSTATUS GetBufferInfo(IoctlRequest& request);
NTSTATUS SetSampleRate(IoctlRequest& request);
NTSTATUS SetBufferSize(IoctlRequest& request);
NTSTATUS SetIdleSampleRate(IoctlRequest& request);
NTSTATUS SetKsPolicyFlags(IoctlRequest& request);
NTSTATUS GetKsPolicyFlags(IoctlRequest& request);
NTSTATUS SetStreamingMode(IoctlRequest& request);
NTSTATUS GetHwSetup(IoctlRequest& request);

// Channels, channel configurations, S/PDIF and sound devices (ioctl_channels.cpp).
NTSTATUS GetInputChannelIds(IoctlRequest& request);
NTSTATUS GetOutputChannelIds(IoctlRequest& request);
NTSTATUS GetChannelInfo(IoctlRequest& request);
NTSTATUS SetVirtualChannels(IoctlRequest& request);
NTSTATUS SetAsioChannels(IoctlRequest& request);
NTSTATUS SetSoundDevices(IoctlRequest& request);
NTSTATUS GetSpdifInStatus(IoctlRequest& request);
NTSTATUS GetSpdifOutStatus(IoctlRequest& request);
NTSTATUS SetSpdifThrough(IoctlRequest& request);
NTSTATUS GetSoundDeviceVolume(IoctlRequest& request);
NTSTATUS SetSoundDeviceVolume(IoctlRequest& request);
NTSTATUS GetChannelMappingMode(IoctlRequest& request);
NTSTATUS SetChannelMappingMode(IoctlRequest& request);

// Mixer and level meters (ioctl_mixer.cpp).
NTSTATUS GetMixerInputMeters(IoctlRequest& request);
NTSTATUS GetMixerOutputMeters(IoctlRequest& request);
NTSTATUS GetMixerNodes(IoctlRequest& request);
NTSTATUS GetMixerOutputGains(IoctlRequest& request);
NTSTATUS GetMixerCrosspoints(IoctlRequest& request);
NTSTATUS SetMixerOutputGains(IoctlRequest& request);
NTSTATUS SetMixerCrosspoints(IoctlRequest& request);

// Phono equaliser and upmixer (ioctl_dsp.cpp).
NTSTATUS GetPhonoEq(IoctlRequest& request);
NTSTATUS SetPhonoEq(IoctlRequest& request);
NTSTATUS GetUpmixer(IoctlRequest& request);
NTSTATUS SetUpmixer(IoctlRequest& request);
NTSTATUS SetUpmixerRouting(IoctlRequest& request);

// SPI, I2C and GPIO through the command transport (ioctl_serial_buses.cpp).
NTSTATUS SpiTransfer(IoctlRequest& request);
NTSTATUS I2cTransfer(IoctlRequest& request);
NTSTATUS SetGpioMode(IoctlRequest& request);
NTSTATUS GetGpio(IoctlRequest& request);
NTSTATUS SetGpio(IoctlRequest& request);

// Statistics (ioctl_statistics.cpp).
NTSTATUS GetStatistics(IoctlRequest& request);

// ASIO (ioctl_asio.cpp).
NTSTATUS AsioGetRateInfo(IoctlRequest& request);
NTSTATUS AsioGetChannelIds(IoctlRequest& request);
NTSTATUS AsioGetChannelInfo(IoctlRequest& request);
NTSTATUS AsioGetLatencies(IoctlRequest& request);
NTSTATUS AsioEnableChannel(IoctlRequest& request);
NTSTATUS AsioDisableChannel(IoctlRequest& request);
NTSTATUS AsioSetupBufferSwitch(IoctlRequest& request);
NTSTATUS AsioReleaseBufferSwitch(IoctlRequest& request);
NTSTATUS AsioAttachBuffer(IoctlRequest& request);
NTSTATUS AsioDetachBuffer(IoctlRequest& request);
NTSTATUS AsioStart(IoctlRequest& request);
NTSTATUS AsioStop(IoctlRequest& request);

} // namespace ioctl
