#include "lib/zentor/tests/recording_driver.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/kernel/kernel.h"

namespace recording {
namespace {

constexpr char16_t kDeviceName[] = u"\\Device\\" ZENTOR_INTERFACE_GUID_STRING;
constexpr char16_t kLinkName[] = u"\\DosDevices\\" ZENTOR_INTERFACE_GUID_STRING;
constexpr KPRIORITY kEventIncrement = 8;

using Message = std::vector<UCHAR>;

// The driver's side of one open handle (the file object's context).
struct Connection {
    ULONGLONG id = 0;
    PEPROCESS process = nullptr;
    PKEVENT eventA = nullptr;
    PKEVENT eventB = nullptr;
    bool server = false;
    ULONGLONG bound = 0;
    std::deque<Message> queueA, queueB;
};

PDEVICE_OBJECT gControl = nullptr;
std::vector<Connection*> gConnections; // under Recorder().mutex

// The one request a canned answer pends, with its result; completed by the timer's DPC.
struct Delayed {
    KTIMER timer;
    KDPC dpc;
    PIRP irp;
    NTSTATUS status;
    ULONG_PTR information;
};
Delayed gDelayed;

NTSTATUS Status(ULONG zentorStatus) {
    return QX_NTSTATUS(zentorStatus);
}

void ReleaseEvents(Connection* c) {
    for (PKEVENT* event : {&c->eventA, &c->eventB}) {
        if (*event != nullptr)
            ObDereferenceObject(*event);
        *event = nullptr;
    }
}

void UpdateServer() {
    Recorder().hasServer = std::any_of(gConnections.begin(), gConnections.end(),
                                       [](const Connection* c) { return c->server; });
}

bool Listed(ULONGLONG id) {
    const ZENTOR_DEVICE_LIST& list = Recorder().devices;
    const ULONG count = std::min<ULONG>(list.Count, ZENTOR_MAX_DEVICES);
    for (ULONG i = 0; i < count; ++i)
        if (list.Devices[i].DeviceId == id)
            return true;
    return false;
}

bool IsDeviceCode(ULONG code) {
    const ULONG function = ZentorIoctlFunction(code);
    return function >= 0xB00 && function < 0xF00;
}

void Deliver(std::deque<Message>* queue, PKEVENT event, const UCHAR* bytes, ULONG size,
             ULONGLONG routingId) {
    if (event == nullptr)
        return; // a connection without the queue's event receives nothing into it
    Message message(bytes, bytes + size);
    std::memcpy(message.data() + offsetof(ZENTOR_MESSAGE_HEADER, RoutingId), &routingId,
                sizeof routingId);
    queue->push_back(std::move(message));
    while (queue->size() > ZENTOR_MESSAGE_QUEUE_LIMIT)
        queue->pop_front();
    KeSetEvent(event, kEventIncrement, FALSE);
}

NTSTATUS WriteMessage(Connection* writer, const UCHAR* buffer, ULONG in) {
    if (in < ZENTOR_MESSAGE_HEADER_SIZE)
        return Status(ZENTOR_STATUS_INVALID_INBUFFER_SIZE);
    ZENTOR_MESSAGE_HEADER header;
    std::memcpy(&header, buffer, sizeof header);
    if (header.HeaderSize != ZENTOR_MESSAGE_HEADER_SIZE)
        return Status(ZENTOR_STATUS_INVALID_HD_SIZE);
    if (in - ZENTOR_MESSAGE_HEADER_SIZE < header.PayloadLength)
        return Status(ZENTOR_STATUS_INVALID_MSG_SIZE);
    const ULONG size = ZENTOR_MESSAGE_HEADER_SIZE + header.PayloadLength;
    switch (header.Type) {
    case ZENTOR_MSG_TYPE_REQUEST: {
        auto server = std::find_if(gConnections.begin(), gConnections.end(),
                                   [](const Connection* c) { return c->server; });
        if (server == gConnections.end())
            return Status(ZENTOR_STATUS_NO_SERVER);
        Deliver(&(*server)->queueA, (*server)->eventA, buffer, size, writer->id);
        return STATUS_SUCCESS;
    }
    case ZENTOR_MSG_TYPE_REPLY: {
        auto target = std::find_if(gConnections.begin(), gConnections.end(),
                                   [&](const Connection* c) { return c->id == header.RoutingId; });
        if (target == gConnections.end())
            return Status(ZENTOR_STATUS_INITIATOR_NOT_FOUND);
        Deliver(&(*target)->queueA, (*target)->eventA, buffer, size, 0);
        return STATUS_SUCCESS;
    }
    case ZENTOR_MSG_TYPE_NOTIFICATION:
        for (Connection* c : gConnections)
            if (c->process != writer->process)
                Deliver(&c->queueB, c->eventB, buffer, size, 0);
        return STATUS_SUCCESS;
    default:
        return Status(ZENTOR_STATUS_INVALID_TYPE);
    }
}

NTSTATUS ReadQueue(std::deque<Message>* queue, UCHAR* buffer, ULONG out, ULONG_PTR* information) {
    if (out < ZENTOR_MESSAGE_HEADER_SIZE)
        return Status(ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE);
    if (queue->empty())
        return Status(ZENTOR_STATUS_NO_MORE_ITEMS);
    if (queue->front().size() > out)
        return Status(ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE);
    std::memcpy(buffer, queue->front().data(), queue->front().size());
    *information = queue->front().size();
    queue->pop_front();
    return STATUS_SUCCESS;
}

NTSTATUS SetEventHandles(Connection* c, const UCHAR* buffer, ULONG in) {
    if (in != sizeof(ZENTOR_EVENT_HANDLES))
        return Status(ZENTOR_STATUS_INVALID_INBUFFER_SIZE);
    ZENTOR_EVENT_HANDLES handles;
    std::memcpy(&handles, buffer, sizeof handles);
    ReleaseEvents(c);
    const std::pair<ULONGLONG, PKEVENT*> wanted[] = {{handles.EventA, &c->eventA},
                                                     {handles.EventB, &c->eventB}};
    for (const auto& [value, event] : wanted) {
        if (value == 0)
            continue;
        PVOID object = nullptr;
        const NTSTATUS status = ObReferenceObjectByHandle(
            reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value)), EVENT_MODIFY_STATE,
            *ExEventObjectType, UserMode, &object, nullptr);
        if (!NT_SUCCESS(status)) {
            ReleaseEvents(c);
            return status;
        }
        *event = static_cast<PKEVENT>(object);
    }
    return STATUS_SUCCESS;
}

