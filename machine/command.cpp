#include "machine/command.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "machine/asio_session.h"
#include "machine/interface_watcher.h"
#include "machine/ks_session.h"
#include "machine/machine.h"
#include "machine/panel_session.h"
#include "machine/service_session.h"
#include "machine/spy_session.h"
#include "machine/statistics_summary.h"
#include "machine/streaming_session.h"
#include "platform/base/wide_string.h"

namespace machine {
namespace {

constexpr char16_t kDriverImage[] = u"qxquintara_x64.sys";

struct Arguments {
    LONGLONG ms = 3000;
    LONGLONG streamMs = 1000;
    std::uint8_t stage = peers::quintara::boot_stage::kRom;
    platform::usb::Speed speed = platform::usb::Speed::High;
    std::filesystem::path root;
    std::filesystem::path statistics; // where the snapshot goes (none when empty)
    // Where the ASIO host's tone, as the interface received it, is written.
    std::filesystem::path asioWav = "quintara-asio-output0.wav";
    // Where the diagnostics tool's window is captured (not captured when empty).
    std::filesystem::path spyPng;
};

std::optional<Arguments> Parse(const std::vector<std::string>& args, std::ostream& out) {
    Arguments a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        const bool hasValue = i + 1 < args.size();
        auto number = [&](long low, long high) -> std::optional<long> {
            if (!hasValue)
                return std::nullopt;
            char* end = nullptr;
            const long v = std::strtol(args[++i].c_str(), &end, 10);
            if (end == nullptr || *end != '\0' || v < low || v > high)
                return std::nullopt;
            return v;
        };
        if (name == "--ms") {
            const auto v = number(0, 24L * 3600 * 1000);
            if (!v)
                return out << "--ms takes a number of milliseconds\n", std::nullopt;
            a.ms = *v;
        } else if (name == "--stream") {
            const auto v = number(0, 24L * 3600 * 1000);
            if (!v)
                return out << "--stream takes a number of milliseconds (0: none)\n", std::nullopt;
            a.streamMs = *v;
        } else if (name == "--stage") {
            const auto v = number(1, 5);
            if (!v)
                return out << "--stage takes 1 to 5\n", std::nullopt;
            a.stage = static_cast<std::uint8_t>(*v);
        } else if (name == "--speed" && hasValue) {
            const std::string& v = args[++i];
            if (v != "high" && v != "full")
                return out << "--speed takes high or full\n", std::nullopt;
            a.speed = v == "high" ? platform::usb::Speed::High : platform::usb::Speed::Full;
        } else if (name == "--root" && hasValue) {
            a.root = args[++i];
        } else if (name == "--asio-wav" && hasValue) {
            a.asioWav = args[++i];
        } else if (name == "--spy-png" && hasValue) {
            a.spyPng = args[++i];
        } else if (name == "--statistics" && hasValue) {
            a.statistics = args[++i];
        } else {
            out << "usage: quintara-machine [--ms N] [--stream N] [--stage 1-5] "
                   "[--speed high|full] [--root FOLDER] [--statistics FILE] [--asio-wav FILE] "
                   "[--spy-png FILE]\n";
            return std::nullopt;
        }
    }
    return a;
}

std::string Text(std::u16string_view s) {
    return platform::base::ToUtf8(s);
}

std::string Stamp(LONGLONG ms) {
    char text[32];
    std::snprintf(text, sizeof text, "[%6lld ms]", static_cast<long long>(ms));
    return text;
}

} // namespace

