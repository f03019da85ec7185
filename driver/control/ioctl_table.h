// The control device's code table: for each of its control codes the rule its input and
// output lengths must meet, the binding it needs and the handler that serves it. One check
// (CheckIoctl) applies the table's rules in the order the dispatcher defines.
#pragma once

#include "platform/kernel/wdm.h"

class ClientConnection;
class KernelDriver;
class UsbFunctionDevice;

// One request as a handler sees it, with the lengths and binding already checked.
struct IoctlRequest {
    KernelDriver* driver;
    ClientConnection* connection;
    UsbFunctionDevice* device; // the connection's bound device (may be null where unneeded)
    PIRP irp;
    UCHAR* buffer; // the system buffer: input bytes at its start, output written there
    ULONG inputLength;
    ULONG outputLength;
    // Bytes returned on success: preset from the table (the exact output length, or the
    // input length for in-place arrays, else 0); handlers that return a count set it.
    ULONG_PTR information;

    template <class T>
    T* As() const {
        return reinterpret_cast<T*>(buffer);
    }
};

// A handler runs under the driver-wide mutex and returns the request's status. STATUS_PENDING
// means it took the request over (marked it pending; its owner completes it later).
using IoctlHandler = NTSTATUS (*)(IoctlRequest& request);

enum class LengthRule : UCHAR {
    Any,         // not checked
    Exact,       // exactly `value` bytes
    AtLeast,     // `value` bytes or more
    Multiple,    // a positive multiple of `value`
    SameAsInput, // output only: exactly the input length
};

struct LengthCheck {
    LengthRule rule;
    ULONG value;
};

enum class Binding : UCHAR {
    None,             // any connection
    Device,           // a bound device, checked after both lengths
    DeviceFirst,      // a bound device, checked before the lengths (arrays, variable lengths)
    DeviceAfterInput, // input length, then the binding, then the output length
    Asio,             // a connection with an ASIO host, checked after both lengths
};

struct IoctlEntry {
    ULONG code;
    LengthCheck input;
    LengthCheck output;
    Binding binding;
    bool badOutputAsInput; // a wrong output length is reported as a wrong input length
    IoctlHandler handler;
};

// The table's entry for a code, or null when the control device does not know it.
const IoctlEntry* FindIoctl(ULONG code);
// Every entry, in ascending order of code.
const IoctlEntry* IoctlEntries(ULONG* count);

// The lengths and binding of one request against its entry: 0, or the status the request
// fails with (ZENTOR_STATUS_INVALID_INBUFFER_SIZE, _OUTBUFFER_SIZE, _BUFFER_SIZE, NO_DEVICE,
// REJECTED).
NTSTATUS CheckIoctl(const IoctlEntry& entry, ULONG inputLength, ULONG outputLength, bool bound,
                    bool asioHost);
// The bytes a successful request returns unless its handler says otherwise.
ULONG_PTR PresetInformation(const IoctlEntry& entry, ULONG inputLength);
