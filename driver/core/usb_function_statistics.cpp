// UsbFunctionDevice: its records in the statistics snapshot: the device itself and, for a
// streaming device, its streams, its channel set and its MIDI ports.
#include "driver/control/statistics_writer.h"
#include "driver/core/usb_function_device.h"
#include "driver/stream/stream_statistics.h"

namespace {

// The boot status record: magic, stage, protocol version, version major, minor, build.
enum : ULONG {
    kBootStage = 3,
    kBootProtocol = 4,
    kBootMajor = 5,
    kBootMinor = 6,
    kBootBuild = 7,
};
// A status message: code, length, data.
constexpr ULONG kStatusFirstData = 2;

} // namespace

void UsbFunctionDevice::AddStatistics(StatisticsWriter& writer) {
    ZENTOR_STAT_DEVICE record{};
    record.DeviceId = DeviceId();
    record.VendorId = deviceDescriptor_.idVendor;
    record.ProductId = deviceDescriptor_.idProduct;
    record.ReleaseNumber = deviceDescriptor_.bcdDevice;
    record.BoardId = BoardId();
    QX_STAT_STRING(record, Serial, serial_, ZENTOR_STAT_SERIAL_CHARS);
    record.FirmwareStage = bootStatus_[kBootStage];
    record.FirmwareMajor = bootStatus_[kBootMajor];
    record.FirmwareMinor = bootStatus_[kBootMinor];
    record.FirmwareBuild = bootStatus_[kBootBuild];
    record.FirmwareProtocol = bootStatus_[kBootProtocol];
    record.FpgaDesign = register7_ & 0xFF;
    record.FpgaCustomer = register7_ >> 8;
    record.HighSpeed = highSpeed_ ? 1 : 0;
    record.MidiInBytesDiscarded = lastStatusMessage_[kStatusFirstData];
    QX_STAT_PUT(writer, Devices, record); // a full section drops it; the rest still counts
    if (!streamingDevice_)
        return;
    AddStreamStatistics(writer, isoIn_, DeviceId());
    AddStreamStatistics(writer, isoOut_, DeviceId());
    channelSet_.AddStatistics(writer);
    midiPorts_.AddStatistics(writer, DeviceId());
}
