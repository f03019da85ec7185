#include "platform/usb/tests/usb_test_driver.h"

#include <cstring>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usbioctl.h"

namespace usbtest {

struct Function::Stream {
    struct Transfer {
        Stream* stream = nullptr;
        PIRP irp = nullptr;
        PURB urb = nullptr;
        UCHAR* buffer = nullptr;
        PMDL mdl = nullptr;
        bool sent = false; // the IRP went down before (it is reused from then on)
        KDPC resubmit{};   // sends the transfer again after its completion
    };
    Function* owner = nullptr;
    PipeInfo pipe;
    bool in = false;
    ULONG packets = 0;
    ULONG slot = 0; // bytes per packet in the buffer
    ULONG outBytes = 0;
    ULONG framesPerTransfer = 0;
    ULONG urbSize = 0;
    ULONG nextStart = 0;
    std::vector<Transfer> transfers;
    volatile LONG outstanding = 0;
    KEVENT idle{};
    std::atomic<bool> stopping{false};
    StreamStats stats;
};

namespace {

constexpr ULONG kTag = 0x74735551; // "QUst"

PDRIVER_OBJECT gDriver = nullptr;
Function* gCurrent = nullptr;
unsigned gUnloads = 0;
USHORT gBusVersion = USB_BUSIF_USBDI_VERSION_3;

struct Extension {
    Function* function;
};

Function& Of(PDEVICE_OBJECT device) {
    return *static_cast<Extension*>(device->DeviceExtension)->function;
}

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

LARGE_INTEGER RelativeMs(ULONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -static_cast<LONGLONG>(ms) * 10'000;
    return t;
}

// Sends a request the driver built and waits for it (no time-out).
NTSTATUS CallAndWait(PDEVICE_OBJECT lower, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

void QueryBusInterface(Function& f) {
    const USHORT sizes[] = {sizeof(USB_BUS_INTERFACE_USBDI_V0), sizeof(USB_BUS_INTERFACE_USBDI_V1),
                            sizeof(USB_BUS_INTERFACE_USBDI_V2), sizeof(USB_BUS_INTERFACE_USBDI_V3)};
    for (int version = gBusVersion; version >= 0; --version) {
        PIRP irp = IoAllocateIrp(f.lower->StackSize, FALSE);
        if (irp == nullptr)
            return;
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
        next->Parameters.QueryInterface.Size = sizes[version];
        next->Parameters.QueryInterface.Version = static_cast<USHORT>(version);
        next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&f.bus);
        next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
        const NTSTATUS status = CallAndWait(f.lower, irp);
        IoFreeIrp(irp);
        if (NT_SUCCESS(status)) {
            f.busVersion = static_cast<USHORT>(version);
            return;
        }
    }
}

void FreeStream(Function::Stream* s) {
    for (auto& t : s->transfers) {
        if (t.irp != nullptr)
            IoFreeIrp(t.irp);
        if (t.mdl != nullptr)
            IoFreeMdl(t.mdl);
        if (t.buffer != nullptr)
            ExFreePoolWithTag(t.buffer, kTag);
        if (t.urb != nullptr)
            ExFreePoolWithTag(t.urb, kTag);
    }
    delete s;
}

NTSTATUS StreamDone(PDEVICE_OBJECT, PIRP irp, PVOID context);

void SubmitTransfer(Function::Stream::Transfer& t, bool counted = false) {
    Function::Stream& s = *t.stream;
    if (t.sent)
        IoReuseIrp(t.irp, STATUS_SUCCESS);
    t.sent = true;
    std::memset(t.urb, 0, s.urbSize);
    auto& iso = t.urb->UrbIsochronousTransfer;
    iso.Hdr.Length = static_cast<USHORT>(s.urbSize);
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = s.pipe.handle;
    iso.TransferFlags = s.in ? USBD_TRANSFER_DIRECTION_IN : 0;
    iso.TransferBufferLength = s.packets * s.slot;
    iso.TransferBufferMDL = t.mdl;
    iso.StartFrame = s.nextStart;
    iso.NumberOfPackets = s.packets;
    for (ULONG i = 0; i < s.packets; ++i) {
        iso.IsoPacket[i].Offset = i * s.slot;
        iso.IsoPacket[i].Length = s.in ? 0 : s.outBytes;
        iso.IsoPacket[i].Status = static_cast<USBD_STATUS>(0xFFFFFFFF);
    }
    s.nextStart += s.framesPerTransfer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(t.irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = t.urb;
    IoSetCompletionRoutine(t.irp, StreamDone, &t, TRUE, TRUE, TRUE);
    if (!counted && InterlockedIncrement(&s.outstanding) == 1)
        KeClearEvent(&s.idle);
    IoCallDriver(s.owner->lower, t.irp);
}

void Finished(Function::Stream& s) {
    if (InterlockedDecrement(&s.outstanding) == 0)
        KeSetEvent(&s.idle, IO_NO_INCREMENT, FALSE);
}

// The transfer goes down again from a DPC, once its completion has fully returned; it stays
// counted as outstanding meanwhile.
VOID Resubmit(PKDPC, PVOID context, PVOID, PVOID) {
    auto& t = *static_cast<Function::Stream::Transfer*>(context);
    if (t.stream->stopping)
        Finished(*t.stream);
    else
        SubmitTransfer(t, true);
}

NTSTATUS StreamDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto& t = *static_cast<Function::Stream::Transfer*>(context);
    Function::Stream& s = *t.stream;
    const auto& iso = t.urb->UrbIsochronousTransfer;
    {
        std::lock_guard lock(s.owner->mutex);
        StreamStats& st = s.stats;
        ++st.transfersDone;
        st.lastIrpStatus = irp->IoStatus.Status;
        st.lastUrbStatus = iso.Hdr.Status;
        if (!NT_SUCCESS(irp->IoStatus.Status) || !USBD_SUCCESS(iso.Hdr.Status)) {
            ++st.failedTransfers;
            s.stopping = true;
        } else {
            for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
                if (USBD_SUCCESS(iso.IsoPacket[i].Status)) {
                    ++st.packetsGood;
                    st.bytes += iso.IsoPacket[i].Length;
                } else {
                    ++st.packetsBad;
                }
            }
        }
    }
    if (s.stopping)
        Finished(s);
    else
        KeInsertQueueDpc(&t.resubmit, nullptr, nullptr);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    Function& f = Of(device);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    {
        std::lock_guard lock(f.mutex);
        f.pnp.push_back(minor);
    }
    switch (minor) {
    case IRP_MN_START_DEVICE: {
        IoCopyCurrentIrpStackLocationToNext(irp);
        const NTSTATUS status = CallAndWait(f.lower, irp);
        if (NT_SUCCESS(status))
            QueryBusInterface(f);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    case IRP_MN_REMOVE_DEVICE: {
        IoAcquireRemoveLock(&f.removeLock, irp);
        IoReleaseRemoveLockAndWait(&f.removeLock, irp);
        for (Function::Stream* s : f.streams)
            f.StopStream(s->pipe.address);
        for (Function::Stream* s : f.streams)
            FreeStream(s);
        f.streams.clear();
        if (f.busVersion != 0xFFFF && f.bus.InterfaceDereference != nullptr)
            f.bus.InterfaceDereference(f.bus.BusContext);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(f.lower, irp);
        IoDetachDevice(f.lower);
        if (gCurrent == &f)
            gCurrent = nullptr;
        delete &f;
        IoDeleteDevice(device);
        return status;
    }
    default:
        if (minor == IRP_MN_QUERY_STOP_DEVICE || minor == IRP_MN_STOP_DEVICE ||
            minor == IRP_MN_QUERY_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL ||
            minor == IRP_MN_CANCEL_REMOVE_DEVICE || minor == IRP_MN_CANCEL_STOP_DEVICE)
            irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(f.lower, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Of(device).lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* f = new Function;
    f->self = device;
    f->pdo = pdo;
    f->lower = IoAttachDeviceToDeviceStack(device, pdo);
    IoInitializeRemoveLock(&f->removeLock, kTag, 0, 0);
    static_cast<Extension*>(device->DeviceExtension)->function = f;
    device->StackSize = static_cast<CCHAR>(f->lower->StackSize + 1);
    device->Flags |= DO_POWER_PAGABLE;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    gCurrent = f;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    gDriver = driver;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = [](PDRIVER_OBJECT) {
        ++gUnloads;
        gDriver = nullptr;
    };
    return STATUS_SUCCESS;
}

void Install(const std::u16string& hardwareId, USHORT busVersion) {
    gBusVersion = busVersion;
    auto& kernel = platform::kernel::Kernel::Current();
    const std::u16string key = std::u16string(platform::kernel::kServicesKey) + u"\\" + kService;
    auto& registry = kernel.Registry();
    registry.SetString(platform::kernel::RegistryRoot::LocalMachine, key, u"ImagePath",
                       u"\\SystemRoot\\System32\\drivers\\qxusbtest.sys", REG_EXPAND_SZ);
    registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, key, u"Type", 1);
    registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, key, u"Start", 3);
    kernel.Io().RegisterDriverImage(kImage, DriverEntry);
    platform::kernel::DriverPackage package;
    package.hardwareIds = {hardwareId};
    package.service = kService;
    kernel.Pnp().AddDriverPackage(std::move(package));
}

Function* Current() {
    return gCurrent;
}

unsigned Unloads() {
    return gUnloads;
}

void Reset() {
    gCurrent = nullptr;
    gUnloads = 0;
    gBusVersion = USB_BUSIF_USBDI_VERSION_3;
}

struct Function::Pending {
    PIRP irp;
    KEVENT done;
    PVOID tag;
};

Function::Pending* Function::Begin(URB& urb) {
    platform::kernel::DriverScope scope(gDriver);
    if (!NT_SUCCESS(IoAcquireRemoveLock(&removeLock, &urb)))
        return nullptr;
    PIRP irp = IoAllocateIrp(lower->StackSize, FALSE);
    if (irp == nullptr) {
        IoReleaseRemoveLock(&removeLock, &urb);
        return nullptr;
    }
    auto* pending = new Pending{irp, {}, &urb};
    KeInitializeEvent(&pending->done, NotificationEvent, FALSE);
    urb.UrbHeader.Status = static_cast<USBD_STATUS>(0xFFFFFFFF);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &urb;
    IoSetCompletionRoutine(irp, SignalDone, &pending->done, TRUE, TRUE, TRUE);
    IoCallDriver(lower, irp);
    return pending;
}

bool Function::Done(const Pending* pending) const {
    return KeReadStateEvent(const_cast<PKEVENT>(&pending->done)) != 0;
}

NTSTATUS Function::End(Pending* pending, ULONG timeoutMs) {
    if (pending == nullptr)
        return STATUS_DELETE_PENDING;
    platform::kernel::DriverScope scope(gDriver);
    LARGE_INTEGER timeout = RelativeMs(timeoutMs);
    NTSTATUS status = KeWaitForSingleObject(&pending->done, Executive, KernelMode, FALSE,
                                            timeoutMs != 0 ? &timeout : nullptr);
    if (status == STATUS_TIMEOUT) {
        IoCancelIrp(pending->irp);
        KeWaitForSingleObject(&pending->done, Executive, KernelMode, FALSE, nullptr);
        status = STATUS_IO_TIMEOUT;
    } else {
        status = pending->irp->IoStatus.Status;
    }
    IoFreeIrp(pending->irp);
    IoReleaseRemoveLock(&removeLock, pending->tag);
    delete pending;
    return status;
}

NTSTATUS Function::Submit(URB& urb, ULONG timeoutMs) {
    return End(Begin(urb), timeoutMs);
}

NTSTATUS Function::GetDescriptor(UCHAR type, UCHAR index, USHORT language, void* buffer,
                                 ULONG length, ULONG* transferred) {
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index,
                                 language, buffer, nullptr, length, nullptr);
    const NTSTATUS status = Submit(urb);
    if (NT_SUCCESS(status) && transferred != nullptr)
        *transferred = urb.UrbControlDescriptorRequest.TransferBufferLength;
    return status;
}

NTSTATUS Function::Vendor(bool in, UCHAR request, USHORT value, USHORT index, void* buffer,
                          ULONG length, ULONG* transferred, ULONG timeoutMs) {
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, 0, request,
                          value, index, buffer, nullptr, length, nullptr);
    const NTSTATUS status = Submit(urb, timeoutMs);
    if (NT_SUCCESS(status) && transferred != nullptr)
        *transferred = urb.UrbControlVendorClassRequest.TransferBufferLength;
    return status;
}

