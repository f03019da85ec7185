// The user-mode object of one physical device: a connection of its own to the control
// device, bound to the device's id, so that the device controls issued on it reach that
// device. Created by ZentorDriver::CreateDevice and owned by the driver object's device list.
#pragma once

#include "lib/zentor/zentor_api_context.h"
#include "zentor_device_records.h"

class ZentorDevice : public ZentorApiContext {
public:
    ZentorDevice();
    ~ZentorDevice() override;

    // Opens a connection under `driverName`, binds it to the descriptor's device id and
    // calls OnOpened; a failed binding or OnOpened closes the connection again.
    DWORD Open(const WCHAR* driverName, const ZENTOR_DEVICE_DESCRIPTOR& descriptor);
    // Program-specific initialisation once the connection is bound; 0 in the base class.
    virtual DWORD OnOpened();

    const ZENTOR_DEVICE_DESCRIPTOR& Descriptor() const { return descriptor_; }
    ULONGLONG DeviceId() const { return descriptor_.DeviceId; }
    void SetDescriptor(const ZENTOR_DEVICE_DESCRIPTOR& descriptor) { descriptor_ = descriptor; }
    const WCHAR* DriverName() const { return driverName_; }

    // S/PDIF: the receiver state of input `index`; the through switch (the two leading
    // words are passed unread by the driver).
    DWORD GetDigitalInputState(DWORD index, ZENTOR_SPDIF_IN_STATUS* state);
    DWORD SetDigitalThru(DWORD first, DWORD second, bool enable);
    DWORD GetDigitalThru(DWORD first, DWORD second, bool* enabled);

    // In-place arrays of `count` entries: the caller fills the node of each entry. A count
    // whose byte length does not fit a DWORD, or entries missing for a count, give
    // ZENTOR_STATUS_INVALID_PARAMETER without a request.
    DWORD GetMixerInputMeters(ZENTOR_METER_ENTRY* entries, DWORD count);
    DWORD GetMixerOutputMeters(ZENTOR_METER_ENTRY* entries, DWORD count);
    DWORD GetOutputVolumes(ZENTOR_MIXER_OUTPUT_GAIN* gains, DWORD count);
    DWORD SetOutputVolumes(ZENTOR_MIXER_OUTPUT_GAIN* gains, DWORD count);
    DWORD GetMixerConnections(ZENTOR_MIXER_CROSSPOINT* crosspoints, DWORD count);
    DWORD SetMixerConnections(ZENTOR_MIXER_CROSSPOINT* crosspoints, DWORD count);
    // The node addresses of one kind (0 outputs, 1-3 input kinds) into room for `capacity`;
    // `count` gets the whole entries the driver returned.
    DWORD GetMixerNodes(DWORD selector, ULONG* nodes, DWORD capacity, DWORD* count);

    DWORD SetChannelMappingMode(ULONGLONG channelId, DWORD mode);
    DWORD GetChannelMappingMode(ULONGLONG channelId, DWORD* mode);

    DWORD TransferSerialBus(ZENTOR_SPI_TRANSFER* transfer);
    DWORD SetGpioMode(DWORD line, DWORD mode);
    DWORD GetGpio(DWORD line, DWORD* value);
    DWORD SetGpio(DWORD line, DWORD value);

    DWORD GetHwSetup(ZENTOR_HW_SETUP_BLOCK* block);
    DWORD GetEndpointVolume(DWORD direction, DWORD endpointId, ZENTOR_SOUND_DEVICE_VOLUME* volume);
    DWORD SetEndpointVolume(const ZENTOR_SOUND_DEVICE_VOLUME& volume);

private:
    // One in-place array request: the array is both input and output, `entrySize` bytes each.
    DWORD InPlaceArray(DWORD code, void* entries, DWORD count, DWORD entrySize);

    ZENTOR_DEVICE_DESCRIPTOR descriptor_;
    WCHAR driverName_[kZentorNameChars];
};
