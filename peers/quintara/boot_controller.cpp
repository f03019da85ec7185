#include "peers/quintara/boot_controller.h"

#include <cstdio>
#include <string>

namespace peers::quintara {

BootController::BootController(const QuintaraConfig& config, DeviceEventLog& events)
    : config_(config), events_(events), faults_(config.faults.boot) {}

void BootController::PowerOn() {
    memory_.Clear();
    fpga_ = FpgaLoader();
    endpoints_ = config_.endpointConfig;
    switch (config_.stage) {
    case boot_stage::kBootLoader:
        Run(config_.stage, config_.bootLoaderVersion, config_.protocol);
        break;
    case boot_stage::kApplication:
    case boot_stage::kApplicationLater:
        Run(config_.stage, config_.applicationVersion, config_.protocol);
        break;
    case boot_stage::kParked:
        Run(config_.stage, config_.parkedVersion, config_.protocol);
        break;
    default:
        Run(config_.stage, config_.romVersion, config_.protocol);
        break;
    }
    // The FPGA holds a configuration at power-on only where code that loaded it runs.
    fpgaConfigured_ = config_.fpgaLoaded && ApplicationRunning();
    fpgaId_ = config_.fpgaId;
    events_.Add({DeviceEventKind::PoweredOn, stage_, version_, {}});
}

void BootController::Run(std::uint8_t stage, const FirmwareVersion& version,
                         std::uint8_t protocol) {
    stage_ = stage;
    version_ = version;
    protocol_ = protocol;
}

bool BootController::Ready() const {
    return ApplicationRunning() && fpgaConfigured_ && !faults_.applicationNotReady;
}

std::array<std::uint8_t, kBootStatusBytes> BootController::BootStatus() const {
    const std::uint8_t stage = faults_.reportedStage != 0 ? faults_.reportedStage : stage_;
    return BuildBootStatusRecord(stage, protocol_, version_, faults_.wrongMagic);
}

std::array<std::uint8_t, kDeviceInfoBytes> BootController::DeviceInfoRecord() const {
    return BuildDeviceInfoRecord({config_.identityWords, config_.serial, config_.boardId}, stage_,
                                 version_);
}

BootController::Outcome BootController::RamWrite(std::uint16_t address,
                                                 std::span<const std::uint8_t> data) {
    switch (memory_.Take(address, data)) {
    case CodeMemory::Write::Refused:
        return Outcome::Refused;
    case CodeMemory::Write::CpuReleased:
        return Start();
    default:
        return Outcome::Done;
    }
}

BootController::Outcome BootController::CpuControl(bool hold) {
    return memory_.SetCpuHeld(hold) == CodeMemory::Write::CpuReleased ? Start() : Outcome::Done;
}

BootController::Outcome BootController::ParkedRestart(std::uint8_t value) {
    if ((value & 1) == 0)
        return Outcome::Done;
    memory_.SetCpuHeld(false);
    Run(boot_stage::kRom, config_.romVersion, config_.protocol);
    events_.Add({DeviceEventKind::CodeStarted, stage_, version_, "controller restarted"});
    return Outcome::Restarted;
}

BootController::Outcome BootController::Start() {
    const CodeMemory::Download d = memory_.Examine();
    if (!d.written) {
        events_.Add({DeviceEventKind::CodeStarted, stage_, version_, "restarted"});
        return Outcome::Restarted;
    }
    std::string reason;
    const ImageMarker& m = d.marker;
    const bool codeStage =
        (m.kind == ImageKind::BootLoader && m.stage == boot_stage::kBootLoader) ||
        (m.kind == ImageKind::Application && m.stage >= boot_stage::kApplication &&
         m.stage <= boot_stage::kParked);
    if (d.check != ImageCheck::Ok)
        reason = ImageCheckName(d.check);
    else if (!codeStage)
        reason = std::string(ImageKindName(m.kind)) + " cannot run as code";
    else if (Refuses(m.kind))
        reason = std::string(ImageKindName(m.kind)) + " refused";
    if (!reason.empty()) {
        if (stage_ != boot_stage::kBootLoader)
            Run(boot_stage::kRom, config_.romVersion, config_.protocol);
        events_.Add({DeviceEventKind::ImageRefused, stage_, version_, reason});
        return Outcome::Restarted;
    }
    Run(m.stage, m.version, m.protocol);
    if (m.kind == ImageKind::Application)
        endpoints_ = memory_.ReadEndpointConfig();
    events_.Add({DeviceEventKind::CodeStarted, stage_, version_, ImageKindName(m.kind)});
    return Outcome::Restarted;
}

void BootController::FpgaBegin() {
    fpgaConfigured_ = false;
    fpga_.Begin();
}

bool BootController::FpgaEnd() {
    FpgaLoader::Result r = fpga_.End();
    if (r.accepted && Refuses(ImageKind::FpgaBitstream)) {
        r.accepted = false;
        r.reason = "bitstream refused";
    }
    if (!r.accepted) {
        events_.Add({DeviceEventKind::FpgaRefused, stage_, version_, r.reason});
        return false;
    }
    fpgaConfigured_ = true;
    fpgaId_ = r.marker.fpgaId;
    char id[16];
    std::snprintf(id, sizeof id, "FPGA id 0x%04X", fpgaId_);
    events_.Add({DeviceEventKind::FpgaConfigured, stage_, r.marker.version, id});
    return true;
}

} // namespace peers::quintara
