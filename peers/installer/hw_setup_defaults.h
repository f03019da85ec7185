// The hardware set-up the installation gives every Quintara USB: per rate the port layout
// (SetupId) and clock dividers, the layouts themselves, the MIDI ports and the set-up flags.
//
// The interface has two stereo analog inputs (the first one phono-capable), three stereo
// analog outputs, one S/PDIF input and output, and one MIDI input and output. Layouts:
//   "Analog2x3Spdif" (44.1 to 96 kHz): I2S_I0 (phono-capable), I2S_I1, I2S_O0-2, SPDIF_I0,
//                                      SPDIF_O0
//   "Analog2x3"      (176.4, 192 kHz): I2S_I0 (phono-capable), I2S_I1, I2S_O0-2
//   "Analog2x2"      (352.8, 384 kHz): I2S_I0 (phono-capable), I2S_I1, I2S_O0-1 (the rate
//                                      carries two I2S port entries)
//   "Dsd3x3"         (both DSD rates): I2S_I0-2 and I2S_O0-2 as DSD ports; a DSD port slot
//                                      must be DSD in both directions, so three output
//                                      streams (ports 1 and 2 carry the stereo DSD output)
//                                      come with three input slots.
// Every layout keeps an isochronous packet within 256 quadlets at its rates. The dividers
// are the rate table's defaults. "Settings" "Flags" has bit 31 set: the interface has the
// stereo-to-5.1 upmixer.
#pragma once

#include <vector>

#include "peers/installer/reg_values.h"

namespace peers::installer {

inline constexpr std::uint32_t kPortTypeI2s = 1;
inline constexpr std::uint32_t kPortTypeDsd = 2;
inline constexpr std::uint32_t kPortTypeSpdif = 10;
inline constexpr std::uint32_t kPortTypeMidi = 20;
inline constexpr std::uint32_t kPhonoCapable = 0x80000000u; // I2S input port flag
inline constexpr std::uint32_t kSetupHasUpmixer = 0x80000000u;

// The "HwSetup" keys, with paths relative to the device key.
std::vector<RegKey> HwSetupDefaults();

} // namespace peers::installer