NTSTATUS Function::SelectConfiguration() {
    USB_CONFIGURATION_DESCRIPTOR head{};
    ULONG got = 0;
    NTSTATUS status =
        GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, &head, sizeof head, &got);
    if (!NT_SUCCESS(status))
        return status;
    if (got != sizeof head || head.wTotalLength < sizeof head)
        return STATUS_INVALID_BLOCK_LENGTH;
    configuration.assign(head.wTotalLength, 0);
    status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, configuration.data(),
                           head.wTotalLength, &got);
    if (!NT_SUCCESS(status))
        return status;
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    for (PVOID at = descriptor;;) {
        PUSB_INTERFACE_DESCRIPTOR i =
            USBD_ParseConfigurationDescriptorEx(descriptor, at, -1, 0, -1, -1, -1);
        if (i == nullptr)
            break;
        list.push_back({i, nullptr});
        at = reinterpret_cast<UCHAR*>(i) + i->bLength;
    }
    list.push_back({nullptr, nullptr});
    platform::kernel::DriverScope scope(gDriver);
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list.data());
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = Submit(*urb);
    if (NT_SUCCESS(status)) {
        configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        pipes.clear();
        for (const auto& entry : list)
            if (entry.Interface != nullptr)
                for (ULONG p = 0; p < entry.Interface->NumberOfPipes; ++p) {
                    const auto& pipe = entry.Interface->Pipes[p];
                    pipes.push_back({pipe.PipeHandle, pipe.EndpointAddress, pipe.PipeType,
                                     pipe.MaximumPacketSize, entry.Interface->InterfaceNumber});
                }
    }
    ExFreePool(urb);
    return status;
}

