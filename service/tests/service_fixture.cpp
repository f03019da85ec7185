#include "service/tests/service_fixture.h"

#include <algorithm>
#include <cstring>

#include "lib/wn/wn_reg_key.h"
#include "lib/zentor/zentor_client.h"
#include "lib/zentor/zentor_driver.h"
#include "peers/quintara/quintara_config.h"
#include "platform/win32/consoleapi.h"
#include "service/mixer_state.h"
#include "service/service_image.h"

namespace service_test {

const char16_t kFirstSerial[] = u"51A0000000000001";
const char16_t kControlCopy[] = u"C:\\Program Files\\Quintara\\qxquintarasvc-ctl.exe";

using control_test::Call;

void ServiceTest::SetUp() {
    DriverMachineTest::SetUp();
    InstallDriver(Installation());
    // The KS audio driver stand-in serves the KS child that the first prepare makes.
    ASSERT_EQ(peers::ks_audio::CreateDriver(K()), STATUS_SUCCESS);
    K().Pnp().AddDriverPackage(peers::ks_audio::Package(
        peers::quintara::kQuintaraVendorId, peers::quintara::kQuintaraProductId,
        peers::installer::InstallOptions{}.ksEnumeratorName.c_str()));
    machine_->RegisterProgramImage(ServiceImage());
    machine_->RegisterProgramImage(ServiceImage(kControlCopy));
}

void ServiceTest::TearDown() {
    // A running service stops as at a machine shutdown before the driver goes.
    machine_->Services().Shutdown(10000);
    for (const auto& process : machine_->Win32().Processes())
        process->WaitForExit();
    ControlTest::TearDown();
}

auto ServiceTest::WithoutDsdPorts() -> InstallSettings {
    InstallSettings settings;
    for (const char* slot : {"I2S_I0", "I2S_I1", "I2S_I2", "I2S_O0", "I2S_O1", "I2S_O2"})
        settings.extraDeviceKeyText +=
            std::string("\n[HKR\\HwSetup\\Dsd3x3\\") + slot + "]\n\"Type\"=dword:00000001\n";
    return settings;
}

std::shared_ptr<Process> ServiceTest::StartService(std::u16string_view arguments, bool installed) {
    std::shared_ptr<Process> process;
    EXPECT_EQ(machine_->StartProcess(installed ? u"qxquintarasvc.exe" : u"qxquintarasvc-ctl.exe",
                                     arguments, &process),
              0u);
    return process;
}

ProgramRun ServiceTest::RunService(std::u16string_view arguments, bool installed) {
    auto process = StartService(arguments, installed);
    if (!process)
        return {0xDEAD, u""};
    process->WaitForExit();
    return {process->ExitCode(), platform::win32::ConsoleOutput(process)};
}

bool ServiceTest::InstallAndStart() {
    if (RunService(u"-install", true).exitCode != 0 || RunService(u"-start").exitCode != 0)
        return false;
    return WaitForServiceState(SERVICE_RUNNING);
}

SERVICE_STATUS_PROCESS ServiceTest::ServiceStatus() {
    SERVICE_STATUS_PROCESS status{};
    Run(u"query.exe", [&] {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, u"qxquintarasvc", SERVICE_QUERY_STATUS);
        DWORD needed = 0;
        if (service != nullptr)
            QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                 sizeof status, &needed);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return 0u;
    });
    return status;
}

bool ServiceTest::WaitForServiceState(DWORD state, LONGLONG timeoutMs) {
    return Poll([&] { return ServiceStatus().dwCurrentState == state; }, timeoutMs);
}

bool ServiceTest::WaitForServiceProcessEnd() {
    return RunUntil([&] {
        for (const auto& process : machine_->Win32().Processes())
            if (process->MainImage().FileName() == u"qxquintarasvc.exe" && !process->Exited())
                return false;
        return true;
    });
}

ZENTOR_STREAMING_STATE ServiceTest::StreamingState() {
    ZENTOR_STREAMING_STATE state{};
    Run(u"state.exe", [&] {
        HANDLE handle = control_test::Open();
        if (handle != INVALID_HANDLE_VALUE) {
            Call(handle, ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &state, sizeof state);
            CloseHandle(handle);
        }
        return 0u;
    });
    return state;
}

bool ServiceTest::WaitForState(ULONG state, LONGLONG timeoutMs) {
    return Poll([&] { return DriverLoaded() && StreamingState().State == state; }, timeoutMs);
}

bool ServiceTest::Poll(const std::function<bool()>& answered, LONGLONG timeoutMs) {
    const LONGLONG end = NowMs() + timeoutMs;
    while (NowMs() <= end) {
        if (answered())
            return true;
        machine_->RunFor(50);
    }
    return false;
}

std::vector<ULONG> Notifications(ZentorDriver& client) {
    std::vector<ULONG> codes;
    ZentorMessage message;
    while (client.GetNotification(&message) == 0)
        codes.push_back(message.Header.Code);
    return codes;
}

std::vector<ULONG> Only(const std::vector<ULONG>& received, std::initializer_list<ULONG> codes) {
    std::vector<ULONG> kept;
    for (ULONG code : received)
        if (std::find(codes.begin(), codes.end(), code) != codes.end())
            kept.push_back(code);
    return kept;
}

