#include "machine/service_session.h"

#include <atomic>
#include <functional>
#include <string>

#include "lib/zentor/zentor_client.h"
#include "platform/base/wide_string.h"
#include "platform/win32/consoleapi.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "platform/win32/winsvc.h"
#include "zentor.h"

namespace machine {
namespace {

using platform::win32::Process;

constexpr char16_t kServiceName[] = u"qxquintarasvc";

std::string Stamp(LONGLONG ms) {
    std::string text = std::to_string(ms);
    return std::string(text.size() < 7 ? 7 - text.size() : 0, ' ') + text + " ms";
}

// Runs `body` as a program of the machine under `name` to its end; its exit code.
DWORD RunProgram(Machine& machine, const char16_t* name, std::function<DWORD()> body) {
    platform::win32::Image image;
    image.path = std::u16string(u"C:\\Tools\\") + name;
    machine.RegisterProgramImage(image);
    std::shared_ptr<Process> process;
    if (machine.Win32().StartProcess({name, {}, std::move(body)}, &process) != 0)
        return ERROR_BUSY;
    process->WaitForExit();
    return process->ExitCode();
}

// Runs the service program with the arguments and prints what it printed.
DWORD RunCommand(Machine& machine, const std::u16string& arguments, std::ostream& out) {
    std::shared_ptr<Process> process;
    if (machine.StartProcess(kServiceImage, arguments, &process) != 0)
        return 2;
    process->WaitForExit();
    std::string text = platform::base::ToUtf8(platform::win32::ConsoleOutput(process));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    out << "  " << Stamp(machine.NowMs()) << " qxquintarasvc " << platform::base::ToUtf8(arguments)
        << ": " << text << "\n";
    return process->ExitCode();
}

// A tool program asks the service control manager to start or stop the service, as an
// administrator's command would; 0 or the manager's error.
DWORD ControlThroughManager(Machine& machine, bool start) {
    return RunProgram(machine, u"sc.exe", [start]() -> DWORD {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager == nullptr)
            return GetLastError();
        SC_HANDLE service =
            OpenServiceW(manager, kServiceName, start ? SERVICE_START : SERVICE_STOP);
        DWORD result = service == nullptr ? GetLastError() : 0;
        SERVICE_STATUS status{};
        if (result == 0 && !(start ? StartServiceW(service, 0, nullptr)
                                   : ControlService(service, SERVICE_CONTROL_STOP, &status)))
            result = GetLastError();
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return result;
    });
}

// The service's state as the manager reports it; 0 when it cannot be read.
DWORD ServiceState(Machine& machine) {
    std::atomic<DWORD> state{0};
    RunProgram(machine, u"query.exe", [&]() -> DWORD {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager != nullptr
                                ? OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS)
                                : nullptr;
        SERVICE_STATUS status{};
        if (service != nullptr && QueryServiceStatus(service, &status))
            state = status.dwCurrentState;
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return 0;
    });
    return state;
}

bool WaitForServiceState(Machine& machine, DWORD wanted, LONGLONG timeoutMs) {
    const LONGLONG end = machine.NowMs() + timeoutMs;
    while (ServiceState(machine) != wanted) {
        if (machine.NowMs() > end)
            return false;
        machine.RunFor(50);
    }
    return true;
}

HANDLE OpenControlDevice() {
    const std::u16string path = std::u16string(u"\\\\.\\") + ZENTOR_INTERFACE_GUID_STRING;
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The driver's streaming state, read by a program; 0 when the control device is not there.
ULONG StreamingState(Machine& machine) {
    std::atomic<ULONG> state{0};
    RunProgram(machine, u"state.exe", [&]() -> DWORD {
        HANDLE h = OpenControlDevice();
        if (h == INVALID_HANDLE_VALUE)
            return 0;
        ZENTOR_STREAMING_STATE s{};
        DWORD bytes = 0;
        if (DeviceIoControl(h, ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &s, sizeof s, &bytes,
                            nullptr))
            state = s.State;
        CloseHandle(h);
        return 0;
    });
    return state;
}

// Waits (in 50 ms steps of virtual time) for a streaming state; prints when it is reached.
bool WaitForState(Machine& machine, ULONG wanted, LONGLONG timeoutMs, std::ostream& out,
                  const char* why = nullptr) {
    const LONGLONG end = machine.NowMs() + timeoutMs;
    ULONG state = StreamingState(machine);
    // An interface that cannot stream (at full speed) stays Unsupported.
    while (state != wanted && state != ZENTOR_STREAMING_STATE_UNSUPPORTED &&
           machine.NowMs() < end) {
        machine.RunFor(50);
        state = StreamingState(machine);
    }
    if (state == wanted)
        out << "  " << Stamp(machine.NowMs()) << " streaming " << ZentorStreamingStateName(wanted)
            << (why != nullptr ? why : "") << "\n";
    else
        out << "  " << Stamp(machine.NowMs()) << " streaming did not become "
            << ZentorStreamingStateName(wanted) << " (it is " << ZentorStreamingStateName(state)
            << ")\n";
    return state == wanted;
}

// A program switches off the routes from the hardware inputs (I2S and phono inputs, node
// kinds 0 and 1) to the outputs and has the service keep the mixer (request 11007), as the
// control panel does; 0 or the failure.
DWORD SwitchOffInputRoutes(Machine& machine) {
    return RunProgram(machine, u"mixer.exe", []() -> DWORD {
        ZentorClient driver;
        bool changed = false;
        if (const DWORD result = driver.Open(ZENTOR_INTERFACE_GUID_STRING, true, false))
            return result;
        if (const DWORD result = driver.RefreshDevices(&changed))
            return result;
        if (driver.Devices().Count() == 0)
            return ZENTOR_STATUS_OBJECT_NOT_FOUND;
        // (input kind, index) -> (output kind, index) of the routes the service starts with.
        constexpr ULONG routes[][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 0, 0}, {0, 3, 0, 1},
                                       {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 0, 1}, {1, 1, 1, 1}};
        ZENTOR_MIXER_CROSSPOINT crosspoints[8] = {};
        for (size_t i = 0; i < 8; ++i) {
            crosspoints[i].InputNode = routes[i][0] | routes[i][1] << 8;
            crosspoints[i].OutputNode = routes[i][2] | routes[i][3] << 8;
        }
        ZentorDevice* device = driver.Devices().GetAt(0);
        if (const DWORD result = device->SetMixerConnections(crosspoints, 8))
            return result;
        ZentorMessage request;
        request.Init(ZENTOR_MSG_TYPE_REQUEST, QUINTARA_MSG_SAVE_SETTINGS);
        const QUINTARA_DEVICE_REQUEST payload{device->DeviceId(), 0, 0};
        request.SetPayload(&payload, sizeof payload);
        ZentorMessage reply;
        if (const DWORD result = driver.Transact(&request, &reply, kZentorReplyTimeoutMs))
            return result;
        return reply.Header.Status;
    });
}