int RunQuintaraMachine(const std::vector<std::string>& arguments, std::ostream& out) {
    const auto args = Parse(arguments, out);
    if (!args)
        return 2;
    MachineOptions options;
    options.root = args->root;
    auto machine = Machine::Create(options);
    out << "Quintara machine: virtual time, root " << machine->Root().string() << "\n";

    bool installedDriver = false;
    if (ImageCatalog::Global().HasDriver(kDriverImage)) {
        const auto installed = machine->InstallDriver();
        installedDriver = NT_SUCCESS(installed.status);
        if (!NT_SUCCESS(installed.status)) {
            out << "Driver: the installation failed (status 0x" << std::hex
                << static_cast<unsigned>(installed.status) << std::dec << ")\n";
        } else {
            out << "Driver: installed " << Text(installed.package.serviceName) << " for";
            for (const auto& id : installed.package.hardwareIds)
                out << " " << Text(id);
            out << " (" << installed.images.size() << " firmware images)\n";
            // The Windows sound endpoints' driver, for the KS child the driver makes.
            InstallKsAudio(*machine, peers::installer::InstallOptions{}.ksEnumeratorName);
        }
    } else {
        out << "Driver: no image \"" << Text(kDriverImage)
            << "\" is registered yet (the system's driver is not built), so nothing is "
               "installed and the interface will find no driver\n";
    }

    // A program watches the control device's interface come and go, as the service does.
    InterfaceWatcher watcher(*machine);

    PlugConfig config;
    config.stage = args->stage;
    config.speed = args->speed;
    DemoSignals signals;
    AttachDemoSignals(config, &signals);
    PluggedInterface* device = machine->Plug(config);
    if (device == nullptr) {
        out << "No free USB port\n";
        return 1;
    }
    out << "Plugged an emulated Quintara USB (stage " << int(config.stage) << ", "
        << (config.speed == platform::usb::Speed::High ? "high" : "full") << " speed, serial "
        << Text(device->Device().Serial()) << ") into port " << device->Port() << "\n";

    const auto started = std::chrono::steady_clock::now();
    machine->RunFor(args->ms);
    // With the driver running the interface, a program streams from it as the service would.
    std::optional<StreamingReport> streaming;
    KsReport ks;
    const auto info = machine->Pnp().Find(machine->InstancePathOf(*device));
    if (args->streamMs > 0 && installedDriver && info &&
        info->state == platform::kernel::DeviceState::Started) {
        streaming.emplace();
        if (!RunStreamingSession(*machine, args->streamMs, &*streaming,
                                 [&] { RunKsSession(*machine, *device, &ks); }))
            streaming.reset();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    out << "Ran " << machine->NowMs() << " ms of virtual time in " << took.count() << " ms\n";

    out << "USB bus:\n";
    for (const PnpEvent& e : machine->PnpEvents())
        if (e.kind != PnpEvent::Kind::NoDriver)
            out << "  " << Stamp(e.timeMs) << " port " << e.port << ": " << Text(e.instancePath)
                << (e.kind == PnpEvent::Kind::Arrived ? " arrived" : " left (" + e.detail + ")")
                << "\n";
    out << "PnP:\n";
    for (const auto& info : machine->Pnp().Devices()) {
        if (info.parent.empty())
            continue; // the host controller itself
        out << "  " << Text(info.instancePath) << ": ";
        if (info.state == platform::kernel::DeviceState::NoDriver)
            out << "no matching driver\n";
        else
            out << platform::kernel::DeviceStateName(info.state) << ", driver "
                << Text(info.service) << "\n";
    }
    out << "Interface on port " << device->Port() << ":\n";
    // The bus counts one frame per millisecond from its first frame at time 0.
    const std::uint32_t firstFrame = machine->Usb().Options().initialFrame;
    for (const auto& event : device->Device().Events())
        out << "  " << Stamp(static_cast<LONGLONG>(event.frame.value_or(firstFrame) - firstFrame))
            << " " << peers::quintara::Describe(event) << "\n";
    const auto state = device->Device().State();
    out << "  now: stage " << int(state.stage) << ", firmware " << int(state.version.major) << "."
        << int(state.version.minor) << "." << int(state.version.build) << ", configuration "
        << int(state.configuration) << ", re-enumerations " << state.reEnumerations << "\n";
    if (streaming) {
        PrintStreamingReport(*streaming, *device, signals, out);
        PrintKsReport(ks, out);
        PrintStatisticsSummary(streaming->statistics, out);
        if (!args->statistics.empty()) {
            if (!streaming->statistics.empty() &&
                WriteStatistics(streaming->statistics, args->statistics))
                out << "  written to " << args->statistics.string() << "\n";
            else
                out << "  could not be written to " << args->statistics.string() << "\n";
        }
    }
    // Then the device control service takes the server role and follows the interface.
    // While it runs, an ASIO host plays through the ASIO driver.
    // The diagnostics tool watches meanwhile, and its window is captured.
    if (installedDriver && info && info->state == platform::kernel::DeviceState::Started) {
        WindowLayers layers(machine->Windows());
        RunServiceSession(*machine, args->streamMs > 0 ? args->streamMs : 1000, out, [&] {
            RunSpySession(*machine, args->spyPng, out, [&] {
                RunPanelSession(*machine, out);
                RunAsioSession(*machine, signals, 2000, args->asioWav, out);
            });
        });
    }
    watcher.Stop();
    out << "Device notifications (a program's hidden window, registered for the control "
           "device's interface):\n";
    for (const InterfaceNotice& notice : watcher.Notices())
        out << "  " << Stamp(notice.timeMs) << (notice.arrival ? " arrival of " : " removal of ")
            << Text(notice.name) << "\n";
    const auto entries = machine->EventLog().Entries();
    out << "Event log: " << entries.size() << " entries\n";
    for (const auto& entry : entries)
        out << "  " << platform::kernel::EventLog::Line(entry) << "\n";
    machine->Shutdown();
    return 0;
}

} // namespace machine
