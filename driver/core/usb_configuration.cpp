#include "driver/core/usb_configuration.h"

#include "driver/core/pool.h"

namespace {

constexpr ULONG kLargestConfiguration = 4096;
constexpr ULONG kDefaultTransferSize = 4096;
constexpr ULONG kInterfaceDescriptorLength = sizeof(USB_INTERFACE_DESCRIPTOR);
constexpr ULONG kEndpointDescriptorLength = sizeof(USB_ENDPOINT_DESCRIPTOR);

// The descriptors of a configuration, one at a time: a descriptor is valid when at least two
// bytes remain, its length is at least 2 and that many bytes remain; the walk ends at the
// first invalid one.
class DescriptorWalk {
public:
    DescriptorWalk(const USB_CONFIGURATION_DESCRIPTOR* configuration, ULONG length)
        : begin_(reinterpret_cast<const UCHAR*>(configuration)), end_(begin_ + length) {}

    // The valid descriptor at `position`, or null.
    const USB_COMMON_DESCRIPTOR* At(const UCHAR* position) const {
        if (position < begin_ || position >= end_ || end_ - position < 2)
            return nullptr;
        const UCHAR length = position[0];
        if (length < 2 || end_ - position < length)
            return nullptr;
        return reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(position);
    }
    const USB_COMMON_DESCRIPTOR* First() const { return At(begin_); }
    const USB_COMMON_DESCRIPTOR* After(const USB_COMMON_DESCRIPTOR* descriptor) const {
        return At(reinterpret_cast<const UCHAR*>(descriptor) + descriptor->bLength);
    }
    bool Contains(const void* position) const { return position >= begin_ && position < end_; }

private:
    const UCHAR* begin_;
    const UCHAR* end_;
};

USBD_PIPE_INFORMATION* PipesOf(USBD_INTERFACE_INFORMATION* information) {
    return information->Pipes;
}

// The interface records of a select-configuration URB, one after the other, each checked to
// lie inside the URB.
class InterfaceRecords {
public:
    explicit InterfaceRecords(PURB urb)
        : next_(reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface)),
          end_(reinterpret_cast<UCHAR*>(urb) + urb->UrbHeader.Length) {}
    // The next record, or null when the URB holds no complete one.
    USBD_INTERFACE_INFORMATION* Next() {
        constexpr ULONG kHead = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
        if (end_ - next_ < static_cast<std::ptrdiff_t>(kHead))
            return nullptr;
        auto* record = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(next_);
        if (record->Length < kHead || end_ - next_ < record->Length)
            return nullptr;
        next_ += record->Length;
        return record;
    }

private:
    UCHAR* next_;
    UCHAR* end_;
};

} // namespace

UsbConfiguration::UsbConfiguration() {
    InitializeListHead(&entries_);
}

UCHAR UsbConfiguration::DeclaredInterfaces() const {
    return descriptor_ != nullptr ? descriptor_->bNumInterfaces : 0;
}

void UsbConfiguration::FreeEntries() {
    while (!IsListEmpty(&entries_)) {
        auto* entry = CONTAINING_RECORD(RemoveHeadList(&entries_), UsbInterfaceEntry, Link);
        ExFreePoolWithTag(entry, kTagUsbConfiguration);
    }
}

void UsbConfiguration::FreeSelection() {
    if (selectRequest_ != nullptr)
        ExFreePool(selectRequest_);
    selectRequest_ = nullptr;
    if (interfaceList_ != nullptr)
        ExFreePoolWithTag(interfaceList_, kTagUsbConfiguration);
    interfaceList_ = nullptr;
}

void UsbConfiguration::FreePending() {
    if (pendingRequest_ != nullptr)
        ExFreePoolWithTag(pendingRequest_, kTagUsbConfiguration);
    pendingRequest_ = nullptr;
}

void UsbConfiguration::Clear() {
    FreeSelection();
    FreePending();
    FreeEntries();
    if (descriptor_ != nullptr)
        ExFreePoolWithTag(descriptor_, kTagUsbConfiguration);
    descriptor_ = nullptr;
    descriptorLength_ = 0;
    configured_ = false;
    handle_ = nullptr;
    value_ = 0;
}

