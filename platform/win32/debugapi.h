// Output to the debugger. A program's OutputDebugString text goes to whoever listens for
// debugger output on the machine (a debugger, a debug-output viewer); with nobody listening it
// goes nowhere. Tests listen with a DebugOutputListener.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/minwindef.h"

// A null string sends nothing.
void OutputDebugStringW(LPCWSTR lpOutputString);
// The narrow text is taken as the machine's one code page (Latin-1).
void OutputDebugStringA(LPCSTR lpOutputString);

namespace platform::win32 {

// One OutputDebugString call: who sent it and its text as sent.
struct DebugOutputLine {
    DWORD processId = 0; // 0 for a thread outside every program
    DWORD threadId = 0;
    std::u16string text;
};

// Receives every OutputDebugString of the machine while it lives.
class DebugOutputListener {
public:
    DebugOutputListener();
    ~DebugOutputListener();
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

    std::vector<DebugOutputLine> Lines() const;
    // Everything one process sent, joined in order.
    std::u16string TextOf(DWORD processId) const;
    void Clear();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform::win32
