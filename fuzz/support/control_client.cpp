#include "fuzz/support/control_client.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/control/ioctl_table.h"
#include "fuzz/support/control_calls.h"
#include "include/zentor.h"

namespace fuzz {

namespace {

// A length for one side of a call: what the table's rule asks for, one off, small, or any.
DWORD LengthFor(const LengthCheck& check, DWORD inputLength, Input& input) {
    DWORD wanted = 0;
    switch (check.rule) {
    case LengthRule::Any:
        wanted = input.U8();
        break;
    case LengthRule::Exact:
        wanted = check.value;
        break;
    case LengthRule::AtLeast:
        wanted = check.value + input.U8() % 16;
        break;
    case LengthRule::Multiple:
        wanted = check.value * (1 + input.U8() % 4);
        break;
    case LengthRule::SameAsInput:
        wanted = inputLength;
        break;
    }
    switch (input.U8() % 8) {
    case 0:
        return wanted + 1;
    case 1:
        return wanted > 0 ? wanted - 1 : 0;
    case 2:
        return input.U16() % 2048;
    case 3:
        return 0;
    default:
        return wanted;
    }
}

} // namespace

ControlClient::ControlClient() {
    for (HANDLE& h : handles_)
        h = INVALID_HANDLE_VALUE;
    for (HANDLE& e : events_)
        e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    memory_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, kMemoryBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

ControlClient::~ControlClient() {
    for (unsigned slot = 0; slot < kHandles; ++slot)
        Close(slot);
    for (HANDLE e : events_)
        CloseHandle(e);
    if (memory_ != nullptr) // after the handles: the driver lets go of it at their cleanup
        VirtualFree(memory_, 0, MEM_RELEASE);
}

HANDLE ControlClient::Handle(unsigned slot) {
    if (handles_[slot] == INVALID_HANDLE_VALUE)
        handles_[slot] = OpenControl(true);
    return handles_[slot];
}

void ControlClient::Close(unsigned slot) {
    if (handles_[slot] != INVALID_HANDLE_VALUE)
        CloseHandle(handles_[slot]);
    handles_[slot] = INVALID_HANDLE_VALUE;
}

DWORD ControlClient::Ioctl(HANDLE handle, DWORD code, void* in, DWORD inLength, void* out,
                           DWORD outLength) {
    ++calls_;
    OVERLAPPED overlapped{};
    DWORD bytes = 0;
    DWORD error = Issue(handle, code, in, inLength, out, outLength, &overlapped, &bytes);
    if (error == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, 50) != WAIT_OBJECT_0)
            CancelIoEx(handle, &overlapped);
        error = GetOverlappedResult(handle, &overlapped, &bytes, TRUE) ? 0u : GetLastError();
    }
    if (error == 0 && bytes > outLength)
        __builtin_trap(); // more returned than the caller's buffer holds
    CloseHandle(overlapped.hEvent);
    return error;
}

void ControlClient::Call(unsigned slot, DWORD code, Input& input) {
    HANDLE handle = Handle(slot);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    DWORD inLength = input.U16() % 2048;
    DWORD outLength = input.U16() % 2048;
    if (const IoctlEntry* entry = FindIoctl(code)) {
        inLength = LengthFor(entry->input, 0, input);
        outLength = LengthFor(entry->output, inLength, input);
    }
    // The input's bytes, then a filler byte; large outputs (the statistics) are taken whole.
    std::vector<std::uint8_t> in = input.Padded(inLength);
    Patch(in, input);
    std::vector<std::uint8_t> out(outLength + 16, 0xCD);
    Ioctl(handle, code, in.empty() ? nullptr : in.data(), inLength,
          outLength == 0 ? nullptr : out.data(), outLength);
    for (std::size_t i = outLength; i < out.size(); ++i)
        if (out[i] != 0xCD)
            __builtin_trap(); // written past the output buffer
}

void ControlClient::Patch(std::vector<std::uint8_t>& in, Input& input) {
    const std::uint8_t patches = input.U8();
    if (patches < 160 || in.size() < 8 || memory_ == nullptr)
        return;
    const auto base = reinterpret_cast<ULONG_PTR>(memory_);
    for (int i = 0; i < 1 + (patches & 1); ++i) {
        const std::size_t at = input.U8() % (in.size() / 8) * 8;
        const std::uint8_t kind = input.U8();
        ULONGLONG value = base;
        switch (kind % 4) {
        case 0: // inside, aligned
            value = base + (input.U16() % kMemoryBytes & ~std::size_t{3});
            break;
        case 1: // near the end, so that a length runs past it
            value = base + kMemoryBytes - input.U8() % 64;
            break;
        case 2:
            value = reinterpret_cast<ULONG_PTR>(events_[(kind >> 7) & 1]);
            break;
        default:
            break;
        }
        std::memcpy(in.data() + at, &value, sizeof value);
    }
}

void ControlClient::Bind(unsigned slot) {
    HANDLE handle = Handle(slot);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    ZENTOR_DEVICE_LIST list{};
    if (Ioctl(handle, ZENTOR_IOCTL_GET_DEVICE_LIST, nullptr, 0, &list, sizeof list) != 0 ||
        list.Count == 0)
        return;
    if (list.Count > ZENTOR_MAX_DEVICES)
        __builtin_trap();
    ULONGLONG id = list.Devices[0].DeviceId;
    Ioctl(handle, ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id, nullptr, 0);
}

void ControlClient::SetEvents(unsigned slot) {
    HANDLE handle = Handle(slot);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    ZENTOR_EVENT_HANDLES handles{};
    handles.EventA = reinterpret_cast<ULONG_PTR>(events_[0]);
    handles.EventB = reinterpret_cast<ULONG_PTR>(events_[1]);
    Ioctl(handle, ZENTOR_IOCTL_SET_EVENT_HANDLES, &handles, sizeof handles, nullptr, 0);
}

void ControlClient::Step(Input& input) {
    const std::uint8_t op = input.U8();
    const unsigned slot = (op >> 4) % kHandles;
    switch (op & 0xF) {
    case 0:
        Handle(slot);
        break;
    case 1:
        Close(slot);
        break;
    case 2:
        Bind(slot);
        break;
    case 3:
        SetEvents(slot);
        break;
    case 4: { // a code the table does not have, or one of another device type or method
        DWORD code = input.U32();
        if (input.Bool())
            code = (code & 0x3FFC) | (ZENTOR_IOCTL_GET_DEVICE_LIST & ~0x3FFCu);
        Call(slot, code, input);
        break;
    }
    default: { // a code of the table
        ULONG count = 0;
        const IoctlEntry* entries = IoctlEntries(&count);
        Call(slot, entries[input.U8() % count].code, input);
        break;
    }
    }
}

} // namespace fuzz
