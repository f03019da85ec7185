// Extended processor state: the save really keeps the caller's AVX registers across AVX2 work,
// saves nest, the processor knobs answer as a processor without AVX2 would, failures are
// counted out exactly, and every misuse stops the machine.
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

using platform::kernel::ExtendedStateSavesOutstanding;
using platform::kernel::FailExtendedStateSaves;
using platform::kernel::SetAvx2Offered;

// The upper registers the tests give the interrupted code: nothing the compiler emits
// between the calls below uses them. The helpers are plain assembly in functions compiled
// for the baseline, so the compiler adds no vzeroupper of its own after them.
struct Ymm {
    std::array<std::uint32_t, 8> lanes;
    bool operator==(const Ymm&) const = default;
};
using YmmSet = std::array<Ymm, 2>; // ymm14, ymm15

YmmSet Pattern(std::uint32_t seed) {
    YmmSet set{};
    for (std::size_t r = 0; r < set.size(); ++r)
        for (std::size_t i = 0; i < 8; ++i)
            set[r].lanes[i] =
                seed * 0x9E3779B1u + static_cast<std::uint32_t>(r * 8 + i) * 0x85EBCA6Bu;
    return set;
}

__attribute__((noinline)) void LoadUpper(const YmmSet& set) {
    asm volatile("vmovdqu %0, %%ymm14\n\tvmovdqu %1, %%ymm15"
                 :
                 : "m"(set[0]), "m"(set[1])
                 : "xmm14", "xmm15");
}

__attribute__((noinline)) YmmSet ReadUpper() {
    YmmSet set;
    asm volatile("vmovdqu %%ymm14, %0\n\tvmovdqu %%ymm15, %1" : "=m"(set[0]), "=m"(set[1]));
    return set;
}

// AVX2 integer work over the same registers, as a kernel of the audio path would do.
__attribute__((noinline)) void Avx2Work(const YmmSet& seed) {
    asm volatile("vmovdqu %0, %%ymm14\n\t"
                 "vmovdqu %1, %%ymm15\n\t"
                 "vpaddd %%ymm14, %%ymm15, %%ymm15\n\t"
                 "vpmulld %%ymm15, %%ymm14, %%ymm14"
                 :
                 : "m"(seed[0]), "m"(seed[1])
                 : "xmm14", "xmm15");
}

class ExtendedStateTest : public testing::Test {
protected:
    void SetUp() override {
        if (!ExIsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE))
            GTEST_SKIP() << "the host processor has no AVX2";
    }
    void TearDown() override { platform::kernel::DisarmAllFaults(); }
};

// The upper halves of the registers: the AVX component of the state (the lower halves are
// the SSE component).
YmmSet UpperHalves(YmmSet set) {
    for (Ymm& r : set)
        for (std::size_t i = 0; i < 4; ++i)
            r.lanes[i] = 0;
    return set;
}

struct AroundCase {
    const char* name;
    ULONG64 mask;
    bool wholeRegisters; // the SSE component too
};

class SaveAroundAvx2WorkTest : public ExtendedStateTest,
                               public testing::WithParamInterface<AroundCase> {};

