// The controller's RAM as the host reaches it with vendor request 0xA0, and its CPU control
// register at 0xE600 (bit 0 set: the CPU is held in reset). Code is written only while the
// CPU is held; when it is released the device looks at what was written since the hold to
// decide which code starts.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "peers/quintara/firmware_image.h"
#include "peers/quintara/usb_descriptors.h"

namespace peers::quintara {

class CodeMemory {
public:
    static constexpr std::uint32_t kRamBytes = 0xE000; // 0x0000-0xDFFF
    static constexpr std::uint16_t kCpuControl = 0xE600;
    static constexpr std::uint16_t kEndpointConfigAddress = 0x0003;
    static constexpr std::uint32_t kMarkerAlignment = 16;

    CodeMemory();

    enum class Write {
        Stored,       // RAM bytes written
        CpuHeld,      // the CPU went into reset
        CpuReleased,  // the CPU left reset
        CpuUnchanged, // a control write that changed nothing
        Refused,      // outside RAM, a multi-byte control write, or RAM while the CPU runs
    };
    Write Take(std::uint16_t address, std::span<const std::uint8_t> data);
    // The CPU control bit written through another request (the application's 0xB0).
    Write SetCpuHeld(bool held);
    bool CpuHeld() const { return held_; }
    std::uint32_t WritesSinceHold() const { return writes_; }

    struct Download {
        bool written = false; // anything written since the hold
        ImageCheck check = ImageCheck::NoMarker;
        ImageMarker marker;
        std::uint16_t address = 0; // where the image lies
    };
    // The image written since the hold: the marker at the lowest 16-byte boundary among the
    // written bytes, whose whole length must have been written since the hold.
    Download Examine() const;
    EndpointConfig ReadEndpointConfig() const;
    std::span<const std::uint8_t> Ram() const { return ram_; }

    // Power loss: RAM cleared, CPU running.
    void Clear();

private:
    std::vector<std::uint8_t> ram_;
    std::bitset<kRamBytes> written_;
    bool held_ = false;
    std::uint32_t writes_ = 0;
};

} // namespace peers::quintara