NTSTATUS RegisterClient(Connection* c, const UCHAR* buffer, ULONG in) {
    if (in != sizeof(ULONG))
        return Status(ZENTOR_STATUS_INVALID_INBUFFER_SIZE);
    ULONG role = 0;
    std::memcpy(&role, buffer, sizeof role);
    if (role > ZENTOR_CLIENT_LEVEL_METERS)
        return Status(ZENTOR_STATUS_INVALID_PARAMETER);
    if (role == ZENTOR_CLIENT_SERVER) {
        if (Recorder().hasServer)
            return Status(ZENTOR_STATUS_ALREADY_DONE);
        c->server = true;
        UpdateServer();
    }
    return STATUS_SUCCESS;
}

// Answers one request (under the record's lock); `delayMs` tells when a canned answer
// completes later.
NTSTATUS Answer(Connection* c, ULONG code, UCHAR* buffer, ULONG in, ULONG out,
                ULONG_PTR* information, ULONG* delayMs) {
    Record& r = Recorder();
    if (auto canned = r.answers.find(code); canned != r.answers.end()) {
        const recording::Answer& a = canned->second;
        const std::size_t copied = std::min<std::size_t>(a.output.size(), out);
        if (copied != 0)
            std::memcpy(buffer, a.output.data(), copied);
        *information = std::min(a.information, out);
        *delayMs = a.delayMs;
        return a.status;
    }
    switch (code) {
    case ZENTOR_IOCTL_GET_DRIVER_INFO: {
        if (out != sizeof(ZENTOR_DRIVER_INFO))
            return Status(ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE);
        const ZENTOR_DRIVER_INFO info{r.interfaceMajor,
                                      ZENTOR_INTERFACE_VERSION_MINOR,
                                      ZENTOR_DRIVER_VERSION_MAJOR,
                                      ZENTOR_DRIVER_VERSION_MINOR,
                                      ZENTOR_DRIVER_VERSION_BUILD,
                                      0};
        std::memcpy(buffer, &info, sizeof info);
        *information = sizeof info;
        return STATUS_SUCCESS;
    }
    case ZENTOR_IOCTL_GET_DEVICE_LIST:
        if (out != sizeof(ZENTOR_DEVICE_LIST))
            return Status(ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE);
        std::memcpy(buffer, &r.devices, sizeof r.devices);
        *information = sizeof r.devices;
        return STATUS_SUCCESS;
    case ZENTOR_IOCTL_OPEN_DEVICE: {
        if (in != sizeof(ULONGLONG))
            return Status(ZENTOR_STATUS_INVALID_INBUFFER_SIZE);
        ULONGLONG id = 0;
        std::memcpy(&id, buffer, sizeof id);
        c->bound = Listed(id) ? id : 0;
        return c->bound != 0 ? STATUS_SUCCESS : Status(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    }
    case ZENTOR_IOCTL_SET_EVENT_HANDLES:
        return SetEventHandles(c, buffer, in);
    case ZENTOR_IOCTL_REGISTER_CLIENT:
        return RegisterClient(c, buffer, in);
    case ZENTOR_IOCTL_WRITE_MESSAGE:
        return WriteMessage(c, buffer, in);
    case ZENTOR_IOCTL_READ_MESSAGE:
        return ReadQueue(&c->queueA, buffer, out, information);
    case ZENTOR_IOCTL_READ_NOTIFICATION:
        return ReadQueue(&c->queueB, buffer, out, information);
    default:
        if (IsDeviceCode(code) && (c->bound == 0 || !Listed(c->bound)))
            return Status(ZENTOR_STATUS_NO_DEVICE);
        if (out > in)
            std::memset(buffer + in, 0, out - in);
        *information = out;
        return STATUS_SUCCESS;
    }
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

VOID DelayExpired(PKDPC, PVOID, PVOID, PVOID) {
    PIRP irp = gDelayed.irp;
    gDelayed.irp = nullptr;
    Complete(irp, gDelayed.status, gDelayed.information);
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = stack->FileObject;
    Record& r = Recorder();
    std::unique_lock lock(r.mutex);
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
        auto* c = new Connection;
        c->id = reinterpret_cast<ULONG_PTR>(c);
        c->process = PsGetCurrentProcess();
        file->FsContext = c;
        gConnections.push_back(c);
        ++r.creates;
        ++r.liveConnections;
        lock.unlock();
        return Complete(irp, STATUS_SUCCESS);
    }
    case IRP_MJ_CLEANUP: {
        auto* c = static_cast<Connection*>(file->FsContext);
        ReleaseEvents(c);
        c->queueA.clear();
        c->queueB.clear();
        c->server = false;
        UpdateServer();
        ++r.cleanups;
        lock.unlock();
        return Complete(irp, STATUS_SUCCESS);
    }
    case IRP_MJ_CLOSE: {
        auto* c = static_cast<Connection*>(file->FsContext);
        file->FsContext = nullptr;
        gConnections.erase(std::find(gConnections.begin(), gConnections.end(), c));
        ReleaseEvents(c);
        delete c;
        ++r.closes;
        --r.liveConnections;
        lock.unlock();
        return Complete(irp, STATUS_SUCCESS);
    }
    case IRP_MJ_DEVICE_CONTROL: {
        auto* c = static_cast<Connection*>(file->FsContext);
        const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
        const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
        const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
        auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        Call call{code,
                  in,
                  out,
                  in != 0 ? std::vector<UCHAR>(buffer, buffer + in) : std::vector<UCHAR>(),
                  reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()),
                  c->bound};
        r.calls.push_back(std::move(call));
        ULONG_PTR information = 0;
        ULONG delayMs = 0;
        const NTSTATUS status = Answer(c, code, buffer, in, out, &information, &delayMs);
        lock.unlock();
        if (delayMs == 0 || gDelayed.irp != nullptr)
            return Complete(irp, status, information);
        IoMarkIrpPending(irp);
        gDelayed.irp = irp;
        gDelayed.status = status;
        gDelayed.information = information;
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(delayMs) * 10000;
        KeSetTimer(&gDelayed.timer, due, &gDelayed.dpc);
        return STATUS_PENDING;
    }
    default:
        lock.unlock();
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

VOID Unload(PDRIVER_OBJECT) {
    UNICODE_STRING link = RTL_CONSTANT_STRING(kLinkName);
    IoDeleteSymbolicLink(&link);
    if (gControl != nullptr)
        IoDeleteDevice(gControl);
    gControl = nullptr;
}

} // namespace

