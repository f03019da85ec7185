#include "driver/tests/lower_filter.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "driver/core/pool.h"
#include "peers/plugin_filter/filter_device.h"
#include "platform/kernel/wdm.h"
#include "platform/usb/usb.h"
#include "platform/usb/usbbusif.h"
#include "platform/usb/usbioctl.h"

namespace driver_test::lower_filter {
namespace {

struct Extension : peers::filter::FilterExtension {
    std::atomic<bool> started;
};

std::atomic<Refuse> gWhat{Refuse::Nothing};
std::atomic<unsigned> gSkip{0};
std::atomic<unsigned> gTimes{0};
std::atomic<unsigned> gRefused{0};
std::mutex gInstanceMutex;
std::u16string gInstanceId;

// Answers an instance-id query with the test's id; false when the bus is to answer it.
bool AnswerInstanceQuery(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_PNP || stack->MinorFunction != IRP_MN_QUERY_ID ||
        stack->Parameters.QueryId.IdType != BusQueryInstanceID)
        return false;
    std::lock_guard lock(gInstanceMutex);
    if (gInstanceId.empty())
        return false;
    const SIZE_T bytes = (gInstanceId.size() + 1) * sizeof(WCHAR);
    auto* text = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, PoolTag("LFlt")));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (text != nullptr) {
        std::copy(gInstanceId.begin(), gInstanceId.end(), text);
        text[gInstanceId.size()] = 0;
        status = STATUS_SUCCESS;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(text);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
}

Refuse KindOf(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_PNP) {
        switch (stack->MinorFunction) {
        case IRP_MN_QUERY_INTERFACE:
            return *stack->Parameters.QueryInterface.InterfaceType == USB_BUS_INTERFACE_USBDI_GUID
                       ? Refuse::BusInterface
                       : Refuse::Nothing;
        case IRP_MN_QUERY_ID:
            return stack->Parameters.QueryId.IdType == BusQueryInstanceID ? Refuse::InstanceId
                                                                          : Refuse::Nothing;
        case IRP_MN_QUERY_CAPABILITIES:
            return Refuse::Capabilities;
        default:
            return Refuse::Nothing;
        }
    }
    if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
        stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
        return Refuse::Nothing;
    auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
    if (urb == nullptr)
        return Refuse::Nothing;
    if (urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE &&
        urb->UrbControlDescriptorRequest.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE)
        return Refuse::DeviceDescriptor;
    if (urb->UrbHeader.Function == URB_FUNCTION_VENDOR_DEVICE &&
        urb->UrbControlVendorClassRequest.Request == 0x03)
        return Refuse::DeviceInfo;
    if (urb->UrbHeader.Function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL)
        return Refuse::PipeReset;
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
        const auto& transfer = urb->UrbBulkOrInterruptTransfer;
        const auto* bytes = static_cast<const UCHAR*>(transfer.TransferBuffer);
        // [128 + port, n + 2, 0, sequence, n bytes] going out
        if ((transfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) == 0 && bytes != nullptr &&
            transfer.TransferBufferLength >= 4 && bytes[0] >= 128 && bytes[0] < 136)
            return Refuse::MidiOutput;
    }
    return Refuse::Nothing;
}

// Whether this request is one to refuse (counting the ones that pass first).
bool TakeRefusal(Refuse kind) {
    if (kind == Refuse::Nothing || kind != gWhat.load())
        return false;
    unsigned skip = gSkip.load();
    while (skip > 0)
        if (gSkip.compare_exchange_weak(skip, skip - 1))
            return false;
    const unsigned times = gTimes.load();
    if (times != 0 && gRefused.load() >= times)
        return false;
    ++gRefused;
    return true;
}

NTSTATUS RefuseRequest(PIRP irp, Refuse kind) {
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    if (kind == Refuse::DeviceDescriptor || kind == Refuse::DeviceInfo ||
        kind == Refuse::MidiOutput || kind == Refuse::PipeReset) {
        auto* urb =
            static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        urb->UrbHeader.Status =
            kind == Refuse::MidiOutput ? USBD_STATUS_XACT_ERROR : USBD_STATUS_STALL_PID;
        status = STATUS_UNSUCCESSFUL;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const UCHAR major = stack->MajorFunction;
    const UCHAR minor = stack->MinorFunction;
    if (extension->started) {
        const Refuse kind = KindOf(irp);
        if (TakeRefusal(kind))
            return RefuseRequest(irp, kind);
        if (AnswerInstanceQuery(irp))
            return STATUS_SUCCESS;
    }
    if (major == IRP_MJ_PNP && minor == IRP_MN_START_DEVICE)
        extension->started = true; // what the function device sends from now on
    return peers::filter::PassDown(device, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return peers::filter::AddFilterDevice(driver, pdo, sizeof(Extension));
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    peers::filter::InitFilterDriver(driver, Dispatch, AddDevice);
    return STATUS_SUCCESS;
}

} // namespace

void Arm(Refuse what, unsigned skip, unsigned times) {
    gWhat = Refuse::Nothing;
    gSkip = skip;
    gTimes = times;
    gRefused = 0;
    gWhat = what;
}

unsigned Refused() {
    return gRefused.load();
}

void AnswerInstanceId(const std::u16string& id) {
    std::lock_guard lock(gInstanceMutex);
    gInstanceId = id;
}

NTSTATUS CreateDriver(platform::kernel::Kernel& kernel) {
    return kernel.Io().CreateBuiltinDriver(kDriverName, Entry);
}

} // namespace driver_test::lower_filter