TEST_P(SaveAroundAvx2WorkTest, KeepsTheCallersRegisters) {
    const YmmSet caller = Pattern(1), work = Pattern(2);
    XSTATE_SAVE save;
    LoadUpper(caller);
    const NTSTATUS status = KeSaveExtendedProcessorState(GetParam().mask, &save);
    Avx2Work(work);
    const YmmSet during = ReadUpper();
    KeRestoreExtendedProcessorState(&save);
    const YmmSet after = ReadUpper();

    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_NE(UpperHalves(during), UpperHalves(caller)) << "the work must change the registers";
    if (GetParam().wholeRegisters)
        EXPECT_EQ(after, caller);
    else
        EXPECT_EQ(UpperHalves(after), UpperHalves(caller));
    EXPECT_EQ(ExtendedStateSavesOutstanding(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, SaveAroundAvx2WorkTest,
    testing::Values(AroundCase{"Avx", XSTATE_MASK_AVX, false},
                    AroundCase{"SseAndAvx", XSTATE_MASK_LEGACY_SSE | XSTATE_MASK_AVX, true},
                    AroundCase{"Everything", XSTATE_MASK_LEGACY | XSTATE_MASK_AVX, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtendedStateTest, NestedPairsRestoreEachLevel) {
    const YmmSet outer = Pattern(10), inner = Pattern(11), deepest = Pattern(12);
    XSTATE_SAVE first, second;
    KIRQL old;
    LoadUpper(outer);
    const NTSTATUS firstStatus =
        KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY_SSE | XSTATE_MASK_AVX, &first);
    LoadUpper(inner);
    KeRaiseIrql(DISPATCH_LEVEL, &old); // a nested save may run higher
    const NTSTATUS secondStatus =
        KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY | XSTATE_MASK_AVX, &second);
    const ULONG outstanding = ExtendedStateSavesOutstanding();
    LoadUpper(deepest);
    Avx2Work(deepest);
    KeRestoreExtendedProcessorState(&second);
    const YmmSet afterSecond = ReadUpper();
    KeLowerIrql(old);
    Avx2Work(deepest);
    KeRestoreExtendedProcessorState(&first);
    const YmmSet afterFirst = ReadUpper();

    ASSERT_EQ(firstStatus, STATUS_SUCCESS);
    ASSERT_EQ(secondStatus, STATUS_SUCCESS);
    EXPECT_EQ(outstanding, 2u);
    EXPECT_EQ(afterSecond, inner);
    EXPECT_EQ(afterFirst, outer);
    EXPECT_EQ(ExtendedStateSavesOutstanding(), 0u);
}

TEST_F(ExtendedStateTest, AProcessorWithoutAvx2OffersOnlyTheLegacyState) {
    EXPECT_TRUE(ExIsProcessorFeaturePresent(PF_AVX_INSTRUCTIONS_AVAILABLE));
    EXPECT_EQ(RtlGetEnabledExtendedFeatures(~0ULL), XSTATE_MASK_LEGACY | XSTATE_MASK_AVX);
    EXPECT_EQ(RtlGetEnabledExtendedFeatures(XSTATE_MASK_AVX), XSTATE_MASK_AVX);

    SetAvx2Offered(false);
    EXPECT_FALSE(ExIsProcessorFeaturePresent(PF_AVX_INSTRUCTIONS_AVAILABLE));
    EXPECT_FALSE(ExIsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE));
    EXPECT_EQ(RtlGetEnabledExtendedFeatures(XSTATE_MASK_AVX), 0u);
    EXPECT_EQ(RtlGetEnabledExtendedFeatures(~0ULL), XSTATE_MASK_LEGACY);
    XSTATE_SAVE save; // the legacy state still saves
    ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY, &save), STATUS_SUCCESS);
    KeRestoreExtendedProcessorState(&save);

    platform::kernel::DisarmAllFaults(); // back to the host's processor
    EXPECT_TRUE(ExIsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE));
    EXPECT_EQ(RtlGetEnabledExtendedFeatures(XSTATE_MASK_AVX), XSTATE_MASK_AVX);
}

TEST_F(ExtendedStateTest, UnmodelledFeaturesAreAbsent) {
    for (ULONG feature : {0u, 10u, 17u, 38u, 41u, 1000u})
        EXPECT_FALSE(ExIsProcessorFeaturePresent(feature)) << feature;
}

TEST_F(ExtendedStateTest, FailedSavesAreCountedOutExactly) {
    FailExtendedStateSaves(2);
    XSTATE_SAVE save;
    std::array<NTSTATUS, 4> results{};
    for (NTSTATUS& result : results) {
        result = KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save);
        if (result == STATUS_SUCCESS)
            KeRestoreExtendedProcessorState(&save);
        else
            EXPECT_EQ(ExtendedStateSavesOutstanding(), 0u) << "a failed save saves nothing";
    }
    EXPECT_EQ(results,
              (std::array<NTSTATUS, 4>{STATUS_INSUFFICIENT_RESOURCES, STATUS_INSUFFICIENT_RESOURCES,
                                       STATUS_SUCCESS, STATUS_SUCCESS}));

    FailExtendedStateSaves(1);
    platform::kernel::DisarmAllFaults(); // ends a count still running
    ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save), STATUS_SUCCESS);
    KeRestoreExtendedProcessorState(&save);
}

// Misuse, each on a deliberately broken sample.

void SaveAboveDispatchLevel() {
    XSTATE_SAVE save;
    platform::kernel::SetCurrentIrql(HIGH_LEVEL);
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save);
}

void SaveOfAWithheldFeature() {
    XSTATE_SAVE save;
    SetAvx2Offered(false);
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save);
}

void SaveOfAnUnknownFeature() {
    XSTATE_SAVE save;
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX | (1ULL << 5), &save);
}

void RestoreAtAnotherIrql() {
    XSTATE_SAVE save;
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeRestoreExtendedProcessorState(&save);
}

void RestoreOutOfOrder() {
    XSTATE_SAVE outer, inner;
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &outer);
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &inner);
    KeRestoreExtendedProcessorState(&outer);
}

void RestoreNeverMade() {
    XSTATE_SAVE save;
    std::memset(&save, 0, sizeof save);
    KeRestoreExtendedProcessorState(&save);
}

void RestoreOfAFailedSave() {
    XSTATE_SAVE save;
    std::memset(&save, 0, sizeof save);
    FailExtendedStateSaves(1);
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save);
    KeRestoreExtendedProcessorState(&save);
}

