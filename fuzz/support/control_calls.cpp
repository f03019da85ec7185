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

} // namespace fuzz
