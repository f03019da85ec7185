// A program's use of the control device driven by fuzz input: up to three handles, opened and
// closed at any point, and calls with any code of the driver's table or an unknown one, with
// lengths the table asks for, near them or anything, and contents from the input (user
// pointers inside records included: a record's 8-byte fields may be given the address of the
// program's own memory or one of its events, so that records carrying user addresses get
// past their first check). The IOCTL target and the storm share it. Runs inside a process of
// the fuzz machine.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "platform/win32/windows.h"

namespace fuzz {

class ControlClient {
public:
    ControlClient();
    ~ControlClient(); // closes what is open
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // One step read from the input.
    void Step(Input& input);
    // Control codes sent so far.
    std::uint64_t Calls() const { return calls_; }

private:
    static constexpr int kHandles = 3;

    HANDLE Handle(unsigned slot);
    void Close(unsigned slot);
    void Call(unsigned slot, DWORD code, Input& input);
    // Device control on an overlapped handle: a request still pending after a while is
    // cancelled, as a program that gives up would.
    DWORD Ioctl(HANDLE handle, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength);
    void Bind(unsigned slot);
    void SetEvents(unsigned slot);
    // Gives none, one or two 8-byte fields of the input record an address or a handle.
    void Patch(std::vector<std::uint8_t>& in, Input& input);

    static constexpr std::size_t kMemoryBytes = 65536;
    HANDLE handles_[kHandles];
    HANDLE events_[2];
    std::uint8_t* memory_; // committed memory of the program
    std::uint64_t calls_ = 0;
};

} // namespace fuzz
