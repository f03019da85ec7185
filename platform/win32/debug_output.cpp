// Debugger output: every OutputDebugString call is handed to the listeners alive at the time.
#include <algorithm>
#include <mutex>

#include "platform/win32/crt_string.h"
#include "platform/win32/debugapi.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"

namespace platform::win32 {

struct DebugOutputListener::State {
    mutable std::mutex mutex;
    std::vector<DebugOutputLine> lines;
};

namespace {

std::mutex gMutex;
std::vector<std::shared_ptr<DebugOutputListener::State>> gListeners;

void Send(std::u16string text) {
    std::vector<std::shared_ptr<DebugOutputListener::State>> listeners;
    {
        std::lock_guard lock(gMutex);
        listeners = gListeners;
    }
    if (listeners.empty())
        return;
    DebugOutputLine line;
    if (Subsystem* subsystem = Subsystem::TryCurrent(); subsystem != nullptr)
        if (const auto process = subsystem->CurrentProcess()) {
            line.processId = process->Id();
            line.threadId = GetCurrentThreadId();
        }
    line.text = std::move(text);
    for (const auto& listener : listeners) {
        std::lock_guard lock(listener->mutex);
        listener->lines.push_back(line);
    }
}

} // namespace

DebugOutputListener::DebugOutputListener() : state_(std::make_shared<State>()) {
    std::lock_guard lock(gMutex);
    gListeners.push_back(state_);
}

DebugOutputListener::~DebugOutputListener() {
    std::lock_guard lock(gMutex);
    std::erase(gListeners, state_);
}

std::vector<DebugOutputLine> DebugOutputListener::Lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::u16string DebugOutputListener::TextOf(DWORD processId) const {
    std::lock_guard lock(state_->mutex);
    std::u16string text;
    for (const auto& line : state_->lines)
        if (line.processId == processId)
            text += line.text;
    return text;
}

void DebugOutputListener::Clear() {
    std::lock_guard lock(state_->mutex);
    state_->lines.clear();
}

} // namespace platform::win32

void OutputDebugStringW(LPCWSTR lpOutputString) {
    if (lpOutputString != nullptr)
        platform::win32::Send(std::u16string(lpOutputString));
}

void OutputDebugStringA(LPCSTR lpOutputString) {
    if (lpOutputString == nullptr)
        return;
    std::u16string text;
    for (const char* c = lpOutputString; *c != 0; ++c)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    platform::win32::Send(std::move(text));
}