std::shared_ptr<Process> ServiceTest::HoldRole(DWORD role, std::atomic<bool>* leave) {
    return Start(u"user.exe", [role, leave] {
        HANDLE handle = control_test::Open();
        EXPECT_EQ(control_test::Register(handle, role), 0u);
        while (!*leave)
            Sleep(10);
        CloseHandle(handle);
        return 0u;
    });
}

bool ServiceTest::HasServer() {
    KernelDriver* driver = Driver();
    if (driver == nullptr)
        return false;
    driver->LockMutex();
    bool found = false;
    for (ClientConnection* c = driver->Control().NextConnection(nullptr); c != nullptr;
         c = driver->Control().NextConnection(c))
        found = found || c->IsServer();
    driver->UnlockMutex();
    return found;
}

Reply ServiceTest::Request(DWORD code, const std::vector<BYTE>& payload,
                           const std::function<void()>& beforeSend) {
    Reply answer;
    Run(u"panel.exe", [&] {
        ZentorClient client;
        EXPECT_EQ(client.Open(ZENTOR_INTERFACE_GUID_STRING, true, false), 0u);
        ZentorMessage message;
        message.Init(ZENTOR_MSG_TYPE_REQUEST, code);
        EXPECT_EQ(message.SetPayload(payload.data(), static_cast<DWORD>(payload.size())), 0u);
        if (beforeSend)
            beforeSend();
        ZentorMessage reply;
        if (client.Transact(&message, &reply, kZentorReplyTimeoutMs) == 0) {
            answer.status = reply.Header.Status;
            answer.code = reply.Header.Code;
            const DWORD length = std::min<DWORD>(reply.Header.PayloadLength, sizeof reply.Payload);
            answer.payload.assign(reply.Payload, reply.Payload + length);
        }
        return 0u;
    });
    return answer;
}

ProductAnswer ServiceTest::Ask(DWORD code, QUINTARA_DEVICE_REQUEST request, DWORD length,
                               const std::function<void()>& beforeSend) {
    std::vector<BYTE> payload(length, 0);
    std::memcpy(payload.data(), &request, std::min<size_t>(length, sizeof request));
    const Reply reply = Request(code, payload, beforeSend);
    ProductAnswer answer{reply.status, reply.code, {}};
    if (reply.payload.size() == sizeof answer.data)
        std::memcpy(&answer.data, reply.payload.data(), sizeof answer.data);
    return answer;
}

void ServiceTest::SeedQuietMixer(std::u16string_view serial) {
    MixerTable table = DefaultMixerTable();
    for (auto& connection : table.connections)
        if (connection[1] == 0 || connection[1] == 1) // input kind: a hardware input
            connection[4] &= ~ZENTOR_CROSSPOINT_FLAG_ROUTED;
    const std::u16string path =
        u"Software\\Korvane\\QuintaraUSB\\Devices\\" + std::u16string(serial);
    Run(u"seed.exe", [&] {
        WnRegKey key;
        EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS), 0u);
        SaveMixerTable(key, table);
        return 0u;
    });
}

unsigned ServiceTest::PlugQuiet() {
    SeedQuietMixer(kFirstSerial);
    return Plug(driver_test::ApplicationDevice(1));
}

std::vector<ZENTOR_MIXER_CROSSPOINT> ServiceTest::DriverCrosspoints(std::u16string_view serial) {
    std::vector<ZENTOR_MIXER_CROSSPOINT> crosspoints(kMixerConnections);
    ToCrosspoints(DefaultMixerTable(), crosspoints.data());
    bool read = false;
    Run(u"mixer.exe", [&] {
        ZentorDriver driver;
        bool changed = false;
        EXPECT_EQ(driver.Open(ZENTOR_INTERFACE_GUID_STRING, false, false), 0u);
        EXPECT_EQ(driver.RefreshDevices(&changed), 0u);
        for (DWORD i = 0; i < driver.Devices().Count(); ++i) {
            ZentorDevice* device = driver.Devices().GetAt(i);
            if (device->Descriptor().Serial == serial)
                read = device->GetMixerConnections(crosspoints.data(), kMixerConnections) == 0;
        }
        return 0u;
    });
    if (!read)
        crosspoints.clear();
    return crosspoints;
}

std::vector<std::u16string> ServiceTest::ServiceLog() {
    std::vector<std::u16string> texts;
    for (const auto& entry : K().Events().Entries())
        if (entry.source == u"qxquintarasvc" && !entry.strings.empty())
            texts.push_back(entry.strings[0]);
    return texts;
}

std::vector<std::pair<int, int>> ServiceTest::CodecWrites(unsigned port) {
    std::vector<std::pair<int, int>> writes;
    auto plane = Device(port).Plane().Lock();
    for (const auto& frame : plane->spi.Log())
        if (frame.out.size() == 3 && frame.out[0] == 0x9E)
            writes.emplace_back(frame.out[1], frame.out[2]);
    return writes;
}

std::vector<peers::quintara::GpioBlock::Event> ServiceTest::GpioLog(unsigned port) {
    auto plane = Device(port).Plane().Lock();
    return plane->gpio.Log();
}

void ServiceTest::ClearBusLogs(unsigned port) {
    auto plane = Device(port).Plane().Lock();
    plane->spi.ClearLog();
    plane->gpio.ClearLog();
}

} // namespace service_test
