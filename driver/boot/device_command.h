// One command to the interface's controller on the message path: built by its issuer,
// framed, sent and matched with its response by the command transport.
#pragma once

#include "platform/kernel/wdm.h"

// Messages on the interrupt pipes: [code, n, n bytes], at most 64 bytes, one per transfer.
inline constexpr ULONG kMessageBytes = 64;
inline constexpr ULONG kMessagePayloadBytes = kMessageBytes - 2;

// Message codes (byte 0).
inline constexpr UCHAR kMessageCommand = 1; // command (host) and its response (device)
inline constexpr UCHAR kMessageStatus = 15;
inline constexpr UCHAR kMessageMidiInput = 16;   // + port
inline constexpr UCHAR kMessageMidiOutput = 128; // + port: output data and its acknowledgement
inline constexpr UCHAR kMessageMidiReset = 160;  // + port
inline constexpr UCHAR kMessageMidiPorts = 8;

// Command codes (byte 2 of a command message) and the code of an error response.
inline constexpr UCHAR kCommandRegister = 0x02;
inline constexpr UCHAR kCommandI2c = 0x11;
inline constexpr UCHAR kCommandSpi = 0x12;
inline constexpr UCHAR kCommandGpioMode = 0x20;
inline constexpr UCHAR kCommandGpioRead = 0x21;
inline constexpr UCHAR kCommandGpioWrite = 0x22;
inline constexpr UCHAR kResponseError = 0x80;
// Register commands: the number with bit 7 set reads.
inline constexpr UCHAR kRegisterRead = 0x80;
inline constexpr UCHAR kRegisterNumberMask = 0x7F;
// Bytes 0 to 3 of a command message (code, length, command, sequence) come from the
// transport; the arguments start here.
inline constexpr ULONG kCommandArguments = 4;

struct DeviceCommand;
// Runs when the transport completes a command, with the transport's lock held (at
// DISPATCH_LEVEL).
typedef VOID DEVICE_COMMAND_DONE(PVOID Context, DeviceCommand* Command);
using PDEVICE_COMMAND_DONE = DEVICE_COMMAND_DONE*;

struct DeviceCommand {
    LIST_ENTRY Link;
    UCHAR Sequence;
    UCHAR Code;
    UCHAR Length;         // of the command message
    UCHAR ResponseLength; // set when the response arrives
    ULONG TimeoutMs;      // response time-out
    NTSTATUS Status;      // ZENTOR_STATUS_FAILED until completed
    // Completion: the callback with its context when there is one, else the event when there
    // is one.
    PDEVICE_COMMAND_DONE Done;
    PVOID DoneContext;
    PKEVENT DoneEvent;
    PIRP Irp; // the request a command issued for user mode belongs to
    UCHAR Message[kMessageBytes];
    UCHAR Response[kMessageBytes];
    // The transport's: the response or the abort came while the command's write was still
    // in flight, and the sender completes it once the write has returned.
    bool Finished;

    // Zeroes the command (response included) and presets the status.
    void Initialize(UCHAR code, UCHAR length, ULONG timeoutMs);
    // A command in its own pool block ("KnKn"), initialised; null when the pool is out.
    static DeviceCommand* Allocate(UCHAR code, UCHAR length, ULONG timeoutMs);
    static void Free(DeviceCommand* command);
};
