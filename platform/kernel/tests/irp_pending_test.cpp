// The pending rule on a two-driver stack: every legitimate way of passing an IRP down and
// pending it completes without a verifier stop (the broken ways are in io_death_test.cpp).
#include <ostream>

#include "platform/kernel/tests/kernel_fixture.h"
#include "platform/kernel/tests/stack_drivers.h"

namespace kernel_test {
namespace {

// How the lower driver answers.
enum class Lower {
    // Completes inside its own dispatch routine with 3 bytes of information, so the clock still
    // reads 0 when the sender has its answer.
    CompletesAtOnce,
    PendsMarked, // marks, returns STATUS_PENDING, completes 10 ms later from another thread
};

// How the upper driver passes the request down.
enum class Upper {
    // A skipped location is shared with the lower driver, whose mark then counts for the upper one
    // too, so the lower status can go up as it is.
    SkipsAndReturnsTheLowerStatus,
    CopiesWithARoutineThatPassesTheMarkUp, // the routine marks when PendingReturned is set
    MarksSkipsAndReturnsPending,           // ignores the lower status
    MarksCopiesAndReturnsPending,          // its routine does not mark again
};

struct PendingCase {
    const char* name;
    Upper upper;
    Lower lower;
};

void PrintTo(const PendingCase& c, std::ostream* os) {
    *os << c.name;
}

// Handed from the lower dispatch to the completer thread; it stays null in the rows that complete
// at once.
PIRP gHeld = nullptr;

NTSTATUS PassMarkUp(PDEVICE_OBJECT, PIRP irp, PVOID) {
    // After a copy the lower driver marks its own location, not this one. Completion reports that
    // mark in PendingReturned, and unless it is repeated here, the STATUS_PENDING that the upper
    // dispatch returned has no mark to match it.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
}

NTSTATUS LeaveAsIs(PDEVICE_OBJECT, PIRP, PVOID) {
    // The upper dispatch marked its location before sending, so there is nothing left to pass on.
    return STATUS_CONTINUE_COMPLETION;
}

class PendingRule : public KernelTest, public testing::WithParamInterface<PendingCase> {
protected:
    void SetUp() override { gHeld = nullptr; }
    DeviceStack stack_;
};

TEST_P(PendingRule, AcceptsEveryLegitimateWayOfPending) {
    const PendingCase c = GetParam();
    DeviceStack::lowerDispatch = [&c](PDEVICE_OBJECT, PIRP irp) {
        if (c.lower == Lower::CompletesAtOnce)
            return CompleteIrp(irp, STATUS_SUCCESS, 3);
        // The mark comes before the IRP is handed over, because the IRP must not be touched once
        // another thread may have completed it.
        IoMarkIrpPending(irp);
        gHeld = irp;
        return STATUS_PENDING;
    };
    DeviceStack::upperDispatch = [this, &c](PDEVICE_OBJECT, PIRP irp) {
        switch (c.upper) {
        case Upper::SkipsAndReturnsTheLowerStatus:
            IoSkipCurrentIrpStackLocation(irp);
            return IoCallDriver(stack_.lower, irp);
        case Upper::CopiesWithARoutineThatPassesTheMarkUp:
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, PassMarkUp, nullptr, TRUE, TRUE, TRUE);
            return IoCallDriver(stack_.lower, irp);
        case Upper::MarksSkipsAndReturnsPending:
            // The mark has to precede IoCallDriver, since the IRP may be complete when that call
            // returns. Once marked, the dispatch owes STATUS_PENDING even if the lower driver
            // answered STATUS_SUCCESS at once.
            IoMarkIrpPending(irp);
            IoSkipCurrentIrpStackLocation(irp);
            IoCallDriver(stack_.lower, irp);
            return STATUS_PENDING;
        case Upper::MarksCopiesAndReturnsPending:
            // The mark stays on the upper location: the copy clears the control flags of the next
            // one, so a lower driver that pends still marks for itself.
            IoMarkIrpPending(irp);
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, LeaveAsIs, nullptr, TRUE, TRUE, TRUE);
            IoCallDriver(stack_.lower, irp);
            return STATUS_PENDING;
        }
        return STATUS_UNSUCCESSFUL;
    };
    Thread completer(S(), "completer", [&] {
        if (c.lower != Lower::PendsMarked)
            return;
        // The wait lets both dispatch routines return first, so gHeld is set by the time it is
        // read. The sender then finishes at exactly 10 ms.
        DelayMs(10);
        CompleteIrp(gHeld, STATUS_SUCCESS, 3);
    });
    ULONG_PTR information = 0;
    EXPECT_EQ(SendThreaded(stack_, nullptr, 0, nullptr, 0, &information), STATUS_SUCCESS);
    EXPECT_EQ(information, 3u);
    EXPECT_EQ(NowMs(), c.lower == Lower::PendsMarked ? 10 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PendingRule,
    testing::Values(
        PendingCase{"SkipOverACompletion", Upper::SkipsAndReturnsTheLowerStatus,
                    Lower::CompletesAtOnce},
        PendingCase{"SkipOverAPend", Upper::SkipsAndReturnsTheLowerStatus, Lower::PendsMarked},
        PendingCase{"RoutineOverACompletion", Upper::CopiesWithARoutineThatPassesTheMarkUp,
                    Lower::CompletesAtOnce},
        PendingCase{"RoutineOverAPend", Upper::CopiesWithARoutineThatPassesTheMarkUp,
                    Lower::PendsMarked},
        PendingCase{"MarkedSkipOverACompletion", Upper::MarksSkipsAndReturnsPending,
                    Lower::CompletesAtOnce},
        PendingCase{"MarkedSkipOverAPend", Upper::MarksSkipsAndReturnsPending, Lower::PendsMarked},
        PendingCase{"MarkedCopyOverACompletion", Upper::MarksCopiesAndReturnsPending,
                    Lower::CompletesAtOnce},
        PendingCase{"MarkedCopyOverAPend", Upper::MarksCopiesAndReturnsPending,
                    Lower::PendsMarked}),
    [](const testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kernel_test