// What the running service does for its users: input monitoring, a program switching it
// off, a streaming user coming and going.
void FollowStreaming(Machine& machine, LONGLONG useMs, std::ostream& out) {
    if (!WaitForState(machine, ZENTOR_STREAMING_STATE_RUNNING, 20000, out,
                      " (its mixer routes the inputs to the outputs: input monitoring)"))
        return;
    if (SwitchOffInputRoutes(machine) == 0) {
        out << "  " << Stamp(machine.NowMs())
            << " a program switches those routes off and has the service save the mixer, as "
               "the control panel does\n";
        WaitForState(machine, ZENTOR_STREAMING_STATE_READY, 10000, out, " (idle, prepared)");
    }

    // A program registers as a streaming user, as the control panel does, and goes again.
    std::atomic<bool> leave{false};
    platform::win32::Image image;
    image.path = u"C:\\Tools\\user.exe";
    machine.RegisterProgramImage(image);
    std::shared_ptr<Process> user;
    platform::win32::ProcessStart start{u"user.exe", {}, [&]() -> DWORD {
                                            HANDLE h = OpenControlDevice();
                                            if (h == INVALID_HANDLE_VALUE)
                                                return 1;
                                            ULONG role = ZENTOR_CLIENT_STREAMING_USER;
                                            DWORD bytes = 0;
                                            DeviceIoControl(h, ZENTOR_IOCTL_REGISTER_CLIENT, &role,
                                                            sizeof role, nullptr, 0, &bytes,
                                                            nullptr);
                                            while (!leave)
                                                Sleep(10);
                                            CloseHandle(h);
                                            return 0;
                                        }};
    if (machine.Win32().StartProcess(start, &user) != 0)
        return;
    out << "  " << Stamp(machine.NowMs()) << " a program registers as a streaming user\n";
    WaitForState(machine, ZENTOR_STREAMING_STATE_RUNNING, 20000, out,
                 " (codec programmed, 1200 ms pause, run)");
    machine.RunFor(useMs);
    leave = true;
    user->WaitForExit();
    out << "  " << Stamp(machine.NowMs()) << " the streaming user has gone\n";
    WaitForState(machine, ZENTOR_STREAMING_STATE_READY, 10000, out,
                 " (the driver's idle notice 3 s later; codec powered down)");
}

} // namespace

ServiceStart StartService(Machine& machine, std::ostream& out) {
    if (RunCommand(machine, u"-install", out) != 0)
        return ServiceStart::NotInstalled;
    if (const DWORD result = ControlThroughManager(machine, true)) {
        out << "  " << Stamp(machine.NowMs()) << " the start failed (error " << result << ")\n";
        return ServiceStart::NotStarted;
    }
    return WaitForServiceState(machine, SERVICE_RUNNING, 5000) ? ServiceStart::Running
                                                               : ServiceStart::NotRunning;
}

bool StopService(Machine& machine, std::ostream& out) {
    const DWORD stopped = ControlThroughManager(machine, false);
    if (stopped == 0 && WaitForServiceState(machine, SERVICE_STOPPED, 5000)) {
        out << "  " << Stamp(machine.NowMs())
            << " the service has stopped; its server connection closed\n";
        return true;
    }
    out << "  " << Stamp(machine.NowMs()) << " the stop failed (error " << stopped << ")\n";
    return false;
}

bool RunServiceSession(Machine& machine, LONGLONG useMs, std::ostream& out,
                       const std::function<void()>& whileRunning) {
    if (machine.Win32().Images().Find(kServiceImage) == nullptr)
        return false;
    out << "Service (installed with its command line, started and stopped through the service "
           "control manager):\n";
    const ServiceStart started = StartService(machine, out);
    if (started == ServiceStart::NotInstalled || started == ServiceStart::NotStarted)
        return true;
    if (started == ServiceStart::Running) {
        out << "  " << Stamp(machine.NowMs())
            << " the service runs and opens the driver as its server\n";
        FollowStreaming(machine, useMs, out);
        if (whileRunning)
            whileRunning();
    }
    StopService(machine, out);
    return true;
}

} // namespace machine