void RestoreTwice() {
    XSTATE_SAVE save;
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save);
    KeRestoreExtendedProcessorState(&save);
    KeRestoreExtendedProcessorState(&save);
}

void RestoreOfAnotherThreadsSave() {
    Machine m;
    XSTATE_SAVE save;
    Thread saver(m.scheduler, "saver",
                 [&] { KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save); });
    saver.Join();
    KeRestoreExtendedProcessorState(&save);
}

void NestedSaveAtALowerIrql() {
    XSTATE_SAVE outer, inner;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &outer);
    platform::kernel::SetCurrentIrql(APC_LEVEL);
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &inner);
}

XSTATE_SAVE gLeftSave;

VOID SaveAndReturn(PKDPC, PVOID, PVOID, PVOID) {
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &gLeftSave);
}

void DpcReturnsWithASaveOutstanding() {
    Machine m;
    KDPC dpc;
    KeInitializeDpc(&dpc, SaveAndReturn, nullptr);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeFlushQueuedDpcs();
}

VOID SaveInWorkItem(PDEVICE_OBJECT, PVOID) {
    KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &gLeftSave);
}

void WorkItemReturnsWithASaveOutstanding() {
    Machine m;
    DEVICE_OBJECT device{};
    PIO_WORKITEM item = IoAllocateWorkItem(&device);
    IoQueueWorkItem(item, SaveInWorkItem, DelayedWorkQueue, nullptr);
    m.scheduler.RunFor(10);
}

struct StopCase {
    const char* name;
    void (*sample)();
    const char* message;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtendedStateStopDeathTest : public testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        if (!ExIsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE))
            GTEST_SKIP() << "the host processor has no AVX2";
    }
};

TEST_P(ExtendedStateStopDeathTest, Fires) {
    EXPECT_DEATH(GetParam().sample(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ExtendedStateStopDeathTest,
    testing::Values(
        StopCase{"SaveAboveDispatchLevel", SaveAboveDispatchLevel,
                 "VERIFIER STOP: IRQL_NOT_LESS_OR_EQUAL.*KeSaveExtendedProcessorState at IRQL 15"},
        StopCase{"SaveOfAWithheldFeature", SaveOfAWithheldFeature,
                 "VERIFIER STOP: XSTATE_FEATURE_NOT_ENABLED.*mask 0x4: 0x4 names state.*enabled: "
                 "0x3"},
        StopCase{"SaveOfAnUnknownFeature", SaveOfAnUnknownFeature,
                 "VERIFIER STOP: XSTATE_FEATURE_NOT_ENABLED.*mask 0x24: 0x20 names state"},
        StopCase{"RestoreAtAnotherIrql", RestoreAtAnotherIrql,
                 "VERIFIER STOP: XSTATE_RESTORE_WRONG_IRQL.*at IRQL 2 of the save.*made at IRQL 0"},
        StopCase{"RestoreOutOfOrder", RestoreOutOfOrder,
                 "VERIFIER STOP: XSTATE_RESTORE_OUT_OF_ORDER.*made inside it, is still "
                 "outstanding"},
        StopCase{"RestoreNeverMade", RestoreNeverMade,
                 "VERIFIER STOP: XSTATE_RESTORE_NOT_SAVED.*which was never made"},
        StopCase{"RestoreOfAFailedSave", RestoreOfAFailedSave,
                 "VERIFIER STOP: XSTATE_RESTORE_NOT_SAVED.*which was never made \\(or its save "
                 "failed\\)"},
        StopCase{"RestoreTwice", RestoreTwice,
                 "VERIFIER STOP: XSTATE_RESTORE_NOT_SAVED.*which was already restored"},
        StopCase{"RestoreOfAnotherThreadsSave", RestoreOfAnotherThreadsSave,
                 "VERIFIER STOP: XSTATE_RESTORE_NOT_OWNED.*which another thread made"},
        StopCase{"NestedSaveAtALowerIrql", NestedSaveAtALowerIrql,
                 "VERIFIER STOP: XSTATE_SAVE_BELOW_ENCLOSING_IRQL.*at IRQL 1 inside the save.*"
                 "made at IRQL 2"},
        StopCase{"DpcReturnsWithASaveOutstanding", DpcReturnsWithASaveOutstanding,
                 "VERIFIER STOP: XSTATE_SAVE_OUTSTANDING_AT_RETURN.*DPC routine .* returned "
                 "with 1 extended processor state save\\(s\\) outstanding"},
        StopCase{"WorkItemReturnsWithASaveOutstanding", WorkItemReturnsWithASaveOutstanding,
                 "VERIFIER STOP: XSTATE_SAVE_OUTSTANDING_AT_RETURN.*a driver routine returned "
                 "with 1 extended processor state save\\(s\\) it made still outstanding"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kernel_test
