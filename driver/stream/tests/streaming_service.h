// The service's side of the streaming state machine inside a program of the machine: the
// server connection with its commands and pended run-and-wait, and an observer connection
// that hears the state changes. Shared by the tests that drive streaming as the service does.
#pragma once

#include <memory>
#include <vector>

#include "driver/control/tests/control_machine.h"

namespace stream_test {

using control_test::Call;
using control_test::Drain;
using control_test::kControlPath;

constexpr ULONG kDown = ZENTOR_STREAMING_STATE_DOWN;
constexpr ULONG kReady = ZENTOR_STREAMING_STATE_READY;
constexpr ULONG kPrepared = ZENTOR_STREAMING_STATE_PREPARED;
constexpr ULONG kRunning = ZENTOR_STREAMING_STATE_RUNNING;
constexpr ULONG kUnsupported = ZENTOR_STREAMING_STATE_UNSUPPORTED;

constexpr ULONG kReset = ZENTOR_STREAMING_CMD_RESET;
constexpr ULONG kPrepare = ZENTOR_STREAMING_CMD_PREPARE;
constexpr ULONG kUnprepare = ZENTOR_STREAMING_CMD_UNPREPARE;
constexpr ULONG kStart = ZENTOR_STREAMING_CMD_START;
constexpr ULONG kRun = ZENTOR_STREAMING_CMD_RUN;
constexpr ULONG kStop = ZENTOR_STREAMING_CMD_STOP;

constexpr DWORD kNotPossible = ZENTOR_STATUS_NOT_POSSIBLE;
constexpr DWORD kPending = ERROR_IO_PENDING;

inline size_t Count(const std::vector<ULONG>& codes, ULONG code) {
    size_t n = 0;
    for (ULONG c : codes)
        n += c == code;
    return n;
}

// A run-and-wait issued on an overlapped handle.
struct PendingRun {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    DWORD issued = 0; // ERROR_IO_PENDING while it waits

    bool Done() const { return overlapped.Internal != static_cast<ULONG_PTR>(STATUS_PENDING); }
    // Waits for the end; 0 or the error code.
    DWORD Result() {
        DWORD bytes = 0;
        return GetOverlappedResult(handle, &overlapped, &bytes, TRUE) ? 0u : GetLastError();
    }
    ~PendingRun() {
        if (overlapped.hEvent != nullptr)
            CloseHandle(overlapped.hEvent);
    }
};

// The service's side inside a program: the server connection (overlapped handle) and an
// observer connection with events, which hears the state changes (3001 goes to clients
// other than the server).
class Service {
public:
    Service() {
        server_ = CreateFileW(kControlPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_NE(server_, INVALID_HANDLE_VALUE);
        EXPECT_EQ(control_test::Register(server_, ZENTOR_CLIENT_SERVER), 0u);
        serverEvents_[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        serverEvents_[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(control_test::SetEvents(server_, serverEvents_[0], serverEvents_[1]), 0u);
        observer_ = control_test::Open();
        observerEvents_[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        observerEvents_[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(control_test::SetEvents(observer_, observerEvents_[0], observerEvents_[1]), 0u);
    }
    ~Service() {
        CloseServer();
        CloseHandle(observer_);
        for (HANDLE e :
             {serverEvents_[0], serverEvents_[1], observerEvents_[0], observerEvents_[1]})
            CloseHandle(e);
    }

    HANDLE Server() const { return server_; }
    HANDLE ServerNotified() const { return serverEvents_[1]; }
    void CloseServer() {
        if (server_ != INVALID_HANDLE_VALUE)
            CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }

    DWORD Command(ULONG command, ULONG argument = 0) {
        ZENTOR_STREAMING_COMMAND record{command, argument};
        return Call(server_, ZENTOR_IOCTL_STREAMING_COMMAND, &record, sizeof record);
    }
    std::unique_ptr<PendingRun> Run() {
        auto run = std::make_unique<PendingRun>();
        run->handle = server_;
        run->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ZENTOR_STREAMING_COMMAND record{kRun, 0};
        DWORD bytes = 0;
        run->issued = DeviceIoControl(server_, ZENTOR_IOCTL_STREAMING_COMMAND, &record,
                                      sizeof record, nullptr, 0, &bytes, &run->overlapped)
                          ? 0u
                          : GetLastError();
        return run;
    }
    ZENTOR_STREAMING_STATE Record() {
        ZENTOR_STREAMING_STATE record{};
        EXPECT_EQ(
            Call(observer_, ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &record, sizeof record),
            0u);
        return record;
    }
    ULONG State() { return Record().State; }
    // The state-change notifications since the last call.
    size_t StateChanges() {
        return Count(Drain(observer_, true), ZENTOR_MSG_STREAMING_STATE_CHANGED);
    }

    // Brings a Down system to `state` (Running: the run completes with 0).
    void BringTo(ULONG state) {
        if (state == kDown)
            return;
        ASSERT_EQ(Command(kPrepare), 0u);
        if (state == kReady)
            return;
        ASSERT_EQ(Command(kStart), 0u);
        if (state == kPrepared)
            return;
        auto run = Run();
        ASSERT_EQ(run->issued, kPending);
        ASSERT_EQ(run->Result(), 0u);
    }
    // From any state back to Down.
    void BringDown() {
        EXPECT_EQ(Command(kStop), 0u);
        EXPECT_EQ(Command(kUnprepare), 0u);
        EXPECT_EQ(Command(kReset), 0u);
        EXPECT_EQ(State(), kDown);
    }

private:
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE observer_ = INVALID_HANDLE_VALUE;
    HANDLE serverEvents_[2] = {};
    HANDLE observerEvents_[2] = {};
};

} // namespace stream_test
