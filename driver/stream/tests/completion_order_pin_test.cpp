// When the isochronous transfers complete, pinned end to end: the real IN and OUT streams run
// with the emulated interface and resubmit from their completion routines, beside a periodic
// kernel timer of the test's own that is due at every frame boundary, as the bus's timer is.
// For every completion routine of an isochronous transfer (and every expiry of the test's
// timer, and of a timer armed in each OUT completion for the next frame boundary) the log keeps the
// virtual time, the direction, the start frame, the packets and the statuses, in the order they
// ran, from the start through a stretch of failing IN packets to the stop. The digests were taken
// before the resubmission's bookkeeping in the stand-ins was made cheaper: what the host, the
// kernel and the scheduler do per transfer may change, never when or in which order anything
// completes.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include "driver/stream/tests/stream_fixture.h"
#include "platform/kernel/completion_probe.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/timer.h"
#include "platform/usb/usb.h"
#include "platform/usb/usbioctl.h"

namespace stream_test {
namespace {

// FNV-1a over 64-bit words.
class Fnv {
public:
    void Add(std::uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            value_ ^= (word >> (8 * i)) & 0xFF;
            value_ *= 1099511628211ull;
        }
    }
    std::uint64_t Value() const { return value_; }

private:
    std::uint64_t value_ = 14695981039346656037ull;
};

// What ran on the DPC thread, in order.
class CompletionLog : public platform::kernel::CompletionProbe {
public:
    explicit CompletionLog(platform::sched::Scheduler& scheduler) : scheduler_(scheduler) {}

    void BeforeRoutine(PIRP irp, PIO_STACK_LOCATION completed) override {
        if (completed->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
            completed->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
            return;
        const URB* urb = static_cast<const URB*>(completed->Parameters.Others.Argument1);
        if (urb == nullptr || urb->UrbHeader.Function != URB_FUNCTION_ISOCH_TRANSFER)
            return;
        const auto& iso = urb->UrbIsochronousTransfer;
        const bool in = USBD_TRANSFER_DIRECTION(iso.TransferFlags) == USBD_TRANSFER_DIRECTION_IN;
        std::lock_guard lock(mutex_);
        Add(in ? 'I' : 'O');
        digest_.Add(iso.StartFrame);
        digest_.Add(iso.NumberOfPackets);
        digest_.Add(ULONG(urb->UrbHeader.Status));
        digest_.Add(ULONG(irp->IoStatus.Status));
        digest_.Add(iso.ErrorCount);
        ++(in ? inCompletions : outCompletions);
        if (!NT_SUCCESS(irp->IoStatus.Status) || !USBD_SUCCESS(urb->UrbHeader.Status))
            ++failed;
        if (!in && echo_ != nullptr) {
            // A timer armed inside the completion for the next frame boundary, where the bus's
            // timer is due too: ties run in the order the two were armed.
            LARGE_INTEGER due;
            due.QuadPart = scheduler_.SystemTimeEpoch() +
                           (scheduler_.Now() / platform::sched::kTicksPerMillisecond + 1) *
                               platform::sched::kTicksPerMillisecond;
            KeSetTimer(echo_, due, echoDpc_);
        }
    }
    void AfterRoutine(PIRP, PIO_STACK_LOCATION) override {}

    void Tick(char what) {
        std::lock_guard lock(mutex_);
        Add(what);
        ++(what == 'T' ? ticks : echoes);
    }
    void EchoWith(PKTIMER timer, PKDPC dpc) {
        echo_ = timer;
        echoDpc_ = dpc;
    }
    std::uint64_t Digest() {
        std::lock_guard lock(mutex_);
        return digest_.Value();
    }

    ULONG inCompletions = 0;
    ULONG outCompletions = 0;
    ULONG failed = 0;
    ULONG ticks = 0;
    ULONG echoes = 0;

private:
    void Add(char what) {
        digest_.Add(std::uint64_t(what));
        digest_.Add(std::uint64_t(scheduler_.Now()));
    }

    platform::sched::Scheduler& scheduler_;
    PKTIMER echo_ = nullptr;
    PKDPC echoDpc_ = nullptr;
    std::mutex mutex_;
    Fnv digest_;
};

VOID TickDpc(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<CompletionLog*>(context)->Tick('T');
}
VOID EchoDpc(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<CompletionLog*>(context)->Tick('E');
}

struct OrderCase {
    const char* name;
    ULONG rate;
    ULONG ports;
    ULONG packetsPerTransfer;
    std::uint64_t digest;
};
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class CompletionOrderPin : public StreamMachineTest, public testing::WithParamInterface<OrderCase> {
protected:
    void TearDown() override {
        platform::kernel::SetCompletionProbe(nullptr);
        if (timerSet_) {
            KeCancelTimer(&timer_);
            KeCancelTimer(&echo_);
            KeFlushQueuedDpcs();
        }
        StreamMachineTest::TearDown();
    }

    KTIMER timer_{};
    KDPC dpc_{};
    KTIMER echo_{};
    KDPC echoDpc_{};
    bool timerSet_ = false;
};

TEST_P(CompletionOrderPin, TheMomentsAndOrderOfTheCompletionsAreAsPinned) {
    const OrderCase& c = GetParam();
    Plug({.rate = c.rate,
          .i2sIn = c.ports,
          .i2sOut = c.ports,
          .packetsPerTransfer = c.packetsPerTransfer});
    CompletionLog log(K().Sched());
    platform::kernel::SetCompletionProbe(&log);
    // Due at every frame boundary from the next one on, as the host's timer is while it streams.
    KeInitializeTimer(&timer_);
    KeInitializeDpc(&dpc_, TickDpc, &log);
    LARGE_INTEGER due;
    due.QuadPart = K().Sched().SystemTimeEpoch() +
                   (K().Sched().Now() / platform::sched::kTicksPerMillisecond + 1) *
                       platform::sched::kTicksPerMillisecond;
    KeSetTimerEx(&timer_, due, 1, &dpc_);
    KeInitializeTimer(&echo_);
    KeInitializeDpc(&echoDpc_, EchoDpc, &log);
    log.EchoWith(&echo_, &echoDpc_);
    timerSet_ = true;

    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunFor(150);
    // A stretch of failing IN packets: failed transfers, then a start frame taken anew.
    tap_->inErrors = int(3 * c.packetsPerTransfer);
    RunFor(150);
    StopStreams();
    platform::kernel::SetCompletionProbe(nullptr);
    KeCancelTimer(&timer_);
    KeCancelTimer(&echo_);
    KeFlushQueuedDpcs();
    timerSet_ = false;

    EXPECT_GT(log.inCompletions, 280u / (c.packetsPerTransfer / 8));
    EXPECT_GT(log.outCompletions, 200u / (c.packetsPerTransfer / 8));
    EXPECT_GT(log.failed, 0u);
    EXPECT_GT(log.ticks, 300u);
    EXPECT_GT(log.echoes, 200u / (c.packetsPerTransfer / 8));
    EXPECT_EQ(log.Digest(), c.digest) << std::hex << "0x" << log.Digest();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompletionOrderPin,
    testing::Values(OrderCase{"Rate48k1msTransfers", 48000, 2, 8, 0x8906170631e6c9bcull},
                    OrderCase{"Rate48k16msTransfers", 48000, 2, 128, 0x40826c2e48fa1957ull},
                    OrderCase{"Rate384k4msTransfers", 384000, 2, 32, 0x6b1cf19adcac08c3ull}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace stream_test
