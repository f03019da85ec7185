// The download of the FPGA bitstream through the boot loader: the file is checked by its
// CRC-32 first, then streamed in 8192-byte chunks to the first bulk OUT pipe between the
// requests that start and end the configuration. The FPGA takes every byte with its bit order
// reversed, and a short last chunk with 16 bytes 0xFF behind it.
#include "driver/boot/boot_requests.h"
#include "driver/boot/image_crc.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/kernel_string.h"
#include "driver/core/log_event.h"
#include "driver/core/pool.h"
#include "driver/core/read_only_file.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/core/usb_pipe.h"

namespace {

constexpr ULONG kTagFpgaChunk = PoolTag("CfgB");
constexpr ULONG kChunkBytes = 8192;
constexpr ULONG kTailBytes = 16;
constexpr ULONG kChunkBufferBytes = 8704;
constexpr LONGLONG kSettleMs = 20;

UCHAR ReverseBits(UCHAR b) {
    b = static_cast<UCHAR>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<UCHAR>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<UCHAR>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Owns the chunk buffer.
class ChunkBuffer {
public:
    ChunkBuffer() : bytes_(static_cast<UCHAR*>(AllocateZeroed(kChunkBufferBytes, kTagFpgaChunk))) {}
    ~ChunkBuffer() {
        if (bytes_ != nullptr)
            ExFreePoolWithTag(bytes_, kTagFpgaChunk);
    }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;
    UCHAR* Bytes() const { return bytes_; }

private:
    UCHAR* bytes_;
};

// A read that came to the end of the file gives no bytes and no failure.
NTSTATUS ReadChunk(ReadOnlyFile& file, ULONGLONG offset, UCHAR* chunk, ULONG* read) {
    const NTSTATUS status = file.Read(offset, chunk, kChunkBytes, read);
    return status == STATUS_END_OF_FILE ? STATUS_SUCCESS : status;
}

} // namespace

NTSTATUS UsbFunctionDevice::DownloadFpgaImage() {
    const ULONG board = BoardId();
    KernelString path;
    ULONG expectedCrc = 0;
    NTSTATUS status = ReadBoardImage(u"FpgaImage", u"FpgaImageCRC", board, &path, &expectedCrc);
    if (!NT_SUCCESS(status)) {
        LogEvent(deviceObject_, LogError, log_text::kNoFpgaImage, status, board);
        return status;
    }
    ReadOnlyFile file;
    ChunkBuffer chunk;
    status = file.Open(path.Buffer());
    if (status == STATUS_OBJECT_NAME_NOT_FOUND)
        LogEvent(deviceObject_, LogError, log_text::kFpgaFileNotFound, status);
    if (NT_SUCCESS(status) && chunk.Bytes() == nullptr)
        status = AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    if (NT_SUCCESS(status))
        status = SendFpgaImage(file, expectedCrc, chunk.Bytes());
    LogEvent(deviceObject_, NT_SUCCESS(status) ? LogInformation : LogError,
             NT_SUCCESS(status) ? log_text::kFpgaDownloaded : log_text::kFpgaDownloadFailed,
             status);
    return status;
}

NTSTATUS UsbFunctionDevice::SendFpgaImage(ReadOnlyFile& file, ULONG expectedCrc, UCHAR* chunk) {
    // The whole file is checked before the FPGA is touched.
    ImageCrc crc(driver_->Crc32Table());
    ULONGLONG offset = 0;
    ULONG read = 0;
    NTSTATUS status;
    while (NT_SUCCESS(status = ReadChunk(file, offset, chunk, &read)) && read != 0) {
        crc.Add(chunk, read);
        offset += read;
    }
    if (NT_SUCCESS(status))
        status = CheckImageCrc(crc.Value(), expectedCrc);
    if (!NT_SUCCESS(status))
        return status;

    const USBD_PIPE_INFORMATION* bulkOut = configuration_.FindPipe(UsbdPipeTypeBulk, false, -1);
    if (bulkOut == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_SUCH_EP);
    UsbPipe pipe;
    status = pipe.Bind(Lower(), configuration_, bulkOut->EndpointAddress);
    if (NT_SUCCESS(status))
        status = pipe.Reset();
    if (NT_SUCCESS(status))
        status = Lower().VendorRequest(kRequestFpgaStart, 0, 0, kVendorHostToDeviceShortOk, nullptr,
                                       0, nullptr, kFpgaRequestTimeoutMs);
    if (!NT_SUCCESS(status)) {
        pipe.Unbind();
        return status;
    }

    // From the start of the file again; a read error ends the download as a failure, so a
    // truncated bitstream is never reported as configured.
    offset = 0;
    while (NT_SUCCESS(status = ReadChunk(file, offset, chunk, &read)) && read != 0) {
        offset += read;
        for (ULONG i = 0; i < read; ++i)
            chunk[i] = ReverseBits(chunk[i]);
        ULONG length = read;
        if (read < kChunkBytes) {
            RtlFillMemory(chunk + read, kTailBytes, 0xFF);
            length += kTailBytes;
        }
        ULONG written = 0;
        status = pipe.Write(chunk, length, &written, kFpgaRequestTimeoutMs);
        if (NT_SUCCESS(status) && written != length)
            status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
        if (!NT_SUCCESS(status))
            break;
    }
    NoteBusStatus(status);
    // The end request finishes the configuration (or lets the FPGA drop a broken one); a
    // device that has left the bus is sent nothing more.
    if (Connected()) {
        LARGE_INTEGER settle;
        settle.QuadPart = -kSettleMs * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &settle);
        const NTSTATUS end =
            Lower().VendorRequest(kRequestFpgaEnd, 0, 0, kVendorHostToDeviceShortOk, nullptr, 0,
                                  nullptr, kFpgaRequestTimeoutMs);
        if (NT_SUCCESS(status))
            status = end;
    }
    pipe.Unbind();
    return status;
}
