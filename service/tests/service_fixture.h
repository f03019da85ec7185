// The real service program and the real driver in a machine with emulated interfaces: the
// service runs as a process of the machine, started from its command line or by the service
// control manager, and test programs play the control panel, ASIO driver and other clients.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "zentor.h"

#include "lib/zentor/zentor_driver.h"

#include "driver/control/tests/control_machine.h"
#include "peers/ks_audio/ks_audio.h"
#include "peers/quintara/quintara_device.h"

namespace service_test {

using control_test::Process;

// The serial text of driver_test::ApplicationDevice(1).
extern const char16_t kFirstSerial[];

// A copy of the service program under another name.
extern const char16_t kControlCopy[];

// A reply to a request: its status, code and payload (status 0xFFFF: no reply came).
struct Reply {
    DWORD status = 0xFFFF;
    DWORD code = 0;
    std::vector<BYTE> payload;
};

// A reply to a product request, its payload as the 16-byte record (zero when it is not one).
struct ProductAnswer {
    DWORD status = 0xFFFF;
    DWORD code = 0;
    QUINTARA_DEVICE_REQUEST data{};
};

// The text of a command line's run and its exit code.
struct ProgramRun {
    DWORD exitCode = 0;
    std::u16string output;
};

// The codes of the notifications waiting for a client.
std::vector<ULONG> Notifications(ZentorDriver& client);
// Codes of the notifications of `codes` among what a client received, in order.
std::vector<ULONG> Only(const std::vector<ULONG>& received, std::initializer_list<ULONG> codes);

class ServiceTest : public control_test::ControlTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The installation of the driver a test wants (the default one here).
    virtual InstallSettings Installation() { return {}; }
    // An installation whose hardware set-up has no DSD ports.
    static InstallSettings WithoutDsdPorts();

    // Runs the service program with the arguments to its end: the installed program, or (for
    // commands given while the service runs) its copy "qxquintarasvc-ctl.exe".
    ProgramRun RunService(std::u16string_view arguments, bool installed = false);
    // Starts the installed program with the arguments ("-console").
    std::shared_ptr<Process> StartService(std::u16string_view arguments, bool installed = true);
    // Installs and starts the service through its command line; true when both succeeded.
    bool InstallAndStart();
    // The service's state as the service control manager reports it.
    SERVICE_STATUS_PROCESS ServiceStatus();
    // Waits until the service's state is `state`. Asking runs a program, so this polls: as a
    // RunUntil condition each answer would be news to look at again, and the clock would never
    // move.
    bool WaitForServiceState(DWORD state, LONGLONG timeoutMs = 5000);
    // Waits until no process of the installed program runs any more: the service reports
    // that it has stopped before its process has ended, and a program's image runs in one
    // process at a time here.
    bool WaitForServiceProcessEnd();
    // The driver's streaming state, read by a program.
    ZENTOR_STREAMING_STATE StreamingState();
    // Waits until the streaming state is `state`.
    bool WaitForState(ULONG state, LONGLONG timeoutMs = 20000);
    // Asks `answered` every 50 ms of virtual time until it is true or `timeoutMs` have passed:
    // for questions that run a program, which RunUntil cannot take as its condition.
    bool Poll(const std::function<bool()>& answered, LONGLONG timeoutMs);
    // A program that holds a client role on the control device until `leave` is set.
    std::shared_ptr<Process> HoldRole(DWORD role, std::atomic<bool>* leave);
    // The server connection exists (the driver has a connection in the server role).
    bool HasServer();
    // A program sends one request with that payload, as the control panel or the ASIO driver
    // does, and waits for its reply.
    // `beforeSend` runs in the program once its connection is open.
    Reply Request(DWORD code, const std::vector<BYTE>& payload,
                  const std::function<void()>& beforeSend = {});
    // A product request with a payload of `length` bytes: the record, cut or zero-padded.
    ProductAnswer Ask(DWORD code, QUINTARA_DEVICE_REQUEST request, DWORD length = 16,
                      const std::function<void()>& beforeSend = {});
    // Seeds the service's key of the device with this serial with the built-in mixer, but with
    // no hardware input routed: without input monitoring, an idle device stays Ready.
    void SeedQuietMixer(std::u16string_view serial);
    // Plugs driver_test::ApplicationDevice(1) with a quiet mixer seeded for it; its port.
    unsigned PlugQuiet();
    // The KS audio driver stand-in's device bound to the KS child, or null.
    std::shared_ptr<peers::ks_audio::KsAudioDevice> Ks() { return peers::ks_audio::BoundDevice(); }
    // The driver's crosspoints of the built-in table's 56 connections on the device with that
    // serial text, in the table's order (empty when they cannot be read).
    std::vector<ZENTOR_MIXER_CROSSPOINT> DriverCrosspoints(std::u16string_view serial);
    // Event log texts of the service's source, in order.
    std::vector<std::u16string> ServiceLog();

    // The emulated interface's SPI frames (as {register, value}) and GPIO log since the last
    // clear.
    std::vector<std::pair<int, int>> CodecWrites(unsigned port);
    std::vector<peers::quintara::GpioBlock::Event> GpioLog(unsigned port);
    void ClearBusLogs(unsigned port);
};

} // namespace service_test