void Record::Reset() {
    std::lock_guard lock(mutex);
    calls.clear();
    creates = cleanups = closes = 0;
    interfaceMajor = ZENTOR_INTERFACE_VERSION_MAJOR;
    devices = {};
    answers.clear();
    liveConnections = 0;
    hasServer = false;
}

std::vector<Call> Record::CallsOf(ULONG code) {
    std::lock_guard lock(mutex);
    std::vector<Call> selected;
    for (const Call& call : calls)
        if (call.code == code)
            selected.push_back(call);
    return selected;
}

void Record::SetDevices(const std::vector<ZENTOR_DEVICE_DESCRIPTOR>& list, ULONG count) {
    std::lock_guard lock(mutex);
    devices = {};
    devices.Count = count;
    for (std::size_t i = 0; i < list.size() && i < ZENTOR_MAX_DEVICES; ++i)
        devices.Devices[i] = list[i];
}

Record& Recorder() {
    static Record record;
    return record;
}

ZENTOR_DEVICE_DESCRIPTOR Descriptor(ULONGLONG id, USHORT vendor, USHORT product,
                                    const char16_t* serial) {
    ZENTOR_DEVICE_DESCRIPTOR d{};
    d.DeviceId = id;
    d.VendorId = vendor;
    d.ProductId = product;
    for (ULONG i = 0; serial[i] != 0 && i + 1 < ZENTOR_SERIAL_SHORT_CHARS; ++i)
        d.Serial[i] = d.SerialLong[i] = serial[i];
    d.Flags = ZENTOR_DEVICE_FLAG_HIGH_SPEED;
    return d;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = Dispatch;
    driver->DriverUnload = Unload;
    KeInitializeTimer(&gDelayed.timer);
    KeInitializeDpc(&gDelayed.dpc, DelayExpired, nullptr);
    gDelayed.irp = nullptr;
    UNICODE_STRING name = RTL_CONSTANT_STRING(kDeviceName);
    NTSTATUS status = IoCreateDevice(driver, 0, &name, ZENTOR_DEVICE_TYPE, FILE_DEVICE_SECURE_OPEN,
                                     FALSE, &gControl);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING link = RTL_CONSTANT_STRING(kLinkName);
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(gControl);
        gControl = nullptr;
        return status;
    }
    gControl->Flags |= DO_BUFFERED_IO;
    gControl->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void Install() {
    auto& registry = platform::kernel::CurrentRegistry();
    const std::u16string key = std::u16string(platform::kernel::kServicesKey) + u"\\" + kService;
    registry.SetString(platform::kernel::RegistryRoot::LocalMachine, key, u"ImagePath",
                       std::u16string(u"\\SystemRoot\\System32\\drivers\\") + kImage,
                       REG_EXPAND_SZ);
    registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, key, u"Type", 1);
    registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, key, u"Start", 3);
    platform::kernel::Kernel::Current().Io().RegisterDriverImage(kImage, DriverEntry);
}

} // namespace recording
