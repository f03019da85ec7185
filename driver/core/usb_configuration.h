// The device's configuration: its descriptor, the interfaces and pipes the USB stack reports
// for it, and the switch of interface 1 between alternate settings.
#pragma once

#include "driver/core/usb_device.h"
#include "platform/usb/usbdlib.h"

// One interface of the configuration: a single pool block of its list link, the descriptor
// (inside the configuration descriptor) and the interface information as the stack keeps it.
struct UsbInterfaceEntry {
    LIST_ENTRY Link;
    PUSB_INTERFACE_DESCRIPTOR Descriptor;
    ULONGLONG Reserved;
    USBD_INTERFACE_INFORMATION Information; // Information.Length bytes
};
static_assert(offsetof(UsbInterfaceEntry, Information) == 32);

class UsbConfiguration {
public:
    UsbConfiguration();
    ~UsbConfiguration() { Clear(); }
    UsbConfiguration(const UsbConfiguration&) = delete;
    UsbConfiguration& operator=(const UsbConfiguration&) = delete;

    // Reads the configuration descriptor and prepares its selection. Failures leave the
    // object empty: the request's status; STATUS_INVALID_BLOCK_LENGTH when the device returns
    // another length than asked (9 bytes, then wTotalLength); STATUS_INVALID_PARAMETER for a
    // wTotalLength below 9 or above 4096; STATUS_BAD_DESCRIPTOR_FORMAT for interfaces beyond
    // or short of the declared number, or an interface (endpoint) descriptor shorter than 9
    // (7) bytes; STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS Load(UsbDevice& device);
    // Selects the loaded configuration and keeps the pipe handles.
    NTSTATUS Select(UsbDevice& device);
    // Switches interface 1 to an alternate setting in two steps.
    NTSTATUS PrepareAlternateSetting(UsbDevice& device, UCHAR alternateSetting);
    NTSTATUS SelectAlternateSetting(UsbDevice& device);
    // Drops the configuration, telling the device when `send` is set; 0 when not configured.
    NTSTATUS Unconfigure(UsbDevice& device, bool send);
    void Clear();

    // The first pipe of that type and direction, in entry and pipe order, of interface
    // `interfaceNumber` (-1: any); null when none.
    const USBD_PIPE_INFORMATION* FindPipe(USBD_PIPE_TYPE type, bool deviceToHost,
                                          LONG interfaceNumber) const;
    const USBD_PIPE_INFORMATION* FindPipeByAddress(UCHAR endpointAddress) const;
    // The next interface descriptor at or after `start` (null: the beginning) with that
    // number and alternate setting (-1: any).
    PUSB_INTERFACE_DESCRIPTOR FindInterfaceDescriptor(PVOID start, LONG interfaceNumber,
                                                      LONG alternateSetting) const;
    const UsbInterfaceEntry* FindEntry(UCHAR interfaceNumber) const;

    bool Configured() const { return configured_; }
    bool Loaded() const { return descriptor_ != nullptr; }
    // Interfaces the configuration descriptor declares (0 when none is loaded).
    UCHAR DeclaredInterfaces() const;
    ULONG DescriptorLength() const { return descriptorLength_; }
    const USB_CONFIGURATION_DESCRIPTOR* Descriptor() const { return descriptor_; }
    USBD_CONFIGURATION_HANDLE Handle() const { return handle_; }
    UCHAR Value() const { return value_; }

private:
    NTSTATUS AddInterface(const USBD_INTERFACE_INFORMATION* information,
                          PUSB_INTERFACE_DESCRIPTOR descriptor);
    void FreeEntries();
    void FreeSelection();
    void FreePending();

    PUSB_CONFIGURATION_DESCRIPTOR descriptor_ = nullptr;
    ULONG descriptorLength_ = 0;
    PUSBD_INTERFACE_LIST_ENTRY interfaceList_ = nullptr;
    PURB selectRequest_ = nullptr;  // built by the stack's library
    PURB pendingRequest_ = nullptr; // a select-interface request
    LIST_ENTRY entries_;
    bool configured_ = false;
    USBD_CONFIGURATION_HANDLE handle_ = nullptr;
    UCHAR value_ = 0;
};
