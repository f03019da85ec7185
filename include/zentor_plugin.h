// The plug-in interface between the driver and an optional upper filter driver that
// processes the mixer's audio. The driver sends IRP_MN_QUERY_INTERFACE of type
// ZENTOR_PLUGIN_INTERFACE_GUID to the top of its device stack with a ZENTOR_PLUGIN_INTERFACE
// record: Host names the driver's object (null tells the plug-in that the driver is gone),
// and the plug-in answers with its own object in Plugin.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"

// {6C1E2A4D-93B0-4F57-A8D2-5E0C7B19F366}
inline constexpr GUID ZENTOR_PLUGIN_INTERFACE_GUID = {
    0x6C1E2A4D, 0x93B0, 0x4F57, {0xA8, 0xD2, 0x5E, 0x0C, 0x7B, 0x19, 0xF3, 0x66}};

#define ZENTOR_PLUGIN_INTERFACE_VERSION 0x123u

#define ZENTOR_PLUGIN_SIDE_INPUT 0u  // the pre-mix hook
#define ZENTOR_PLUGIN_SIDE_OUTPUT 1u // the post-mix hook

// The driver's object, as the plug-in sees it.
class IZentorPluginHost {
public:
    virtual ULONG Version() = 0; // ZENTOR_PLUGIN_INTERFACE_VERSION
    // 0: the number of mixer input channels, 1: of mixer output channels, else 0.
    virtual ULONG ChannelCount(ULONG which) = 0;
};

// The plug-in's object, as the driver calls it (slot order).
class IZentorPlugin {
public:
    virtual ULONG Version() = 0; // at open: must be ZENTOR_PLUGIN_INTERFACE_VERSION
    virtual LONG Create() = 0;   // at open: 0 = success
    // Streaming set-up: the rate (DSD rates as 44100 and 88200) and frames per millisecond.
    virtual LONG Prepare(ULONG rate, ULONG framesPerMillisecond) = 0;
    virtual VOID Start() = 0; // under the driver's spin lock
    virtual VOID Stop() = 0;  // under the driver's spin lock
    virtual VOID Unprepare() = 0;
    // Non-zero when the plug-in wants the side's hook at the rate.
    virtual ULONG SideUsed(ULONG side, ULONG rate) = 0;
    // Every millisecond while the side is used: the mixer's buffers and the frame count.
    virtual VOID PreMixHook(PVOID mixerInputs, PVOID hookBuffers, ULONG frames) = 0;
    virtual VOID PostMixHook(PVOID hookBuffers, PVOID mixerOutputs, ULONG frames) = 0;
    // ZENTOR_IOCTL_PLUGIN_WRITE and ZENTOR_IOCTL_PLUGIN_READ, under the driver's spin lock.
    virtual LONG DataWrite(const UCHAR* bytes, ULONG length) = 0;
    virtual LONG DataRead(UCHAR* buffer, ULONG length) = 0;
};

// The IRP_MN_QUERY_INTERFACE record (the INTERFACE head, then the two objects).
struct ZENTOR_PLUGIN_INTERFACE {
    USHORT Size;    // 48
    USHORT Version; // ZENTOR_PLUGIN_INTERFACE_VERSION
    ULONG Reserved;
    PVOID Context;              // not used
    PVOID InterfaceReference;   // not used
    PVOID InterfaceDereference; // not used
    IZentorPlugin* Plugin;      // filled in by the plug-in
    IZentorPluginHost* Host;    // the driver's object, or null to detach
};
static_assert(sizeof(ZENTOR_PLUGIN_INTERFACE) == 48);
static_assert(offsetof(ZENTOR_PLUGIN_INTERFACE, Plugin) == 32);
static_assert(offsetof(ZENTOR_PLUGIN_INTERFACE, Host) == 40);
