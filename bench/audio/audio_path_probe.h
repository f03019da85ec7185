// The CPU the driver spends on the audio path, measured where it runs: every isochronous
// completion routine is timed with the completing thread's CPU clock (the machine's DPC
// thread), and anything allocated while one runs is counted: pool blocks (the driver's only
// allocator; the rule is none) and, apart, operator new (the platform stand-ins' own
// bookkeeping, such as the verifier's IRP tracker, which Windows does not have).
// The OUT stream's completions carry the per-millisecond steps of one transfer, so each of
// them is one burst; IN completions are timed and counted into the total. The clock's own
// cost inside each timed span (the end of the first read and the start of the second) is
// measured when the probe is made and taken off every span.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/kernel/completion_probe.h"

namespace audio_bench {

struct BurstSample {
    std::uint64_t cpuNs;   // thread CPU time of the completion routine
    std::uint32_t packets; // packets of the transfer (8 a millisecond)
};

struct AudioPathFigures {
    std::vector<BurstSample> outBursts;
    std::uint64_t inCpuNs = 0;
    std::uint64_t inCompletions = 0;
    std::uint64_t poolAllocations = 0; // pool blocks inside completion routines
    std::uint64_t heapAllocations = 0; // operator new inside them (the stand-ins')
};

class AudioPathProbe final : public platform::kernel::CompletionProbe {
public:
    // Installs itself; removed when it goes.
    AudioPathProbe();
    ~AudioPathProbe() override;
    AudioPathProbe(const AudioPathProbe&) = delete;
    AudioPathProbe& operator=(const AudioPathProbe&) = delete;

    // Measures from now on (false: the completions run uncounted).
    void Measure(bool on);
    // What was measured since the last call, and starts over.
    AudioPathFigures Take();
    // What two back-to-back reads of the thread clock measure, taken off every span.
    std::uint64_t ClockReadCostNs() const { return clockReadCostNs_; }

    void BeforeRoutine(PIRP irp, PIO_STACK_LOCATION completed) override;
    void AfterRoutine(PIRP irp, PIO_STACK_LOCATION completed) override;

private:
    std::mutex mutex_;
    const std::uint64_t clockReadCostNs_;
    bool measuring_ = false;
    AudioPathFigures figures_;
};

// Thread CPU time in nanoseconds.
std::uint64_t ThreadCpuNs();

// The median of what `pairs` back-to-back reads of `clock` measure: the clock's own cost
// inside a span timed with it. The thread CPU clock is a system call on some machines (about
// a microsecond on a virtual one), as large as a short completion.
std::uint64_t MeasureClockReadCostNs(std::uint64_t (*clock)(), int pairs);
// A timed span net of the clock's cost; a span shorter than the cost counts as 0.
std::uint64_t NetOfClockReads(std::uint64_t spanNs, std::uint64_t costNs);

// Counting of operator new on threads that asked for it (see counting_new.cpp).
void CountAllocationsOnThisThread(bool on);
std::uint64_t CountedAllocations();

} // namespace audio_bench
