// The real driver on a machine with emulated interfaces, and programs of that machine that
// open its control device: the helpers the control device's tests share.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/control/client_connection.h"
#include "driver/tests/driver_machine.h"
#include "platform/win32/windows.h"
#include "zentor.h"

namespace control_test {

using platform::win32::Process;

// "\\.\{GUID}" of the built-in interface GUID.
inline const std::u16string kControlPath =
    std::u16string(u"\\\\.\\") + ZENTOR_INTERFACE_GUID_STRING;

// Inside a program: opens a path (synchronous I/O), INVALID_HANDLE_VALUE on failure.
HANDLE Open(const std::u16string& path = kControlPath);
// One device control: 0 or the error code, and the bytes returned.
struct IoResult {
    DWORD error;
    DWORD bytes;
};
IoResult Ioctl(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output,
               DWORD outputLength);
// The same with status only.
DWORD Call(HANDLE handle, DWORD code, const void* input = nullptr, DWORD inputLength = 0,
           void* output = nullptr, DWORD outputLength = 0);
DWORD Register(HANDLE handle, DWORD role);
// An auto-reset event and its registration as event A and/or B of the handle.
DWORD SetEvents(HANDLE handle, HANDLE eventA, HANDLE eventB);
// A message header (and payload) as one written buffer.
std::vector<UCHAR> Message(ULONG type, ULONG code, ULONG sequence = 0, ULONGLONG routing = 0,
                           std::vector<UCHAR> payload = {}, ULONG status = 0);
DWORD Write(HANDLE handle, const std::vector<UCHAR>& message);
// Reads queue A (notifications false) or B into a 544-byte buffer; error, and the message.
struct Read {
    DWORD error;
    DWORD bytes;
    ZENTOR_MESSAGE_HEADER header;
    std::vector<UCHAR> payload;
};
Read ReadQueue(HANDLE handle, bool notifications, DWORD length = ZENTOR_MESSAGE_MAX_SIZE);
// Every message waiting in a queue, read until it is empty: their codes.
std::vector<ULONG> Drain(HANDLE handle, bool notifications);
// A streaming command on the server's handle (argument 0); 0 or its error.
DWORD StreamingCommand(HANDLE server, ULONG command);
// The driver's streaming state as a connection reads it (0 when the read fails).
ULONG StreamingStateOf(HANDLE handle);
// Start and run-and-wait unless streaming already runs, as the service does when streaming is
// needed; 0 or the first error.
DWORD BringStreamingUp(HANDLE server);

class ControlTest : public driver_test::DriverMachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers "C:\Test\<name>" once and starts the body as the program's main thread.
    std::shared_ptr<Process> Start(const std::u16string& name, std::function<DWORD()> body,
                                   bool is32Bit = false);
    // Runs a program to its end; its exit code.
    DWORD Run(const std::u16string& name, std::function<DWORD()> body, bool is32Bit = false);
    // The connections the driver has (under its mutex).
    size_t Connections();
    // A connection's driver object by the order of creation (under its mutex), or null.
    ClientConnection* ConnectionAt(size_t index);
    UsageCounts Usage();
    // The switches the driver found an ASIO client had missed (its stream error counters).
    ULONG MissedAsioSwitches();
    // The MDLs the driver holds (buffers and pages it locked, its transfers' buffers).
    size_t DriverMdls(unsigned port);

    std::vector<std::shared_ptr<Process>> started_;
};

} // namespace control_test
