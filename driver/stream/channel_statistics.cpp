// The channel set's records in the statistics snapshot: each port with its two halves, then
// the sound devices and the ASIO channels. Under the driver-wide spin lock.
#include "driver/control/statistics_writer.h"
#include "driver/core/usb_function_device.h"
#include "driver/stream/channel_set_manager.h"
#include "driver/stream/hw_port.h"

void HwPort::AddStatistics(StatisticsWriter& writer, ULONGLONG deviceId) {
    ZENTOR_STAT_HW_PORT port{};
    port.PortId = id_;
    port.DeviceId = deviceId;
    port.Input = input_ ? 1 : 0;
    port.ChannelCount = 2;
    port.PortType = type_;
    port.PortNumber = index_;
    if (input_)
        QX_STAT_PUT(writer, InputPorts, port);
    else
        QX_STAT_PUT(writer, OutputPorts, port);
    for (const PortChannel& half : halves_) {
        ZENTOR_STAT_PORT_CHANNEL channel{};
        channel.ChannelId = half.id;
        channel.PortId = id_;
        channel.DeviceId = deviceId;
        channel.Input = half.input ? 1 : 0;
        channel.DataBlockOffset = half.channelNumber;
        channel.Side = half.side;
        channel.AsioLinked = half.asioChannel != nullptr ? 1 : 0;
        channel.SoundDeviceAttached = ksCount_ != 0 ? 1 : 0;
        if (half.input)
            QX_STAT_PUT(writer, InputChannels, channel);
        else
            QX_STAT_PUT(writer, OutputChannels, channel);
    }
}

void ChannelSetManager::AddStatistics(StatisticsWriter& writer) {
    const ULONGLONG deviceId = device_ != nullptr ? device_->DeviceId() : 0;
    for (ULONG i = 0; i < channelCount_; ++i)
        channels_[i]->AddStatistics(writer, deviceId);
    for (ULONG dir = 0; dir < 2; ++dir)
        for (ULONG i = 0; i < sound_[dir].Count(); ++i) {
            SoundDevice* device = sound_[dir].At(i);
            ZENTOR_STAT_SOUND_DEVICE record{};
            record.SoundDeviceId = device->id;
            record.DeviceId = deviceId;
            record.Capture = device->capture ? 1 : 0;
            record.Linked = device->linkedCount != 0 ? 1 : 0;
            QX_STAT_STRING(record, Name, device->entry.Name, ZENTOR_CHANNEL_NAME_CHARS);
            record.Channels = 2 * device->entry.PairCount;
            for (ULONG s = 0; s < device->streams.count; ++s) {
                KsStreamLink* link = device->streams.streams[s];
                record.BuffersProcessed += link->BuffersProcessed();
                record.NoBuffer += link->BufferMisses();
                if (writer.Clear())
                    link->ClearCounters();
            }
            if (device->capture)
                QX_STAT_PUT(writer, SoundInputs, record);
            else
                QX_STAT_PUT(writer, SoundOutputs, record);
        }
    for (ULONG dir = 0; dir < 2; ++dir)
        for (ULONG i = 0; i < asio_[dir].Count(); ++i) {
            const AsioChannel* channel = asio_[dir].At(i);
            ZENTOR_STAT_ASIO_CHANNEL record{};
            record.ChannelId = channel->id;
            record.DeviceId = deviceId;
            record.Input = channel->input ? 1 : 0;
            record.Linked = channel->half != nullptr ? 1 : 0;
            QX_STAT_STRING(record, Name, channel->entry.Name, ZENTOR_CHANNEL_NAME_CHARS);
            if (channel->input)
                QX_STAT_PUT(writer, AsioInputs, record);
            else
                QX_STAT_PUT(writer, AsioOutputs, record);
        }
}