NTSTATUS Function::SelectAlternate(UCHAR interfaceNumber, UCHAR alternate) {
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    PUSB_INTERFACE_DESCRIPTOR i = USBD_ParseConfigurationDescriptorEx(
        descriptor, descriptor, interfaceNumber, alternate, -1, -1, -1);
    if (i == nullptr)
        return STATUS_INVALID_PARAMETER;
    const auto size = static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(i->bNumEndpoints));
    std::vector<UCHAR> bytes(size < sizeof(URB) ? sizeof(URB) : size);
    auto* urb = reinterpret_cast<PURB>(bytes.data());
    UsbBuildSelectInterfaceRequest(urb, size, configurationHandle, interfaceNumber, alternate);
    urb->UrbSelectInterface.Interface.NumberOfPipes = i->bNumEndpoints;
    const NTSTATUS status = Submit(*urb);
    if (!NT_SUCCESS(status))
        return status;
    // The interface's old pipes are stale now; its new ones replace them.
    std::vector<PipeInfo> kept;
    for (const PipeInfo& p : pipes)
        if (p.interfaceNumber != interfaceNumber)
            kept.push_back(p);
    const auto& info = urb->UrbSelectInterface.Interface;
    for (ULONG n = 0; n < info.NumberOfPipes; ++n)
        kept.push_back({info.Pipes[n].PipeHandle, info.Pipes[n].EndpointAddress,
                        info.Pipes[n].PipeType, info.Pipes[n].MaximumPacketSize, interfaceNumber});
    pipes = kept;
    return status;
}

