#include "machine/panel_session.h"

#include <string>
#include <vector>

#include "panel/panel_requests.h"
#include "panel/support/system_info.h"
#include "platform/base/wide_string.h"
#include "platform/win32/user_process.h"
#include "zentor.h"

namespace machine {
namespace {

std::string Narrow(const WCHAR* text) {
    return platform::base::ToUtf8(std::u16string_view(text, platform::base::WideLength(text)));
}

std::string Status(DWORD status) {
    if (status == 0)
        return "";
    const char* name = ZentorStatusName(status);
    return name != nullptr ? std::string(" (") + name + ")" : " (failed)";
}

// What the panel program found, one line each.
std::vector<std::string> Probe() {
    std::vector<std::string> lines;
    WCHAR text[256];
    GetWindowsName(text, 256);
    lines.push_back("Windows: " + Narrow(text) + (IsWow64() ? ", 64-bit" : ", 32-bit") +
                    (IsWindowsNT6() ? ", NT 6" : ""));
    if (GetDirectXVersionText(text, 256) == 1)
        lines.push_back("DirectX: " + Narrow(text));
    WCHAR playback[64], record[64];
    GetPreferredWaveDevices(playback, 64, record, 64);
    lines.push_back("wave devices: \"" + Narrow(playback) + "\" (playback), \"" + Narrow(record) +
                    "\" (record)");

    QXQuintaraCplClient client;
    bool changed = false;
    if (client.Open(ZENTOR_INTERFACE_GUID_STRING, true, true) != 0 ||
        client.RefreshDevices(&changed) != 0) {
        lines.push_back("the driver could not be opened");
        return lines;
    }
    PanelRequests requests(client);
    const ZentorDevice* device = requests.GetFirstDevice();
    if (device == nullptr) {
        lines.push_back("no device is listed");
        return lines;
    }
    const ULONGLONG id = device->DeviceId();
    DWORD render = 0, capture = 0, volume = 0, mute = 0, phonoLine = 2, phono = 0, coaxLine = 0,
          coax = 0;
    const DWORD config = requests.GetSoundDeviceConfig(id, &render, &capture);
    lines.push_back("11002 sound devices: " +
                    (config == 0 ? std::string(render == 1 ? "one six-channel playback endpoint"
                                                           : "three stereo playback endpoints")
                                 : "-") +
                    Status(config));
    const DWORD phonoResult = requests.GetGpioSwitch(id, &phonoLine, &phono);
    const DWORD coaxResult = requests.GetGpioSwitch(id, &coaxLine, &coax);
    lines.push_back("11004 switches: input 1/2 " +
                    std::string(phonoResult != 0 ? "-"
                                : phono          ? "phono"
                                                 : "line") +
                    Status(phonoResult) + ", digital input " +
                    std::string(coaxResult != 0 ? "-"
                                : coax          ? "coaxial"
                                                : "optical") +
                    Status(coaxResult));
    const DWORD master = requests.GetMasterVolume(id, &volume, &mute);
    // Attenuation in half decibels.
    const std::string attenuation =
        volume == 0 ? "0 dB"
                    : "-" + std::to_string(volume / 2) + (volume % 2 ? ".5" : ".0") + " dB";
    lines.push_back("11006 master volume: " + attenuation + (mute ? ", muted" : "") +
                    Status(master));
    const DWORD set = requests.SetMasterVolume(id, volume + 12, mute);
    requests.SetDirty();
    const DWORD saved = requests.SaveSettingsIfDirty();
    lines.push_back("11005 master volume 6 dB lower" + Status(set) + ", 11007 saved" +
                    Status(saved) + (requests.IsDirty() ? "" : ", dirty flag cleared"));
    return lines;
}

} // namespace

void RunPanelSession(Machine& machine, std::ostream& out) {
    platform::win32::Image image;
    image.path = u"C:\\Tools\\panelprobe.exe";
    image.is32Bit = true; // as the control panel
    machine.RegisterProgramImage(image);
    std::vector<std::string> lines;
    std::shared_ptr<platform::win32::Process> process;
    auto body = [&lines]() -> DWORD {
        lines = Probe();
        return 0;
    };
    if (machine.Win32().StartProcess({u"panelprobe.exe", {}, body}, &process) == 0)
        process->WaitForExit();
    out << "Control panel client (a 32-bit program as the panel; its system information and "
           "product requests to the service):\n";
    for (const std::string& line : lines)
        out << "  " << line << "\n";
}

} // namespace machine
