// The interface's boot stages: which code runs, what it reports, and how the host changes it.
//
// Request 0xA0 reaches the controller's RAM and its CPU control register at any stage.
// Writing 1 to 0xE600 holds the CPU; RAM is written only while it is held; writing 0
// releases it, and the controller starts again with what RAM now holds:
//   - nothing written since the hold: the code that ran before starts again;
//   - an image whose marker and CRC check out and whose kind fits (a boot loader reporting
//     stage 2, application firmware reporting stage 3, 4 or 5), unless the device is told to
//     refuse that kind: the new code runs; application firmware takes its endpoint
//     configuration from RAM 0x0003;
//   - anything else is refused: the boot loader keeps running when it was the one running
//     (it checks what it loads), otherwise the ROM takes over (stage 1).
// Every start makes the device leave the bus and come back with the new code's descriptors.
// The parked firmware (stage 5) restarts the controller into the ROM on request 0xC0, and
// the application firmware offers the CPU control register through request 0xB0 as well.
// The FPGA keeps its configuration across all of this until the next bitstream download or
// power loss.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "peers/quintara/code_memory.h"
#include "peers/quintara/device_events.h"
#include "peers/quintara/device_records.h"
#include "peers/quintara/fpga_loader.h"
#include "peers/quintara/quintara_config.h"

namespace peers::quintara {

class BootController {
public:
    BootController(const QuintaraConfig& config, DeviceEventLog& events);

    // Power-on: the configured stage, code and FPGA; RAM cleared.
    void PowerOn();

    std::uint8_t Stage() const { return stage_; }
    const FirmwareVersion& Version() const { return version_; }
    std::uint8_t Protocol() const { return protocol_; }
    FirmwareLayout Layout() const { return LayoutOfStage(stage_); }
    bool ApplicationRunning() const { return Layout() == FirmwareLayout::Application; }
    // Application firmware that runs with a configured FPGA (request 0x02).
    bool Ready() const;
    const EndpointConfig& Endpoints() const { return endpoints_; }
    bool FpgaConfigured() const { return fpgaConfigured_; }
    std::uint16_t FpgaId() const { return fpgaConfigured_ ? fpgaId_ : 0; }
    const CodeMemory& Memory() const { return memory_; }
    const FpgaLoader& Fpga() const { return fpga_; }

    std::array<std::uint8_t, kBootStatusBytes> BootStatus() const;
    std::array<std::uint8_t, kDeviceInfoBytes> DeviceInfoRecord() const;

    enum class Outcome {
        Done,      // taken, nothing else changes
        Refused,   // the request is refused (stall)
        Restarted, // the controller restarted: the device re-enumerates
    };
    // Request 0xA0.
    Outcome RamWrite(std::uint16_t address, std::span<const std::uint8_t> data);
    // The CPU control bit through the application's request 0xB0.
    Outcome CpuControl(bool hold);
    // The parked firmware's request 0xC0: 1 restarts the controller into the ROM.
    Outcome ParkedRestart(std::uint8_t value);

    // The FPGA port (requests 0x08 and 0x09, the bulk chunks in between).
    void FpgaBegin();
    void FpgaChunk(std::span<const std::uint8_t> chunk) { fpga_.Take(chunk); }
    // Whether the FPGA took the bitstream.
    bool FpgaEnd();

    void SetFaults(const BootFaults& faults) { faults_ = faults; }
    const BootFaults& Faults() const { return faults_; }

private:
    Outcome Start();
    void Run(std::uint8_t stage, const FirmwareVersion& version, std::uint8_t protocol);
    bool Refuses(ImageKind kind) const { return (faults_.refuseImages & RefuseBit(kind)) != 0; }

    const QuintaraConfig& config_;
    DeviceEventLog& events_;
    BootFaults faults_;
    CodeMemory memory_;
    FpgaLoader fpga_;
    std::uint8_t stage_ = boot_stage::kRom;
    FirmwareVersion version_;
    std::uint8_t protocol_ = 0;
    EndpointConfig endpoints_{};
    bool fpgaConfigured_ = false;
    std::uint16_t fpgaId_ = 0;
};

} // namespace peers::quintara
