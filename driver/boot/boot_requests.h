// The vendor requests of the interface's boot protocol and the controller memory they reach.
#pragma once

#include "platform/kernel/wdm.h"

inline constexpr UCHAR kRequestBootStatus = 0x01;
inline constexpr UCHAR kRequestApplicationReady = 0x02;
inline constexpr UCHAR kRequestFpgaStart = 0x08;
inline constexpr UCHAR kRequestFpgaEnd = 0x09;
// Writes the controller's RAM at the request's value (up to 255 bytes), and its CPU control
// register.
inline constexpr UCHAR kRequestRamWrite = 0xA0;
// The application firmware's own way to the CPU control register.
inline constexpr UCHAR kRequestCpuControl = 0xB0;
// The parked firmware's restart of the controller.
inline constexpr UCHAR kRequestParkedRestart = 0xC0;

// The CPU control register: 1 holds the CPU in reset, 0 releases it.
inline constexpr USHORT kCpuControlAddress = 0xE600;
// The RAM a firmware download may write: everything below the controller's register area,
// which begins at 0xE000 (the CPU control register lies in it).
inline constexpr ULONG kCodeMemoryEnd = 0xE000;
// Where the application firmware expects its endpoint configuration.
inline constexpr USHORT kEndpointConfigAddress = 0x0003;

// Time-outs of the FPGA requests and bitstream chunks.
inline constexpr ULONG kFpgaRequestTimeoutMs = 1000;
