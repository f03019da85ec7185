// A small USB function driver for the tests (service "QxUsbTest", image "qxusbtest.sys"),
// written as a WDM client driver of the USB stack: it attaches above the device's physical
// device object, obtains the bus interface at start, and offers the tests synchronous URBs
// with their own time-out (cancelled when it passes, as client drivers do), configuration and
// interface selection, and isochronous streams that keep a ring of transfers in flight from
// their completion routines.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"
#include "platform/usb/usbbusif.h"
#include "platform/usb/usbdlib.h"

namespace usbtest {

inline constexpr char16_t kService[] = u"QxUsbTest";
inline constexpr char16_t kImage[] = u"qxusbtest.sys";

// The driver's entry point (for machines that load it under another image name).
NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// Installs the service key and the image, and a driver package matching `hardwareId`.
// `busVersion` is the bus-interface version the driver asks for first.
void Install(const std::u16string& hardwareId, USHORT busVersion = USB_BUSIF_USBDI_VERSION_3);

struct PipeInfo {
    USBD_PIPE_HANDLE handle = nullptr;
    UCHAR address = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeControl;
    USHORT maxPacket = 0;
    UCHAR interfaceNumber = 0;
};

// An isochronous stream's counts, written by its completion routine.
struct StreamStats {
    ULONG transfersDone = 0;
    ULONG packetsGood = 0;
    ULONG packetsBad = 0;
    ULONGLONG bytes = 0;
    NTSTATUS lastIrpStatus = STATUS_SUCCESS;
    USBD_STATUS lastUrbStatus = USBD_STATUS_SUCCESS;
    ULONG failedTransfers = 0;
};

// One device of the driver. Every routine runs at PASSIVE_LEVEL in the driver's scope.
class Function {
public:
    PDEVICE_OBJECT self = nullptr;
    PDEVICE_OBJECT lower = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    IO_REMOVE_LOCK removeLock{}; // held by every request of the driver's own in flight

    // Sends one URB and waits up to `timeoutMs` (0: no limit); on time-out cancels it, waits
    // for it and answers STATUS_IO_TIMEOUT.
    NTSTATUS Submit(URB& urb, ULONG timeoutMs = 500);
    // The same in two halves: a URB in flight, and the wait for it (which frees the request).
    struct Pending;
    Pending* Begin(URB& urb);
    NTSTATUS End(Pending* pending, ULONG timeoutMs = 500);
    bool Done(const Pending* pending) const;

    NTSTATUS GetDescriptor(UCHAR type, UCHAR index, USHORT language, void* buffer, ULONG length,
                           ULONG* transferred);
    NTSTATUS Vendor(bool in, UCHAR request, USHORT value, USHORT index, void* buffer, ULONG length,
                    ULONG* transferred, ULONG timeoutMs = 500);
    // Reads configuration 0 and selects it with alternate setting 0 of every interface.
    NTSTATUS SelectConfiguration();
    NTSTATUS SelectAlternate(UCHAR interfaceNumber, UCHAR alternate);
    NTSTATUS Deconfigure();
    // The current pipe with an endpoint address (handle null when there is none).
    PipeInfo Pipe(UCHAR address) const;
    // One bulk or interrupt transfer on a pipe handle.
    NTSTATUS Transfer(USBD_PIPE_HANDLE pipe, bool in, void* buffer, ULONG length,
                      ULONG* transferred, ULONG timeoutMs = 500);
    NTSTATUS ResetPipe(USBD_PIPE_HANDLE pipe) {
        return PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe);
    }
    NTSTATUS AbortPipe(USBD_PIPE_HANDLE pipe) { return PipeRequest(URB_FUNCTION_ABORT_PIPE, pipe); }
    NTSTATUS PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe);
    // The frame number through GET_CURRENT_FRAME_NUMBER.
    NTSTATUS CurrentFrame(ULONG* frame);

    // Keeps `transfers` isochronous transfers of `packets` packets in flight on a pipe, the
    // first starting `lead` frames ahead, each next one where the previous ended; OUT packets
    // carry `outBytes` bytes each. Stops when asked or when a transfer fails.
    NTSTATUS StartStream(const PipeInfo& pipe, ULONG transfers, ULONG packets, ULONG outBytes,
                         ULONG lead = 5);
    // Stops resubmitting and waits until every transfer of the stream has completed.
    void StopStream(UCHAR address);
    StreamStats Stats(UCHAR address);
    // An IN stream's first transfer buffer, with its URB (for reading packets in flight).
    const URB* InFlightUrb(UCHAR address, ULONG transfer) const;
    const UCHAR* InFlightBuffer(UCHAR address, ULONG transfer) const;

    // Bus interface obtained at start (version 0xFFFF: none).
    USB_BUS_INTERFACE_USBDI_V3 bus{};
    USHORT busVersion = 0xFFFF;
    std::vector<UCHAR> pnp;           // PnP minor functions seen, in order
    std::vector<UCHAR> configuration; // read by SelectConfiguration
    USBD_CONFIGURATION_HANDLE configurationHandle = nullptr;
    std::vector<PipeInfo> pipes;

    struct Stream;
    std::vector<Stream*> streams;
    mutable std::mutex mutex; // pnp and the streams' counts
};

// The driver's most recently added device (null when none is left).
Function* Current();
// How many times the driver was unloaded.
unsigned Unloads();
void Reset();

} // namespace usbtest