NTSTATUS UsbConfiguration::Load(UsbDevice& device) {
    Clear();
    USB_CONFIGURATION_DESCRIPTOR head{};
    ULONG transferred = 0;
    NTSTATUS status =
        device.GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, &head, sizeof head, &transferred);
    if (!NT_SUCCESS(status))
        return status;
    if (transferred != sizeof head)
        return STATUS_INVALID_BLOCK_LENGTH;
    const ULONG total = head.wTotalLength;
    if (total < sizeof head || total > kLargestConfiguration)
        return STATUS_INVALID_PARAMETER;
    descriptor_ = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
        ExAllocatePoolWithTag(NonPagedPoolNx, total, kTagUsbConfiguration));
    if (descriptor_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(descriptor_, total);
    status =
        device.GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, descriptor_, total, &transferred);
    if (NT_SUCCESS(status) && (transferred != total || descriptor_->wTotalLength != total))
        status = STATUS_INVALID_BLOCK_LENGTH; // every later walk trusts wTotalLength
    if (!NT_SUCCESS(status)) {
        Clear();
        return status;
    }
    descriptorLength_ = transferred;

    const ULONG declared = descriptor_->bNumInterfaces;
    const SIZE_T listSize = sizeof(USBD_INTERFACE_LIST_ENTRY) * (declared + 1);
    interfaceList_ = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(
        ExAllocatePoolWithTag(NonPagedPoolNx, listSize, kTagUsbConfiguration));
    if (interfaceList_ == nullptr) {
        Clear();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(interfaceList_, listSize);
    const DescriptorWalk walk(descriptor_, descriptorLength_);
    ULONG found = 0;
    for (auto* d = walk.First(); d != nullptr; d = walk.After(d)) {
        if (d->bDescriptorType != USB_INTERFACE_DESCRIPTOR_TYPE)
            continue;
        auto* interface =
            reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(const_cast<USB_COMMON_DESCRIPTOR*>(d));
        if (d->bLength < kInterfaceDescriptorLength ||
            (interface->bAlternateSetting == 0 && found >= declared)) {
            Clear();
            return STATUS_BAD_DESCRIPTOR_FORMAT;
        }
        if (interface->bAlternateSetting == 0)
            interfaceList_[found++].InterfaceDescriptor = interface;
    }
    if (found < declared) {
        Clear();
        return STATUS_BAD_DESCRIPTOR_FORMAT;
    }
    selectRequest_ = USBD_CreateConfigurationRequestEx(descriptor_, interfaceList_);
    if (selectRequest_ == nullptr) {
        Clear();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < declared; ++i) {
        if (interfaceList_[i].Interface == nullptr) {
            Clear();
            return STATUS_UNSUCCESSFUL;
        }
        status = AddInterface(interfaceList_[i].Interface, interfaceList_[i].InterfaceDescriptor);
        if (!NT_SUCCESS(status)) {
            Clear();
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbConfiguration::AddInterface(const USBD_INTERFACE_INFORMATION* information,
                                        PUSB_INTERFACE_DESCRIPTOR descriptor) {
    const ULONG pipes = information->NumberOfPipes;
    if (information->Length != GET_USBD_INTERFACE_SIZE(pipes))
        return STATUS_INSUFFICIENT_RESOURCES;
    SIZE_T size = offsetof(UsbInterfaceEntry, Information) + information->Length;
    if (size < sizeof(UsbInterfaceEntry))
        size = sizeof(UsbInterfaceEntry);
    auto* entry = static_cast<UsbInterfaceEntry*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, size, kTagUsbConfiguration));
    if (entry == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(entry, size);
    RtlCopyMemory(&entry->Information, information, information->Length);
    entry->Descriptor = descriptor;
    const DescriptorWalk walk(descriptor_, descriptorLength_);
    const USB_COMMON_DESCRIPTOR* position = walk.At(reinterpret_cast<const UCHAR*>(descriptor));
    for (ULONG p = 0; p < pipes; ++p) {
        // On to the next endpoint descriptor.
        do {
            position = position != nullptr ? walk.After(position) : nullptr;
        } while (position != nullptr && position->bDescriptorType != USB_ENDPOINT_DESCRIPTOR_TYPE);
        NTSTATUS failure = STATUS_SUCCESS;
        if (position == nullptr)
            failure = STATUS_INSUFFICIENT_RESOURCES;
        else if (position->bLength < kEndpointDescriptorLength)
            failure = STATUS_BAD_DESCRIPTOR_FORMAT;
        if (failure != STATUS_SUCCESS) {
            ExFreePoolWithTag(entry, kTagUsbConfiguration);
            return failure;
        }
        const auto* endpoint = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(position);
        USBD_PIPE_INFORMATION& pipe = PipesOf(&entry->Information)[p];
        pipe.EndpointAddress = endpoint->bEndpointAddress;
        pipe.MaximumPacketSize = endpoint->wMaxPacketSize;
        pipe.Interval = endpoint->bInterval;
        pipe.PipeType =
            static_cast<USBD_PIPE_TYPE>(endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        pipe.MaximumTransferSize = kDefaultTransferSize;
    }
    InsertTailList(&entries_, &entry->Link);
    return STATUS_SUCCESS;
}

NTSTATUS UsbConfiguration::Select(UsbDevice& device) {
    if (selectRequest_ == nullptr)
        return STATUS_UNSUCCESSFUL;
    InterfaceRecords records(selectRequest_);
    for (PLIST_ENTRY link = entries_.Flink; link != &entries_; link = link->Flink) {
        auto* entry = CONTAINING_RECORD(link, UsbInterfaceEntry, Link);
        USBD_INTERFACE_INFORMATION* record = records.Next();
        if (record == nullptr || record->Length != entry->Information.Length)
            return STATUS_UNSUCCESSFUL;
        for (ULONG p = 0; p < record->NumberOfPipes; ++p) {
            record->Pipes[p].MaximumTransferSize = entry->Information.Pipes[p].MaximumTransferSize;
            record->Pipes[p].PipeFlags = entry->Information.Pipes[p].PipeFlags;
        }
    }
    const NTSTATUS status = device.SubmitUrb(selectRequest_, kUsbRequestTimeoutMs);
    if (!NT_SUCCESS(status))
        return status;
    InterfaceRecords replies(selectRequest_);
    for (PLIST_ENTRY link = entries_.Flink; link != &entries_; link = link->Flink) {
        auto* entry = CONTAINING_RECORD(link, UsbInterfaceEntry, Link);
        const USBD_INTERFACE_INFORMATION* reply = replies.Next();
        if (reply == nullptr || reply->Length != entry->Information.Length)
            return STATUS_UNSUCCESSFUL;
        RtlCopyMemory(&entry->Information, reply, reply->Length);
    }
    configured_ = true;
    handle_ = selectRequest_->UrbSelectConfiguration.ConfigurationHandle;
    value_ = descriptor_->bConfigurationValue;
    FreeSelection();
    return STATUS_SUCCESS;
}

PUSB_INTERFACE_DESCRIPTOR UsbConfiguration::FindInterfaceDescriptor(PVOID start,
                                                                    LONG interfaceNumber,
                                                                    LONG alternateSetting) const {
    if (descriptor_ == nullptr)
        return nullptr;
    const DescriptorWalk walk(descriptor_, descriptorLength_);
    const USB_COMMON_DESCRIPTOR* d =
        start != nullptr ? walk.At(static_cast<const UCHAR*>(start)) : walk.First();
    for (; d != nullptr; d = walk.After(d)) {
        if (d->bDescriptorType != USB_INTERFACE_DESCRIPTOR_TYPE ||
            d->bLength < kInterfaceDescriptorLength)
            continue;
        auto* interface =
            reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(const_cast<USB_COMMON_DESCRIPTOR*>(d));
        if ((interfaceNumber < 0 || interface->bInterfaceNumber == interfaceNumber) &&
            (alternateSetting < 0 || interface->bAlternateSetting == alternateSetting))
            return interface;
    }
    return nullptr;
}

const UsbInterfaceEntry* UsbConfiguration::FindEntry(UCHAR interfaceNumber) const {
    for (PLIST_ENTRY link = entries_.Flink; link != &entries_; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, UsbInterfaceEntry, Link);
        if (entry->Information.InterfaceNumber == interfaceNumber)
            return entry;
    }
    return nullptr;
}

const USBD_PIPE_INFORMATION* UsbConfiguration::FindPipe(USBD_PIPE_TYPE type, bool deviceToHost,
                                                        LONG interfaceNumber) const {
    for (PLIST_ENTRY link = entries_.Flink; link != &entries_; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, UsbInterfaceEntry, Link);
        if (interfaceNumber >= 0 && entry->Information.InterfaceNumber != interfaceNumber)
            continue;
        for (ULONG p = 0; p < entry->Information.NumberOfPipes; ++p) {
            const USBD_PIPE_INFORMATION& pipe = entry->Information.Pipes[p];
            if (pipe.PipeType == type &&
                ((pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0) == deviceToHost)
                return &pipe;
        }
    }
    return nullptr;
}

const USBD_PIPE_INFORMATION* UsbConfiguration::FindPipeByAddress(UCHAR endpointAddress) const {
    for (PLIST_ENTRY link = entries_.Flink; link != &entries_; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, UsbInterfaceEntry, Link);
        for (ULONG p = 0; p < entry->Information.NumberOfPipes; ++p)
            if (entry->Information.Pipes[p].EndpointAddress == endpointAddress)
                return &entry->Information.Pipes[p];
    }
    return nullptr;
}

NTSTATUS UsbConfiguration::PrepareAlternateSetting(UsbDevice&, UCHAR alternateSetting) {
    if (!configured_)
        return STATUS_INVALID_DEVICE_STATE;
    FreePending();
    PUSB_INTERFACE_DESCRIPTOR descriptor = FindInterfaceDescriptor(nullptr, 1, alternateSetting);
    if (descriptor == nullptr)
        return STATUS_NO_SUCH_MEMBER;
    const ULONG endpoints = descriptor->bNumEndpoints;
    // 80 + 24 x (endpoints - 1) bytes, also for an alternate setting without endpoints.
    const SIZE_T size = sizeof(_URB_SELECT_INTERFACE) + sizeof(USBD_PIPE_INFORMATION) * endpoints -
                        sizeof(USBD_PIPE_INFORMATION);
    auto* request =
        static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kTagUsbConfiguration));
    if (request == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(request, size);
    UsbBuildSelectInterfaceRequest(request, static_cast<USHORT>(size), handle_, 1,
                                   alternateSetting);
    request->UrbSelectInterface.Interface.NumberOfPipes = endpoints;
    request->UrbSelectInterface.Interface.Length =
        static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(endpoints));
    for (PLIST_ENTRY link = entries_.Flink; link != &entries_; link = link->Flink) {
        auto* entry = CONTAINING_RECORD(link, UsbInterfaceEntry, Link);
        if (entry->Information.InterfaceNumber == 1) {
            RemoveEntryList(&entry->Link);
            ExFreePoolWithTag(entry, kTagUsbConfiguration);
            break;
        }
    }
    const NTSTATUS status = AddInterface(&request->UrbSelectInterface.Interface, descriptor);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(request, kTagUsbConfiguration);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pendingRequest_ = request;
    return STATUS_SUCCESS;
}

