// USB request blocks (URBs): the requests a client driver sends to the USB stack with
// IOCTL_INTERNAL_USB_SUBMIT_URB, their function codes, transfer flags, pipe and interface
// information and status codes. Layouts are those of a 64-bit build.
#pragma once

#include <cstddef>

#include "platform/kernel/mdl.h"
#include "platform/usb/usbspec.h"

// Status of a URB: the top two bits say success (00), pending (01) or error (1x).
using USBD_STATUS = LONG;
#define QX_USBD_STATUS(v) ((USBD_STATUS)(ULONG)(v))
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
#define USBD_PENDING(Status) ((ULONG)(Status) >> 30 == 1)
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)

#define USBD_STATUS_SUCCESS QX_USBD_STATUS(0x00000000)
#define USBD_STATUS_PENDING QX_USBD_STATUS(0x40000000)
// Errors the device or the bus caused.
#define USBD_STATUS_CRC QX_USBD_STATUS(0xC0000001)
#define USBD_STATUS_STALL_PID QX_USBD_STATUS(0xC0000004)
#define USBD_STATUS_DEV_NOT_RESPONDING QX_USBD_STATUS(0xC0000005)
#define USBD_STATUS_DATA_OVERRUN QX_USBD_STATUS(0xC0000008)
#define USBD_STATUS_BUFFER_OVERRUN QX_USBD_STATUS(0xC000000C)
#define USBD_STATUS_XACT_ERROR QX_USBD_STATUS(0xC0000011)
#define USBD_STATUS_BABBLE_DETECTED QX_USBD_STATUS(0xC0000012)
#define USBD_STATUS_ENDPOINT_HALTED QX_USBD_STATUS(0xC0000030)
// Errors of the request itself.
#define USBD_STATUS_INVALID_URB_FUNCTION QX_USBD_STATUS(0x80000200)
#define USBD_STATUS_INVALID_PARAMETER QX_USBD_STATUS(0x80000300)
#define USBD_STATUS_ERROR_BUSY QX_USBD_STATUS(0x80000400)
#define USBD_STATUS_INVALID_PIPE_HANDLE QX_USBD_STATUS(0x80000600)
#define USBD_STATUS_BAD_START_FRAME QX_USBD_STATUS(0xC0000A00)
#define USBD_STATUS_ISOCH_REQUEST_FAILED QX_USBD_STATUS(0xC0000B00)
#define USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR QX_USBD_STATUS(0xC0000F00)
#define USBD_STATUS_INSUFFICIENT_RESOURCES QX_USBD_STATUS(0xC0001000)
#define USBD_STATUS_BUFFER_TOO_SMALL QX_USBD_STATUS(0xC0003000)
#define USBD_STATUS_INTERFACE_NOT_FOUND QX_USBD_STATUS(0xC0004000)
#define USBD_STATUS_TIMEOUT QX_USBD_STATUS(0xC0006000)
#define USBD_STATUS_DEVICE_GONE QX_USBD_STATUS(0xC0007000)
#define USBD_STATUS_CANCELED QX_USBD_STATUS(0xC0010000)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW QX_USBD_STATUS(0xC0020000)

// URB function codes.
#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_GET_CURRENT_FRAME_NUMBER 0x0007
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E

// Transfer flags.
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_TRANSFER_DIRECTION(flags) ((flags)&USBD_TRANSFER_DIRECTION_IN)
#define USBD_SHORT_TRANSFER_OK 0x00000002
#define USBD_START_ISO_TRANSFER_ASAP 0x00000004

// How far ahead of the current frame an isochronous transfer may start.
#define USBD_ISO_START_FRAME_RANGE 1024
// Most packets one isochronous transfer may carry (high speed: microframes).
#define USBD_MAX_ISO_PACKETS 1024

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE PAGE_SIZE

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

enum USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt,
};

struct USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version; // BCD, 0x200 for USB 2.0
};
using PUSBD_VERSION_INFORMATION = USBD_VERSION_INFORMATION*;

struct USBD_PIPE_INFORMATION {
    // Filled in by the stack.
    USHORT MaximumPacketSize; // wMaxPacketSize as the endpoint reports it
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    // Given by the client.
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);

struct USBD_INTERFACE_INFORMATION {
    USHORT Length; // of this record with its pipes: GET_USBD_INTERFACE_SIZE
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    // Filled in by the stack.
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48);
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == 24);

// Bytes of an interface record with `endpoints` pipes.
#define GET_USBD_INTERFACE_SIZE(endpoints)                                                         \
    (sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * (endpoints) -            \
     sizeof(USBD_PIPE_INFORMATION))

struct USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;       // of the packet in the transfer buffer
    ULONG Length;       // OUT: bytes to send; IN: set to the bytes received
    USBD_STATUS Status; // set by the stack
};
using PUSBD_ISO_PACKET_DESCRIPTOR = USBD_ISO_PACKET_DESCRIPTOR*;
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);

struct URB;
using PURB = URB*;

struct _URB_HEADER {
    USHORT Length; // of the whole URB
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};
static_assert(sizeof(_URB_HEADER) == 24);

// Space the host controller may use while it owns the URB.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor; // null: deconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface; // one record per interface, back to back
};
static_assert(sizeof(_URB_SELECT_CONFIGURATION) == 88);

struct _URB_SELECT_INTERFACE {
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};
static_assert(sizeof(_URB_SELECT_INTERFACE) == 80);

struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};
static_assert(sizeof(_URB_PIPE_REQUEST) == 40);

struct _URB_GET_CURRENT_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};
static_assert(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) == 136);

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};
static_assert(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136);

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
};
static_assert(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) == 128);

struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount; // packets that failed
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};
static_assert(sizeof(_URB_ISOCH_TRANSFER) == 152);
static_assert(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) == 140);

struct URB {
    union {
        _URB_HEADER UrbHeader;
        _URB_SELECT_INTERFACE UrbSelectInterface;
        _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        _URB_PIPE_REQUEST UrbPipeRequest;
        _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
        _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    };
};