NTSTATUS Function::Deconfigure() {
    URB urb{};
    UsbBuildSelectConfigurationRequest(&urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
    const NTSTATUS status = Submit(urb);
    if (NT_SUCCESS(status)) {
        configurationHandle = nullptr;
        pipes.clear();
    }
    return status;
}

PipeInfo Function::Pipe(UCHAR address) const {
    for (const PipeInfo& p : pipes)
        if (p.address == address)
            return p;
    return {};
}

NTSTATUS Function::Transfer(USBD_PIPE_HANDLE pipe, bool in, void* buffer, ULONG length,
                            ULONG* transferred, ULONG timeoutMs) {
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(
        &urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, buffer, nullptr, length,
        in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, nullptr);
    const NTSTATUS status = Submit(urb, timeoutMs);
    if (NT_SUCCESS(status) && transferred != nullptr)
        *transferred = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    return status;
}

NTSTATUS Function::PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe) {
    URB urb{};
    urb.UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbPipeRequest.Hdr.Function = function;
    urb.UrbPipeRequest.PipeHandle = pipe;
    return Submit(urb);
}

NTSTATUS Function::CurrentFrame(ULONG* frame) {
    URB urb{};
    urb.UrbGetCurrentFrameNumber.Hdr.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
    urb.UrbGetCurrentFrameNumber.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    const NTSTATUS status = Submit(urb);
    if (NT_SUCCESS(status))
        *frame = urb.UrbGetCurrentFrameNumber.FrameNumber;
    return status;
}

