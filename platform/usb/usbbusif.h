// The USB bus interface a client driver obtains from its physical device object with
// IRP_MN_QUERY_INTERFACE (interface type USB_BUS_INTERFACE_USBDI_GUID). Each version extends
// the one before it; the client asks for a version and gives the size of that version's
// record. The stack references the interface before it returns it; the client calls
// InterfaceDereference when it is done.
#pragma once

#include "platform/kernel/pnp_types.h"
#include "platform/usb/usb.h"

inline constexpr GUID USB_BUS_INTERFACE_USBDI_GUID = {
    0xB1A96A13, 0x3DE0, 0x4574, {0x9B, 0x01, 0xC0, 0x8F, 0xEA, 0xB3, 0x18, 0xD6}};

#define USB_BUSIF_USBDI_VERSION_0 0x0000
#define USB_BUSIF_USBDI_VERSION_1 0x0001
#define USB_BUSIF_USBDI_VERSION_2 0x0002
#define USB_BUSIF_USBDI_VERSION_3 0x0003

typedef VOID USB_BUSIFFN_GETUSBDI_VERSION(PVOID BusContext,
                                          PUSBD_VERSION_INFORMATION VersionInformation,
                                          PULONG HcdCapabilities);
// The current 32-bit frame number (1 ms frames).
typedef NTSTATUS USB_BUSIFFN_QUERY_BUS_TIME(PVOID BusContext, PULONG CurrentUsbFrame);
typedef NTSTATUS USB_BUSIFFN_SUBMIT_ISO_OUT_URB(PVOID BusContext, PURB Urb);
typedef NTSTATUS USB_BUSIFFN_QUERY_BUS_INFORMATION(PVOID BusContext, ULONG Level,
                                                   PVOID BusInformationBuffer,
                                                   PULONG BusInformationBufferLength,
                                                   PULONG BusInformationActualLength);
typedef BOOLEAN USB_BUSIFFN_IS_DEVICE_HIGH_SPEED(PVOID BusContext);
typedef NTSTATUS USB_BUSIFFN_ENUM_LOG_ENTRY(PVOID BusContext, ULONG DriverTag, ULONG EnumTag,
                                            ULONG P1, ULONG P2);
// The high-speed frame counter: frame number x 8 + microframe.
typedef NTSTATUS USB_BUSIFFN_QUERY_BUS_TIME_EX(PVOID BusContext, PULONG HighSpeedFrameCounter);
typedef NTSTATUS USB_BUSIFFN_QUERY_CONTROLLER_TYPE(PVOID BusContext, PULONG HcdiOptionFlags,
                                                   PUSHORT PciVendorId, PUSHORT PciDeviceId,
                                                   PUCHAR PciClass, PUCHAR PciSubClass,
                                                   PUCHAR PciRevisionId, PUCHAR PciProgIf);

struct USB_BUS_INTERFACE_USBDI_V0 {
    USHORT Size;
    USHORT Version;
    PVOID BusContext;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    USB_BUSIFFN_GETUSBDI_VERSION* GetUSBDIVersion;
    USB_BUSIFFN_QUERY_BUS_TIME* QueryBusTime;
    USB_BUSIFFN_SUBMIT_ISO_OUT_URB* SubmitIsoOutUrb;
    USB_BUSIFFN_QUERY_BUS_INFORMATION* QueryBusInformation;
};

struct USB_BUS_INTERFACE_USBDI_V1 : USB_BUS_INTERFACE_USBDI_V0 {
    USB_BUSIFFN_IS_DEVICE_HIGH_SPEED* IsDeviceHighSpeed;
};

struct USB_BUS_INTERFACE_USBDI_V2 : USB_BUS_INTERFACE_USBDI_V1 {
    USB_BUSIFFN_ENUM_LOG_ENTRY* EnumLogEntry;
};

struct USB_BUS_INTERFACE_USBDI_V3 : USB_BUS_INTERFACE_USBDI_V2 {
    USB_BUSIFFN_QUERY_BUS_TIME_EX* QueryBusTimeEx;
    USB_BUSIFFN_QUERY_CONTROLLER_TYPE* QueryControllerType;
};

using PUSB_BUS_INTERFACE_USBDI_V0 = USB_BUS_INTERFACE_USBDI_V0*;
using PUSB_BUS_INTERFACE_USBDI_V1 = USB_BUS_INTERFACE_USBDI_V1*;
using PUSB_BUS_INTERFACE_USBDI_V2 = USB_BUS_INTERFACE_USBDI_V2*;
using PUSB_BUS_INTERFACE_USBDI_V3 = USB_BUS_INTERFACE_USBDI_V3*;

static_assert(sizeof(USB_BUS_INTERFACE_USBDI_V0) == 64);
static_assert(sizeof(USB_BUS_INTERFACE_USBDI_V1) == 72);
static_assert(sizeof(USB_BUS_INTERFACE_USBDI_V2) == 80);
static_assert(sizeof(USB_BUS_INTERFACE_USBDI_V3) == 96);
