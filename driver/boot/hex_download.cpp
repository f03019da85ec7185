// The download of a code image (the boot loader or the application firmware) into the
// interface controller's RAM: the image file is read whole and checked (CRC-32, then every
// HEX record), and only a sound file is sent, between holding the CPU in reset and releasing
// it. The application also gets its endpoint configuration.
#include "driver/boot/boot_requests.h"
#include "driver/boot/endpoint_config.h"
#include "driver/boot/image_crc.h"
#include "driver/boot/intel_hex.h"
#include "driver/core/file_buffer.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/kernel_string.h"
#include "driver/core/log_event.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

struct HexImageNames {
    PCWSTR nameValue;
    PCWSTR crcValue;
    PCWSTR noImage;
    PCWSTR failed;
    PCWSTR downloaded;
};

constexpr HexImageNames kBootLoader = {u"L2BlImage", u"L2BlImageCRC", log_text::kNoBootLoaderImage,
                                       log_text::kBootLoaderDownloadFailed,
                                       log_text::kBootLoaderDownloaded};
constexpr HexImageNames kApplication = {u"AppImage", u"AppImageCRC", log_text::kNoApplicationImage,
                                        log_text::kApplicationDownloadFailed,
                                        log_text::kApplicationDownloaded};

} // namespace

NTSTATUS UsbFunctionDevice::DownloadHexImage(HexImage image) {
    const HexImageNames& names = image == HexImage::BootLoader ? kBootLoader : kApplication;
    const ULONG board = BoardId();
    KernelString path;
    ULONG expectedCrc = 0;
    NTSTATUS status = ReadBoardImage(names.nameValue, names.crcValue, board, &path, &expectedCrc);
    if (!NT_SUCCESS(status)) {
        LogEvent(deviceObject_, LogError, names.noImage, status, board);
        return status;
    }
    status = SendHexImage(image, path.Buffer(), expectedCrc);
    LogEvent(deviceObject_, NT_SUCCESS(status) ? LogInformation : LogError,
             NT_SUCCESS(status) ? names.downloaded : names.failed, status);
    return status;
}

NTSTATUS UsbFunctionDevice::SendHexImage(HexImage image, PCWSTR path, ULONG expectedCrc) {
    FileBuffer file;
    NTSTATUS status = file.Read(path);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND)
        LogEvent(deviceObject_, LogError, log_text::kFirmwareFileNotFound, status);
    if (!NT_SUCCESS(status))
        return status;
    ImageCrc crc(driver_->Crc32Table());
    crc.Add(file.Data(), file.Size());
    status = CheckImageCrc(crc.Value(), expectedCrc);
    // Every record is checked before the first is sent: a file that is bad halfway must not
    // leave the CPU held with part of an image in RAM.
    if (NT_SUCCESS(status))
        status = CheckIntelHex(file.Data(), file.Size(), kCodeMemoryEnd);
    if (!NT_SUCCESS(status))
        return status;

    ULONG transferred = 0;
    status = WriteCpuControl(kRequestRamWrite, 1, &transferred);
    if (NT_SUCCESS(status) && transferred != 1)
        status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
    IntelHexReader reader(file.Data(), file.Size(), kCodeMemoryEnd);
    HexDataRecord record;
    while (NT_SUCCESS(status) && (status = reader.Next(&record)) == STATUS_SUCCESS) {
        if (record.count == 0)
            continue;
        status =
            Lower().VendorRequest(kRequestRamWrite, record.address, 0, kVendorHostToDeviceShortOk,
                                  record.data, record.count, &transferred);
        if (NT_SUCCESS(status) && transferred != record.count)
            status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
    }
    if (status == STATUS_NO_MORE_ENTRIES)
        status = STATUS_SUCCESS;
    if (NT_SUCCESS(status) && image == HexImage::Application) {
        status = Lower().VendorRequest(kRequestRamWrite, kEndpointConfigAddress, 0,
                                       kVendorHostToDeviceShortOk, endpointConfig_,
                                       kEndpointConfigBytes, &transferred);
        if (NT_SUCCESS(status) && transferred != kEndpointConfigBytes)
            status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
        if (!NT_SUCCESS(status))
            LogEvent(deviceObject_, LogError, log_text::kSetEndpointConfigFailed, status);
    }
    // A download that failed leaves the CPU held: the half-written code never runs.
    if (NT_SUCCESS(status))
        status = WriteCpuControl(kRequestRamWrite, 0, nullptr);
    return status;
}