NTSTATUS Function::StartStream(const PipeInfo& pipe, ULONG transfers, ULONG packets, ULONG outBytes,
                               ULONG lead) {
    platform::kernel::DriverScope scope(gDriver);
    auto* s = new Stream;
    s->owner = this;
    s->pipe = pipe;
    s->in = USB_ENDPOINT_DIRECTION_IN(pipe.address) != 0;
    s->packets = packets;
    s->outBytes = outBytes;
    s->slot = s->in ? 1024 : (outBytes == 0 ? 4 : outBytes);
    const bool high = busVersion >= USB_BUSIF_USBDI_VERSION_1
                          ? bus.IsDeviceHighSpeed(bus.BusContext) != FALSE
                          : true;
    s->framesPerTransfer = high ? packets / 8 : packets;
    s->urbSize = static_cast<ULONG>(GET_ISO_URB_SIZE(packets));
    KeInitializeEvent(&s->idle, NotificationEvent, TRUE);
    s->transfers.resize(transfers);
    for (auto& t : s->transfers) {
        t.stream = s;
        KeInitializeDpc(&t.resubmit, Resubmit, &t);
        t.irp = IoAllocateIrp(lower->StackSize, FALSE);
        t.urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, s->urbSize, kTag));
        t.buffer = static_cast<UCHAR*>(
            ExAllocatePoolWithTag(NonPagedPoolNx, static_cast<SIZE_T>(packets) * s->slot, kTag));
        if (t.buffer != nullptr) {
            std::memset(t.buffer, 0x5A, static_cast<SIZE_T>(packets) * s->slot);
            t.mdl = IoAllocateMdl(t.buffer, packets * s->slot, FALSE, FALSE, nullptr);
        }
        if (t.irp == nullptr || t.urb == nullptr || t.mdl == nullptr) {
            FreeStream(s);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        MmBuildMdlForNonPagedPool(t.mdl);
    }
    ULONG frame = 0;
    if (busVersion == 0xFFFF || !NT_SUCCESS(bus.QueryBusTime(bus.BusContext, &frame))) {
        FreeStream(s);
        return STATUS_UNSUCCESSFUL;
    }
    s->nextStart = frame + lead;
    streams.push_back(s);
    for (auto& t : s->transfers)
        SubmitTransfer(t);
    return STATUS_SUCCESS;
}

void Function::StopStream(UCHAR address) {
    for (Stream* s : streams)
        if (s->pipe.address == address) {
            s->stopping = true;
            KeWaitForSingleObject(&s->idle, Executive, KernelMode, FALSE, nullptr);
        }
}

StreamStats Function::Stats(UCHAR address) {
    std::lock_guard lock(mutex);
    for (Stream* s : streams)
        if (s->pipe.address == address)
            return s->stats;
    return {};
}

const URB* Function::InFlightUrb(UCHAR address, ULONG transfer) const {
    for (Stream* s : streams)
        if (s->pipe.address == address && transfer < s->transfers.size())
            return s->transfers[transfer].urb;
    return nullptr;
}

const UCHAR* Function::InFlightBuffer(UCHAR address, ULONG transfer) const {
    for (Stream* s : streams)
        if (s->pipe.address == address && transfer < s->transfers.size())
            return s->transfers[transfer].buffer;
    return nullptr;
}

} // namespace usbtest
