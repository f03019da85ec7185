/*
 * Wraps the control device's requests for test programs and gives the test itself a view of the
 * driver's state. Inside a program, Open yields a handle and the requests pass through Ioctl,
 * either directly or by way of Call, which keeps only the status. On the test's side, Start
 * records the launched programs in started_, and TearDown waits for them before the machine is
 * taken down. Connections, usage and error counters are read under the driver's mutex, because
 * programs may be changing them at that time.
 */
#include "driver/control/tests/control_machine.h"

#include <cstring>

#include "driver/core/kernel_driver.h"
#include "platform/kernel/mdl.h"

namespace control_test {

HANDLE Open(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

IoResult Ioctl(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output,
               DWORD outputLength) {
    // An OVERLAPPED of its own serves both kinds of handle: on a synchronous one the call
    // returns with the request done, on an overlapped one it is waited for here.
    OVERLAPPED overlapped{};
    // The event is manual-reset, so it stays signalled after completion until the result has been
    // fetched.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The count starts at a value no test expects, so a failed request that reports 0 bytes really
    // had its count written.
    DWORD bytes = 0xFFFF;
    BOOL ok = DeviceIoControl(handle, code, const_cast<void*>(input), inputLength, output,
                              outputLength, &bytes, &overlapped);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(handle, &overlapped, &bytes, TRUE);
    // The error is taken before CloseHandle, which may replace the thread's last error.
    const DWORD error = ok ? 0u : GetLastError();
    CloseHandle(overlapped.hEvent);
    return {error, bytes};
}

DWORD Call(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output,
           DWORD outputLength) {
    return Ioctl(handle, code, input, inputLength, output, outputLength).error;
}

DWORD Register(HANDLE handle, DWORD role) {
    return Call(handle, ZENTOR_IOCTL_REGISTER_CLIENT, &role, sizeof role);
}

DWORD SetEvents(HANDLE handle, HANDLE eventA, HANDLE eventB) {
    ZENTOR_EVENT_HANDLES handles{};
    handles.EventA = reinterpret_cast<ULONG_PTR>(eventA);
    handles.EventB = reinterpret_cast<ULONG_PTR>(eventB);
    return Call(handle, ZENTOR_IOCTL_SET_EVENT_HANDLES, &handles, sizeof handles);
}

// The payload length in the header comes from the vector, so the two cannot disagree. Five payload
// bytes give a buffer of the header's size plus 5.
std::vector<UCHAR> Message(ULONG type, ULONG code, ULONG sequence, ULONGLONG routing,
                           std::vector<UCHAR> payload, ULONG status) {
    ZENTOR_MESSAGE_HEADER header{};
    header.HeaderSize = ZENTOR_MESSAGE_HEADER_SIZE;
    header.PayloadLength = static_cast<ULONG>(payload.size());
    header.Type = type;
    header.Code = code;
    header.Sequence = sequence;
    header.RoutingId = routing;
    header.Status = status;
    std::vector<UCHAR> bytes(sizeof header + payload.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (!payload.empty())
        std::memcpy(bytes.data() + sizeof header, payload.data(), payload.size());
    return bytes;
}

DWORD Write(HANDLE handle, const std::vector<UCHAR>& message) {
    return Call(handle, ZENTOR_IOCTL_WRITE_MESSAGE, message.data(),
                static_cast<DWORD>(message.size()));
}

Read ReadQueue(HANDLE handle, bool notifications, DWORD length) {
    // The spare byte keeps the pointer usable when a test asks for length 0, and the fill makes
    // bytes that were not written recognizable.
    std::vector<UCHAR> buffer(length + 1, 0xCC);
    const IoResult r =
        Ioctl(handle, notifications ? ZENTOR_IOCTL_READ_NOTIFICATION : ZENTOR_IOCTL_READ_MESSAGE,
              nullptr, 0, buffer.data(), length);
    Read read{r.error, r.bytes, {}, {}};
    // A message is taken apart only if the read succeeded and its byte count covers a header and
    // stays within the buffer; otherwise header and payload stay empty. The payload runs to the
    // returned byte count, not to the length the header claims.
    if (r.error == 0 && r.bytes >= sizeof(ZENTOR_MESSAGE_HEADER) && r.bytes <= length) {
        std::memcpy(&read.header, buffer.data(), sizeof read.header);
        read.payload.assign(buffer.begin() + sizeof read.header, buffer.begin() + r.bytes);
    }
    return read;
}

// The loop relies on a read from an empty queue failing instead of waiting. It stops at whatever
// error comes first, so a refused read also looks like an empty queue. The messages are consumed.
std::vector<ULONG> Drain(HANDLE handle, bool notifications) {
    std::vector<ULONG> codes;
    for (;;) {
        const Read read = ReadQueue(handle, notifications);
        if (read.error != 0)
            break;
        codes.push_back(read.header.Code);
    }
    return codes;
}

void ControlTest::SetUp() {
    // The base class builds the machine first, since the driver is installed on it.
    DriverMachineTest::SetUp();
    InstallDriver();
}

void ControlTest::TearDown() {
    // Program bodies may still use the machine and the fixture, so they must have ended before the
    // base class takes the machine down.
    for (auto& process : started_)
        process->WaitForExit();
    started_.clear();
    DriverMachineTest::TearDown();
}

// The width counts only when a name is first used, because a known image is not registered again.
// If the start fails, the expectation records it and the caller gets null.
std::shared_ptr<Process> ControlTest::Start(const std::u16string& name, std::function<DWORD()> body,
                                            bool is32Bit) {
    if (machine_->Win32().Images().Find(name) == nullptr) {
        platform::win32::Image image;
        image.path = u"C:\\Test\\" + name;
        image.is32Bit = is32Bit;
        machine_->RegisterProgramImage(image);
    }
    std::shared_ptr<Process> process;
    EXPECT_EQ(machine_->Win32().StartProcess(
                  platform::win32::ProcessStart{name, {}, std::move(body)}, &process),
              0u);
    if (process)
        started_.push_back(process);
    return process;
}

DWORD ControlTest::Run(const std::u16string& name, std::function<DWORD()> body, bool is32Bit) {
    auto process = Start(name, std::move(body), is32Bit);
    // The marker stands for a program that never started, so it is not mistaken for an exit code
    // of 0.
    if (!process)
        return 0xDEAD;
    process->WaitForExit();
    return process->ExitCode();
}

// The count is the first index without a connection: with three open, indices 0 to 2 answer and 3
// gives null. The mutex is taken anew for each index, so the number is exact only while no program
// opens or closes a handle.
size_t ControlTest::Connections() {
    size_t count = 0;
    while (ConnectionAt(count) != nullptr)
        ++count;
    return count;
}

// The list is walked from its start, one step per index. The mutex is released before the pointer
// is returned, so the caller has to keep that connection open while using it.
ClientConnection* ControlTest::ConnectionAt(size_t index) {
    KernelDriver* driver = Driver();
    if (driver == nullptr)
        return nullptr;
    driver->LockMutex();
    ClientConnection* c = driver->Control().NextConnection(nullptr);
    for (size_t i = 0; c != nullptr && i < index; ++i)
        c = driver->Control().NextConnection(c);
    driver->UnlockMutex();
    return c;
}

UsageCounts ControlTest::Usage() {
    UsageCounts usage{};
    if (KernelDriver* driver = Driver()) {
        driver->LockMutex();
        usage = driver->Usage();
        driver->UnlockMutex();
    }
    return usage;
}

DWORD StreamingCommand(HANDLE server, ULONG command) {
    ZENTOR_STREAMING_COMMAND record{command, 0};
    return Call(server, ZENTOR_IOCTL_STREAMING_COMMAND, &record, sizeof record);
}

ULONG StreamingStateOf(HANDLE handle) {
    ZENTOR_STREAMING_STATE state{};
    // The status is ignored on purpose of the result: a failed read leaves the zeroed record, and
    // 0 is returned.
    Call(handle, ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &state, sizeof state);
    return state.State;
}

DWORD BringStreamingUp(HANDLE server) {
    if (StreamingStateOf(server) == ZENTOR_STREAMING_STATE_RUNNING)
        return 0;
    // The run command is sent only after the start was accepted; a start that fails ends the
    // sequence with its own error.
    if (const DWORD status = StreamingCommand(server, ZENTOR_STREAMING_CMD_START))
        return status;
    return StreamingCommand(server, ZENTOR_STREAMING_CMD_RUN);
}

ULONG ControlTest::MissedAsioSwitches() {
    ZENTOR_STREAM_ERROR_COUNTERS counters{};
    Driver()->LockMutex();
    Driver()->GetStreamErrorCounters(&counters);
    Driver()->UnlockMutex();
    return counters.MissedAsioSwitches;
}

size_t ControlTest::DriverMdls(unsigned port) {
    // The port merely leads to the driver object. The count covers the MDLs of the whole driver,
    // not those of one device.
    return platform::kernel::MdlsOwnedBy(FunctionDevice(port)->DeviceObject()->DriverObject);
}

} // namespace control_test
