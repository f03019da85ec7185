// One open handle to the driver's control device. Every control code of the handle passes
// through IoControl under the object's lock, with the object's own event as the overlapped
// event, so at most one request per handle is in flight. The single-code wrappers that any
// connection may issue live here too.
#pragma once

#include "lib/wn/wn_critical_section.h"
#include "lib/wn/wn_handle.h"
#include "lib/zentor/zentor_message_buffer.h"
#include "zentor_records.h"

// Characters of the name buffers (the terminator included).
inline constexpr DWORD kZentorNameChars = 100;
// Characters of the "\\.\name" path buffer (the terminator included).
inline constexpr DWORD kZentorPathChars = 300;

class ZentorApiContext {
public:
    ZentorApiContext() = default;
    virtual ~ZentorApiContext();
    ZentorApiContext(const ZentorApiContext&) = delete;
    ZentorApiContext& operator=(const ZentorApiContext&) = delete;

    // Opens "\\.\<name>" for overlapped I/O and checks the driver's interface major version.
    // ZENTOR_STATUS_REJECTED when already open; any failure leaves the context closed.
    DWORD Open(const WCHAR* name);
    // Closes the handle and the I/O event; nothing happens on a closed context.
    void Close();
    bool IsOpen() const { return !device_.IsNull(); }

    // Issues one control code and waits for its completion. The byte count is stored when
    // `bytesReturned` is given, also after a failure. ZENTOR_STATUS_NOT_OPENED while closed.
    DWORD IoControl(DWORD code, const void* input, DWORD inputLength, void* output,
                    DWORD outputLength, DWORD* bytesReturned = nullptr);

    DWORD GetDriverInfo(ZENTOR_DRIVER_INFO* info);
    DWORD GetDeviceList(ZENTOR_DEVICE_LIST* list);
    // Sends the header and exactly the payload bytes; ZENTOR_STATUS_INVALID_LENGTH (nothing
    // sent) when the header claims more payload than a message holds.
    DWORD WriteMessage(const ZentorMessage& message);
    // Read the oldest message of queue A (requests or replies) or B (notifications); the
    // message's type and code are cleared first, so a failed read never looks like a message.
    DWORD ReadMessage(ZentorMessage* message);
    DWORD ReadNotification(ZentorMessage* message);
    // A notification with the given code and no payload.
    DWORD WriteNotification(DWORD code);
    // Registers the events the driver sets for queue A and queue B (null: none).
    DWORD SetEventHandles(HANDLE eventA, HANDLE eventB);
    DWORD RegisterClient(DWORD role);
    DWORD GetSampleRates(ZENTOR_SAMPLE_RATES* rates);
    DWORD GetStreamingState(ZENTOR_STREAMING_STATE* state);

protected:
    // The lock every control code of this object is issued under (re-entrant for its owner).
    WnCriticalSection& Lock() { return lock_; }

private:
    DWORD ReadQueue(DWORD code, ZentorMessage* message);

    WnCriticalSection lock_;
    WnHandle device_;
    WnEvent ioEvent_;
};
