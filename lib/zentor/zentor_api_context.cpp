#include "lib/zentor/zentor_api_context.h"

#include <cstring>

#include "lib/wn/wn_string.h"
#include "zentor_ioctl.h"
#include "zentor_status.h"

ZentorApiContext::~ZentorApiContext() {
    Close();
}

DWORD ZentorApiContext::Open(const WCHAR* name) {
    WnCriticalSectionLock lock(lock_);
    if (IsOpen())
        return ZENTOR_STATUS_REJECTED;
    if (ioEvent_.IsNull()) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr)
            return GetLastError();
        ioEvent_.Set(event);
    }
    WCHAR path[kZentorPathChars];
    // A name too long for the buffer is cut, as the path of a name that does not exist.
    (void)WnFormatString(path, kZentorPathChars, u"\\\\.\\%s", name != nullptr ? name : u"");
    HANDLE device =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        Close();
        return error;
    }
    device_.Set(device);
    ZENTOR_DRIVER_INFO info{};
    DWORD result = GetDriverInfo(&info);
    if (result == 0 && info.InterfaceMajor != ZENTOR_INTERFACE_VERSION_MAJOR)
        result = ZENTOR_STATUS_VERSION_MISMATCH;
    if (result != 0)
        Close();
    return result;
}

void ZentorApiContext::Close() {
    WnCriticalSectionLock lock(lock_);
    device_.Close();
    ioEvent_.Close();
}

DWORD ZentorApiContext::IoControl(DWORD code, const void* input, DWORD inputLength, void* output,
                                  DWORD outputLength, DWORD* bytesReturned) {
    WnCriticalSectionLock lock(lock_);
    if (!IsOpen())
        return ZENTOR_STATUS_NOT_OPENED;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioEvent_.Get();
    DWORD bytes = 0;
    DWORD result = 0;
    if (!DeviceIoControl(device_.Get(), code, const_cast<void*>(input), inputLength, output,
                         outputLength, &bytes, &overlapped)) {
        result = GetLastError();
        if (result == ERROR_IO_PENDING)
            result =
                GetOverlappedResult(device_.Get(), &overlapped, &bytes, TRUE) ? 0 : GetLastError();
    }
    if (bytesReturned != nullptr)
        *bytesReturned = bytes;
    return result;
}

DWORD ZentorApiContext::GetDriverInfo(ZENTOR_DRIVER_INFO* info) {
    return IoControl(ZENTOR_IOCTL_GET_DRIVER_INFO, nullptr, 0, info, sizeof *info);
}

DWORD ZentorApiContext::GetDeviceList(ZENTOR_DEVICE_LIST* list) {
    return IoControl(ZENTOR_IOCTL_GET_DEVICE_LIST, nullptr, 0, list, sizeof *list);
}

DWORD ZentorApiContext::WriteMessage(const ZentorMessage& message) {
    const DWORD payload = message.Header.PayloadLength;
    if (payload > ZENTOR_MESSAGE_MAX_PAYLOAD)
        return ZENTOR_STATUS_INVALID_LENGTH;
    return IoControl(ZENTOR_IOCTL_WRITE_MESSAGE, &message, ZENTOR_MESSAGE_HEADER_SIZE + payload,
                     nullptr, 0);
}

DWORD ZentorApiContext::ReadQueue(DWORD code, ZentorMessage* message) {
    message->Header.Type = 0;
    message->Header.Code = 0;
    DWORD bytes = 0;
    const DWORD result = IoControl(code, nullptr, 0, message, sizeof *message, &bytes);
    if (result != 0)
        return result;
    // What the driver returned is used only when its header describes exactly those bytes.
    if (bytes < ZENTOR_MESSAGE_HEADER_SIZE ||
        message->Header.PayloadLength != bytes - ZENTOR_MESSAGE_HEADER_SIZE) {
        message->Header.Type = 0;
        message->Header.Code = 0;
        message->Header.PayloadLength = 0;
        return ZENTOR_STATUS_INVALID_MSG_SIZE;
    }
    return 0;
}

DWORD ZentorApiContext::ReadMessage(ZentorMessage* message) {
    return ReadQueue(ZENTOR_IOCTL_READ_MESSAGE, message);
}

DWORD ZentorApiContext::ReadNotification(ZentorMessage* message) {
    return ReadQueue(ZENTOR_IOCTL_READ_NOTIFICATION, message);
}

DWORD ZentorApiContext::WriteNotification(DWORD code) {
    ZentorMessage message;
    message.Init(ZENTOR_MSG_TYPE_NOTIFICATION, code);
    return WriteMessage(message);
}

DWORD ZentorApiContext::SetEventHandles(HANDLE eventA, HANDLE eventB) {
    ZENTOR_EVENT_HANDLES handles{};
    handles.EventA = reinterpret_cast<ULONG_PTR>(eventA);
    handles.EventB = reinterpret_cast<ULONG_PTR>(eventB);
    return IoControl(ZENTOR_IOCTL_SET_EVENT_HANDLES, &handles, sizeof handles, nullptr, 0);
}

DWORD ZentorApiContext::RegisterClient(DWORD role) {
    return IoControl(ZENTOR_IOCTL_REGISTER_CLIENT, &role, sizeof role, nullptr, 0);
}

DWORD ZentorApiContext::GetSampleRates(ZENTOR_SAMPLE_RATES* rates) {
    return IoControl(ZENTOR_IOCTL_GET_SAMPLE_RATES, nullptr, 0, rates, sizeof *rates);
}

DWORD ZentorApiContext::GetStreamingState(ZENTOR_STREAMING_STATE* state) {
    return IoControl(ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, state, sizeof *state);
}
