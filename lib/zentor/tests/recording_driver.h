// A small WDM driver for the client library's tests (it is not the system's driver). Loaded
// through its service key, it creates the control device "\Device\{GUID}" with the link
// "\DosDevices\{GUID}" of the interface GUID in DriverEntry, and records every control code
// it gets with its input and output lengths. It answers the driver information (with the
// interface major version a test chooses), a canned device list and the binding to a listed
// device id, takes the two event handles, keeps one server, and relays messages between its
// connections in the simplest way: requests to the server's queue A stamped with the
// sender's connection id, replies to the connection they name, notifications to every
// connection of another process. Device codes need a binding to a listed device; every
// other code completes with success and its output length (the input bytes, zero-filled
// behind), unless a test gave it a canned answer (which may pend the request for a while;
// one such request at a time).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/wdm.h"
#include "zentor.h"

namespace recording {

inline constexpr char16_t kService[] = u"QxZentorRecorder";
inline constexpr char16_t kImage[] = u"qxzentorrecorder.sys";

// One control request as the driver saw it.
struct Call {
    ULONG code;
    ULONG inputLength;
    ULONG outputLength;
    std::vector<UCHAR> input;
    ULONG_PTR processId;
    ULONGLONG boundDevice; // the connection's binding when it came (0: none)
};

// What a code is answered with instead of its default.
struct Answer {
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<UCHAR> output; // copied to the start of the output (as much as fits)
    ULONG information = 0;     // bytes returned (at most the output length)
    ULONG delayMs = 0;         // when not 0: the request pends and completes this much later
};

// What the driver saw and how it answers (guarded by `mutex`).
struct Record {
    std::mutex mutex;
    std::vector<Call> calls;
    ULONG creates = 0, cleanups = 0, closes = 0;
    ULONG interfaceMajor = ZENTOR_INTERFACE_VERSION_MAJOR;
    ZENTOR_DEVICE_LIST devices{};
    std::map<ULONG, Answer> answers;
    ULONG liveConnections = 0;
    bool hasServer = false;

    void Reset();
    std::vector<Call> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
    // The calls of one code, in order.
    std::vector<Call> CallsOf(ULONG code);
    void SetAnswer(ULONG code, Answer answer) {
        std::lock_guard lock(mutex);
        answers[code] = std::move(answer);
    }
    // Replaces the device list the driver reports (at most 8 descriptors are kept; `count`
    // is reported as given).
    void SetDevices(const std::vector<ZENTOR_DEVICE_DESCRIPTOR>& list, ULONG count);
    void SetDevices(const std::vector<ZENTOR_DEVICE_DESCRIPTOR>& list) {
        SetDevices(list, static_cast<ULONG>(list.size()));
    }
    bool HasServer() {
        std::lock_guard lock(mutex);
        return hasServer;
    }
    ULONG LiveConnections() {
        std::lock_guard lock(mutex);
        return liveConnections;
    }
};
Record& Recorder();

// A descriptor with the given id, vendor and product ids and serial string.
ZENTOR_DEVICE_DESCRIPTOR Descriptor(ULONGLONG id, USHORT vendor, USHORT product,
                                    const char16_t* serial);

DRIVER_INITIALIZE DriverEntry;

// Writes the service key and registers the image with the current kernel.
void Install();

} // namespace recording
