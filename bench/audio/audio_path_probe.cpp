/*
 * Times isochronous completion routines with the CPU clock of the thread they run on and counts
 * what they allocate meanwhile. BeforeRoutine leaves its readings in a record of the thread's own,
 * and AfterRoutine turns them into differences and adds these to the figures, so the two must run
 * in pairs on one thread. The mutex guards just the measuring switch and the figures, which other
 * threads reach through Measure and Take.
 */
#include "bench/audio/audio_path_probe.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/usb/usb.h"
#include "platform/usb/usbioctl.h"

namespace audio_bench {
namespace {

// What the completion running on this thread is (the routine of an isochronous transfer
// of ours sends the next one, which may nest a completion of the host's).
struct Running {
    int depth = 0;
    bool timed = false;
    bool in = false;
    std::uint32_t packets = 0;
    std::uint64_t startNs = 0;
    std::uint64_t poolBefore = 0;
    std::uint64_t newBefore = 0;
};
thread_local Running tRunning;

const _URB_ISOCH_TRANSFER* IsochronousUrb(PIO_STACK_LOCATION completed) {
    if (completed->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
        completed->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
        return nullptr;
    const URB* urb = static_cast<const URB*>(completed->Parameters.Others.Argument1);
    if (urb == nullptr || urb->UrbHeader.Function != URB_FUNCTION_ISOCH_TRANSFER)
        return nullptr;
    return &urb->UrbIsochronousTransfer;
}

std::uint64_t PoolAllocationsAtDispatch() {
    platform::kernel::Kernel* kernel = platform::kernel::Kernel::TryCurrent();
    return kernel != nullptr ? kernel->Pool().AllocationsAtDispatchLevel() : 0;
}

} // namespace

std::uint64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec);
}

std::uint64_t MeasureClockReadCostNs(std::uint64_t (*clock)(), int pairs) {
    // At least one gap is taken, so the median's index exists even for pairs of 0 or less.
    std::vector<std::uint64_t> gaps(size_t(std::max(pairs, 1)));
    for (std::uint64_t& gap : gaps) {
        const std::uint64_t first = clock();
        gap = clock() - first;
    }
    // With 1001 gaps this puts the 501st smallest at index 500; a few interrupted reads cannot
    // move it as they would a mean.
    std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

std::uint64_t NetOfClockReads(std::uint64_t spanNs, std::uint64_t costNs) {
    return spanNs > costNs ? spanNs - costNs : 0;
}

AudioPathProbe::AudioPathProbe() : clockReadCostNs_(MeasureClockReadCostNs(&ThreadCpuNs, 1001)) {
    platform::kernel::SetCompletionProbe(this);
}

AudioPathProbe::~AudioPathProbe() {
    platform::kernel::SetCompletionProbe(nullptr);
}

void AudioPathProbe::Measure(bool on) {
    std::lock_guard lock(mutex_);
    measuring_ = on;
}

AudioPathFigures AudioPathProbe::Take() {
    std::lock_guard lock(mutex_);
    AudioPathFigures taken = std::move(figures_);
    // The move takes the bursts; this also sets the plain counters back to 0.
    figures_ = {};
    return taken;
}

void AudioPathProbe::BeforeRoutine(PIRP, PIO_STACK_LOCATION completed) {
    Running& r = tRunning;
    // Counted for untimed completions too, since AfterRoutine counts down for every one.
    if (r.depth++ > 0)
        return; // inside a timed routine: its time is the outer one's
    const _URB_ISOCH_TRANSFER* urb = IsochronousUrb(completed);
    {
        std::lock_guard lock(mutex_);
        // Decided once per completion: a Measure(false) while the routine runs still lets its span
        // end properly.
        r.timed = measuring_ && urb != nullptr;
    }
    if (!r.timed)
        return;
    r.in = USBD_TRANSFER_DIRECTION(urb->TransferFlags) == USBD_TRANSFER_DIRECTION_IN;
    r.packets = urb->NumberOfPackets;
    r.poolBefore = PoolAllocationsAtDispatch();
    r.newBefore = CountedAllocations();
    CountAllocationsOnThisThread(true);
    // Read last, so the preparations above stay outside the span.
    r.startNs = ThreadCpuNs();
}

void AudioPathProbe::AfterRoutine(PIRP, PIO_STACK_LOCATION) {
    Running& r = tRunning;
    if (--r.depth > 0 || !r.timed)
        return;
    // Read before the counters and the lock, so their cost is not charged to the routine.
    const std::uint64_t cpu = NetOfClockReads(ThreadCpuNs() - r.startNs, clockReadCostNs_);
    CountAllocationsOnThisThread(false);
    const std::uint64_t pool = PoolAllocationsAtDispatch() - r.poolBefore;
    const std::uint64_t heap = CountedAllocations() - r.newBefore;
    r.timed = false;
    std::lock_guard lock(mutex_);
    figures_.poolAllocations += pool;
    figures_.heapAllocations += heap;
    if (r.in) {
        figures_.inCpuNs += cpu;
        ++figures_.inCompletions;
    } else {
        figures_.outBursts.push_back({cpu, r.packets});
    }
}

} // namespace audio_bench
