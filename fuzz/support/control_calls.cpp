#include "fuzz/support/control_calls.h"

#include <string>

#include "include/zentor.h"

namespace fuzz {

HANDLE OpenControl(bool overlapped) {
    static const std::u16string path = std::u16string(u"\\\\.\\") + ZENTOR_INTERFACE_GUID_STRING;
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

DWORD Issue(HANDLE handle, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
            OVERLAPPED* overlapped, DWORD* returned) {
    if (overlapped->hEvent == nullptr)
        overlapped->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    const BOOL ok = DeviceIoControl(handle, code, const_cast<void*>(in), inLength, out, outLength,
                                    &bytes, overlapped);
    if (returned != nullptr)
        *returned = bytes;
    return ok ? 0u : GetLastError();
}

DWORD Call(HANDLE handle, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
           DWORD* returned) {
    // An OVERLAPPED of its own serves both kinds of handle: on a synchronous one the call
    // returns with the request done, on an overlapped one it is waited for here.
    OVERLAPPED overlapped{};
    DWORD bytes = 0;
    DWORD error = Issue(handle, code, in, inLength, out, outLength, &overlapped, &bytes);
    if (error == ERROR_IO_PENDING)
        error = GetOverlappedResult(handle, &overlapped, &bytes, TRUE) ? 0u : GetLastError();
    CloseHandle(overlapped.hEvent);
    if (returned != nullptr)
        *returned = bytes;
    return error;
}

HANDLE OpenServer(bool overlapped) {
    HANDLE server = OpenControl(overlapped);
    if (server == INVALID_HANDLE_VALUE)
        return server;
    ULONG role = ZENTOR_CLIENT_SERVER;
    Call(server, ZENTOR_IOCTL_REGISTER_CLIENT, &role, sizeof role);
    ZENTOR_DEVICE_LIST devices{};
    if (Call(server, ZENTOR_IOCTL_GET_DEVICE_LIST, nullptr, 0, &devices, sizeof devices) == 0 &&
        devices.Count > 0) {
        ULONGLONG id = devices.Devices[0].DeviceId;
        Call(server, ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id);
    }
    return server;
}

DWORD Command(HANDLE server, ULONG command) {
    ZENTOR_STREAMING_COMMAND record{command, 0};
    return Call(server, ZENTOR_IOCTL_STREAMING_COMMAND, &record, sizeof record);
}

ULONG StateOf(HANDLE handle) {
    ZENTOR_STREAMING_STATE state{};
    if (Call(handle, ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &state, sizeof state) != 0)
        return ZENTOR_STREAMING_STATE_UNDEFINED;
    return state.State;
}

void ReadChannels(HANDLE handle, DWORD listCode, DWORD infoCode, ULONG lists) {
    ZENTOR_CHANNEL_ID_LIST list[2]{};
    if (lists > 2 || Call(handle, listCode, nullptr, 0, list, lists * sizeof list[0]) != 0)
        return;
    for (ULONG l = 0; l < lists; ++l) {
        if (list[l].Count > ZENTOR_MAX_CHANNEL_IDS)
            __builtin_trap(); // more ids than the list holds
        for (ULONG i = 0; i < list[l].Count; ++i) {
            ULONGLONG id = list[l].Ids[i];
            ZENTOR_CHANNEL_INFO info{};
            if (Call(handle, infoCode, &id, sizeof id, &info, sizeof info) == 0 &&
                info.ChannelId != id)
                __builtin_trap(); // the information of another channel
        }
    }
}

} // namespace fuzz
