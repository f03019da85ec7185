#include "machine/streaming_session.h"

#include <memory>

#include "lib/zentor/zentor_api_context.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/windows.h"
#include "zentor_guid.h"
#include "zentor_ioctl.h"
#include "zentor_records.h"
#include "zentor_status.h"

namespace machine {
namespace {

constexpr char16_t kProgram[] = u"quintara-streaming.exe";

std::string Answer(DWORD code) {
    if (code == 0)
        return "done";
    const char* name = ZentorStatusName(code);
    if (std::string(name) != "???")
        return name;
    return "Win32 error " + std::to_string(code);
}

// The program's body: the server's side of one streaming session.
DWORD Session(LONGLONG ms, StreamingReport* report) {
    ZentorApiContext server;
    DWORD result = server.Open(ZENTOR_INTERFACE_GUID_STRING);
    report->steps.push_back("open the control device: " + Answer(result));
    if (result != 0)
        return result;
    result = server.RegisterClient(ZENTOR_CLIENT_SERVER);
    report->steps.push_back("take the server role: " + Answer(result));
    if (result != 0)
        return result;
    auto command = [&](ULONG code, const char* what) {
        const ZENTOR_STREAMING_COMMAND request{code, 0};
        const DWORD answer =
            server.IoControl(ZENTOR_IOCTL_STREAMING_COMMAND, &request, sizeof request, nullptr, 0);
        report->steps.push_back(std::string(what) + ": " + Answer(answer));
        return answer;
    };
    if (command(ZENTOR_STREAMING_CMD_PREPARE, "prepare") == 0 &&
        command(ZENTOR_STREAMING_CMD_START, "start") == 0) {
        const LONGLONG started = static_cast<LONGLONG>(GetTickCount64());
        report->running = command(ZENTOR_STREAMING_CMD_RUN, "run and wait") == 0;
        report->runningAtMs = static_cast<LONGLONG>(GetTickCount64()) - started;
        if (report->running)
            Sleep(static_cast<DWORD>(ms));
    }
    ZENTOR_STREAMING_STATE state{};
    if (server.GetStreamingState(&state) == 0) {
        report->state = state.State;
        report->rate = state.CurrentRate;
    }
    ZENTOR_STREAM_ERROR_COUNTERS counters{};
    if (server.IoControl(ZENTOR_IOCTL_GET_STREAM_ERROR_COUNTERS, nullptr, 0, &counters,
                         sizeof counters) == 0) {
        report->counterJumps = counters.InFrameCounterJumps;
        report->errorFlags = counters.InErrorFlags;
    }
    command(ZENTOR_STREAMING_CMD_STOP, "stop");
    command(ZENTOR_STREAMING_CMD_UNPREPARE, "unprepare");
    return 0;
}

} // namespace

bool RunStreamingSession(Machine& machine, LONGLONG ms, StreamingReport* report) {
    if (machine.Win32().Images().Find(kProgram) == nullptr) {
        platform::win32::Image image;
        image.path = std::u16string(u"C:\\Program Files\\Quintara\\") + kProgram;
        machine.RegisterProgramImage(image);
    }
    std::shared_ptr<platform::win32::Process> process;
    if (machine.Win32().StartProcess(
            platform::win32::ProcessStart{
                kProgram, {}, [ms, report] { return Session(ms, report); }},
            &process) != 0 ||
        process == nullptr)
        return false;
    process->WaitForExit();
    return true;
}

void PrintStreamingReport(const StreamingReport& report, PluggedInterface& device,
                          std::ostream& out) {
    out << "Streaming (a program of the machine in the server role):\n";
    for (const std::string& step : report.steps)
        out << "  " << step << "\n";
    if (report.running)
        out << "  running " << report.runningAtMs << " ms after the run command\n";
    out << "  driver: state " << ZentorStreamingStateName(report.state) << " at " << report.rate
        << " Hz before the stop, IN counter jumps " << report.counterJumps << ", IN error flags "
        << report.errorFlags << "\n";
    const auto stats = [&] {
        auto parts = device.Device().Plane().Lock();
        return parts->audio.Stats();
    }();
    out << "  interface: " << stats.inPackets << " IN packets (" << stats.inDataBlocks
        << " frames, " << stats.inFramesLost << " lost), " << stats.outPackets << " OUT packets ("
        << stats.outDataBlocks << " frames), " << stats.dacFramesPlayed << " frames played, "
        << stats.dacUnderruns << " underruns\n";
    // What the interface found wrong in the OUT packets (stale or unwritten data shows here).
    out << "  malformed OUT data: " << stats.outBadSignature << " bad signatures, "
        << stats.outLengthErrors << " wrong lengths, " << stats.outTooManyBlocks
        << " with too many frames, " << stats.outQuadletErrors << " unmarked I2S quadlets\n";
}

} // namespace machine
