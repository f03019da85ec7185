// The KS part of the demo: the KS audio driver stand-in, bound to the driver's KS child, plays
// a tone through one sound device and records another while streaming runs, and sends a MIDI
// message out of the interface's MIDI output, which a cable on the machine's desk carries back
// into its MIDI input. What happened comes back as a report.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace machine {

// The tone the KS render stream plays.
inline constexpr double kKsToneHz = 440.0;
inline constexpr double kKsToneDbfs = -12.0;

struct KsReport {
    bool bound = false;                 // the stand-in was bound to the KS child
    std::vector<std::string> endpoints; // "name (kind)" as the driver listed them
    std::string render, capture;        // the sound devices used
    bool rendered = false, captured = false;
    std::uint64_t bytesPlayed = 0;
    std::uint64_t framesRecorded = 0;
    double recordedPeakDbfs = -200.0;
    std::vector<std::uint8_t> midiSent, midiOnTheCable, midiReceived;
};

// Installs the stand-in on the machine, so that the KS child the driver makes finds it.
void InstallKsAudio(Machine& machine, const std::u16string& enumeratorName);

// Runs the KS part; the driver must be streaming at 48 kHz with the demo's sound devices.
void RunKsSession(Machine& machine, PluggedInterface& device, KsReport* report);

void PrintKsReport(const KsReport& report, std::ostream& out);

} // namespace machine