NTSTATUS UsbConfiguration::SelectAlternateSetting(UsbDevice& device) {
    if (!configured_)
        return STATUS_INVALID_DEVICE_STATE;
    if (pendingRequest_ == nullptr)
        return STATUS_UNSUCCESSFUL;
    USBD_INTERFACE_INFORMATION& request = pendingRequest_->UrbSelectInterface.Interface;
    auto* entry = const_cast<UsbInterfaceEntry*>(FindEntry(request.InterfaceNumber));
    if (entry == nullptr || entry->Information.Length != request.Length)
        return STATUS_UNSUCCESSFUL;
    for (ULONG p = 0; p < request.NumberOfPipes; ++p) {
        request.Pipes[p].MaximumTransferSize = entry->Information.Pipes[p].MaximumTransferSize;
        request.Pipes[p].PipeFlags = entry->Information.Pipes[p].PipeFlags;
    }
    const NTSTATUS status = device.SubmitUrb(pendingRequest_, kUsbRequestTimeoutMs);
    if (!NT_SUCCESS(status))
        return status;
    if (entry->Information.Length != request.Length)
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(&entry->Information, &request, request.Length);
    FreePending();
    return STATUS_SUCCESS;
}

NTSTATUS UsbConfiguration::Unconfigure(UsbDevice& device, bool send) {
    if (!configured_)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    if (send) {
        URB urb{};
        UsbBuildSelectConfigurationRequest(&urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
        status = device.SubmitUrb(&urb, kUsbRequestTimeoutMs);
    }
    FreePending();
    FreeEntries();
    configured_ = false;
    handle_ = nullptr;
    value_ = 0;
    return status;
}
