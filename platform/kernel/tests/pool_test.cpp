// Pool accounting, fill pattern, failure injection and the leak report.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

using platform::kernel::FaultSite;
using platform::kernel::kPoolFillPattern;
using platform::kernel::ScopedFault;

// Puts the first character in the lowest byte: "KnKn" becomes 0x6E4B6E4B. The array of five
// accepts only four characters and their terminator, and the casts to UCHAR keep a negative char
// from spreading into the higher bytes.
constexpr ULONG Tag(const char (&name)[5]) {
    return ULONG(UCHAR(name[0])) | ULONG(UCHAR(name[1])) << 8 | ULONG(UCHAR(name[2])) << 16 |
           ULONG(UCHAR(name[3])) << 24;
}

// Accounting goes by tag and not by pool type: one nonpaged and one paged block share a tag here
// and are counted together.
TEST_F(KernelTest, BlocksAreFilledWithANonZeroPatternAndAccountedByTag) {
    auto* a = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, 40, Tag("KnKn")));
    auto* b = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, 24, Tag("KnKn")));
    auto* c = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 7, Tag("UMSG")));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(a) % 16, 0u);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(a[i], kPoolFillPattern);
    // Were the pattern zero, code that forgot to initialise a block would look right by chance.
    ASSERT_NE(kPoolFillPattern, 0);
    auto usage = K().Pool().UsageOf(Tag("KnKn"));
    EXPECT_EQ(usage.tag, "KnKn");
    // 40 + 24 bytes as requested, without any rounding or header.
    EXPECT_EQ(usage.bytes, 64u);
    EXPECT_EQ(usage.blocks, 2u);
    ExFreePoolWithTag(a, Tag("KnKn"));
    ExFreePool(b);
    // Bytes and blocks describe what is live now and fall back to 0. Allocations and frees are
    // running totals and stay at 2.
    usage = K().Pool().UsageOf(Tag("KnKn"));
    EXPECT_EQ(usage.bytes, 0u);
    EXPECT_EQ(usage.blocks, 0u);
    EXPECT_EQ(usage.allocations, 2u);
    EXPECT_EQ(usage.frees, 2u);
    EXPECT_EQ(K().Pool().UsageOf(Tag("UMSG")).blocks, 1u);
    ExFreePoolWithTag(c, Tag("UMSG"));
}

TEST_F(KernelTest, LeakReportNamesTheTagsStillAllocatedSinceAMark) {
    void* before = ExAllocatePoolWithTag(NonPagedPool, 8, Tag("Old "));
    // Taken after the "Old " block, so a report since this mark must leave that block out.
    const ULONGLONG mark = K().Pool().Mark();
    void* kept[3];
    for (void*& p : kept)
        p = ExAllocatePoolWithTag(NonPagedPool, 100, Tag("KnKn"));
    void* freed = ExAllocatePoolWithTag(NonPagedPool, 5, Tag("KnSB"));
    ExFreePool(freed);
    // Exact text: 3 blocks of 100 bytes. Neither the older block nor the freed "KnSB" block may
    // appear.
    EXPECT_EQ(K().Pool().LeakReport(mark), "tag 'KnKn': 3 block(s), 300 bytes\n");
    // Without a mark the report reaches back to the older block. It lists the kept blocks as well,
    // hence the search instead of a comparison.
    EXPECT_NE(K().Pool().LeakReport().find("tag 'Old ': 1 block(s), 8 bytes"), std::string::npos);
    for (void* p : kept)
        ExFreePool(p);
    ExFreePool(before);
    EXPECT_EQ(K().Pool().LeakReport(), "");
    K().Pool().CheckNoLeaks("test end");
}

// Describes one injected failure and which of the six allocations it has to hit.
struct FaultCase {
    const char* name;
    const char* key;
    // How many matching allocations succeed before the failure. Those with another tag do not use
    // it up.
    unsigned skip;
    // Which of six allocations (tags alternating "Tst1", "Tst2") fail.
    bool fails[6];
};

// Test names show the case by its name.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class PoolFault : public KernelTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(PoolFault, MakesTheChosenAllocationFail) {
    const FaultCase& c = GetParam();
    // The final 1 limits the fault to one failure. For "Tst1" with skip 2 the matching allocations
    // are 0, 2 and 4; the first two pass and number 4 fails. For "Tst2" with skip 0 the first
    // match, number 1, fails at once.
    ScopedFault fault({FaultSite::PoolAllocation, c.key, c.skip, 1});
    for (int i = 0; i < 6; ++i) {
        const ULONG tag = i % 2 == 0 ? Tag("Tst1") : Tag("Tst2");
        void* p = ExAllocatePoolWithTag(NonPagedPool, 16, tag);
        EXPECT_EQ(p == nullptr, c.fails[i]) << "allocation " << i;
        if (p != nullptr)
            ExFreePoolWithTag(p, tag);
    }
    // The fault took effect exactly once, so the loop went on normally after the failure.
    EXPECT_EQ(fault.Produced(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolFault,
    testing::Values(FaultCase{"ThirdOfTag", "Tst1", 2, {false, false, false, false, true, false}},
                    FaultCase{"FirstOfTag", "Tst2", 0, {false, true, false, false, false, false}},
                    FaultCase{"FourthOfAny", "", 3, {false, false, false, true, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Paged blocks are found wherever they appear: after this thread has looked at addresses
// around the one paged block, a block allocated after those lookups is found, and a freed one
// is no longer.
TEST_F(KernelTest, PagedLookupsSeeBlocksAllocatedAfterThem) {
    auto& pool = K().Pool();
    platform::kernel::PoolTracker::PagedHit hit{};
    auto* first = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, 64, Tag("PgA ")));
    ASSERT_NE(first, nullptr);
    const auto* low = reinterpret_cast<const void*>(std::uintptr_t(0x1000));
    EXPECT_FALSE(pool.FindPaged(low, 16, &hit));
    // The end is exclusive: a 64-byte block covers offsets 0 to 63. Offset 64 misses it, and
    // offset 63 below hits it.
    EXPECT_FALSE(pool.FindPaged(first + 64, 16, &hit)) << "the byte past the block";
    EXPECT_FALSE(pool.FindPaged(first - 16, 16, &hit)) << "the bytes before it";
    ASSERT_TRUE(pool.FindPaged(first + 63, 1, &hit));
    EXPECT_EQ(hit.start, first);

    auto* second = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, 32, Tag("PgB ")));
    ASSERT_NE(second, nullptr);
    // The lookups above have already searched this tracker, so an answer remembered from them must
    // not hide the new block.
    ASSERT_TRUE(pool.FindPaged(second + 8, 4, &hit)) << "allocated after the lookups";
    EXPECT_EQ(hit.start, second);
    EXPECT_EQ(hit.size, 32u);
    EXPECT_EQ(hit.tag, Tag("PgB "));
    ExFreePool(second);
    // The pointer serves only as an address here; the freed memory is not read.
    EXPECT_FALSE(pool.FindPaged(second + 8, 4, &hit));
    ASSERT_TRUE(pool.FindPaged(first, 64, &hit));
    EXPECT_EQ(hit.tag, Tag("PgA "));
    ExFreePool(first);
    EXPECT_FALSE(pool.FindPaged(first, 64, &hit));
}

// Frees in two steps: Take looks up the block and its result tells Release what to give back. As
// an argument, Take has finished before Release starts.
void Free(platform::kernel::PoolTracker& pool, void* block) {
    pool.Release(block, pool.Take(block, nullptr, false, "test"));
}

// `count` blocks, two in three paged, looked up at every edge before and after half the
// paged ones are replaced by nonpaged blocks, and after more paged blocks are added.
void CheckPagedLookups(int count) {
    platform::kernel::PoolTracker pool; // holds only these blocks
    struct Live {
        UCHAR* start;
        SIZE_T size;
        bool paged;
    };
    std::vector<Live> blocks;
    for (int i = 0; i < count; ++i) {
        // Indexes 0 and 1 of each three are paged, 2 is not. Sizes run through 16, 24, 32, 40 and
        // 48, so neighbours differ in both kind and size.
        const bool paged = i % 3 != 2;
        const SIZE_T size = 16 + 8 * SIZE_T(i % 5);
        void* p = pool.Allocate(size, Tag("PgM "), paged, false);
        ASSERT_NE(p, nullptr);
        blocks.push_back({static_cast<UCHAR*>(p), size, paged});
    }
    // Captures `blocks` by reference and so sees the replacements and additions made between the
    // calls. A failed ASSERT leaves only this lambda, not the function around it.
    const auto check = [&](const char* when) {
        for (const Live& probe : blocks) {
            // The byte before the block, its first and last byte, the byte after it, the block
            // with one byte on either side, and a long range that can reach into later blocks.
            const std::pair<const UCHAR*, SIZE_T> ranges[] = {{probe.start - 1, 1},
                                                              {probe.start, 1},
                                                              {probe.start + probe.size - 1, 1},
                                                              {probe.start + probe.size, 1},
                                                              {probe.start - 1, probe.size + 2},
                                                              {probe.start, 4096}};
            for (const auto& [at, length] : ranges) {
                const auto first = reinterpret_cast<std::uintptr_t>(at);
                const Live* expected = nullptr;
                for (const Live& b : blocks) {
                    const auto low = reinterpret_cast<std::uintptr_t>(b.start);
                    // Both ranges exclude their end. With a 24-byte block at 100, a one-byte range
                    // at 123 overlaps since 123 < 124, while one at 124 does not. Of several
                    // matches the lowest is kept.
                    if (b.paged && low < first + length && first < low + b.size &&
                        (expected == nullptr || b.start < expected->start))
                        expected = &b;
                }
                platform::kernel::PoolTracker::PagedHit hit{};
                const bool found = pool.FindPaged(at, length, &hit);
                ASSERT_EQ(found, expected != nullptr)
                    << when << ": " << static_cast<const void*>(at) << " + " << length;
                // One byte can lie in only one live block, so the hit must be that block. A longer
                // range may touch several, and which of them is reported is left open.
                if (found && length == 1) {
                    EXPECT_EQ(hit.start, expected->start) << when;
                }
            }
        }
    };
    check("all allocated");
    // Of 12 blocks 8 are paged, and the even paged indexes 0, 4, 6 and 10 are replaced, which is
    // half of them.
    for (std::size_t i = 0; i < blocks.size(); i += 2)
        if (blocks[i].paged) {
            Free(pool, blocks[i].start);
            blocks[i].paged = false; // its bytes may come back as any pool type
            blocks[i].start =
                static_cast<UCHAR*>(pool.Allocate(blocks[i].size, Tag("PgN "), false, false));
            ASSERT_NE(blocks[i].start, nullptr);
        }
    check("half replaced by nonpaged blocks");
    // New paged blocks after the lookups (freed bytes come back as them).
    for (int i = 0; i < count / 3 + 1; ++i) {
        // Adds count / 3 + 1 paged blocks: 5 for 12, and 51 for 150. That leaves more paged blocks
        // than there were at the start.
        const SIZE_T size = 16 + 8 * SIZE_T(i % 5);
        void* p = pool.Allocate(size, Tag("PgL "), true, false);
        ASSERT_NE(p, nullptr);
        blocks.push_back({static_cast<UCHAR*>(p), size, true});
    }
    check("paged blocks added after the lookups");
    for (const Live& b : blocks)
        Free(pool, b.start);
}

// Every lookup agrees with a plain search of the live paged blocks: edges of every block,
// ranges that span several blocks, with blocks freed and allocated between the lookups; with
// a few paged blocks and with many.
TEST_F(KernelTest, PagedLookupsAreExactAmongManyBlocks) {
    for (const int count : {12, 150}) {
        // Adds the count to each failure message, as both rounds run the same checks.
        SCOPED_TRACE(count);
        CheckPagedLookups(count);
    }
}

TEST_F(KernelTest, AllocationsAtDispatchLevelAreCounted) {
    // The counter runs on from whatever came before, so the test compares the difference.
    const ULONGLONG before = K().Pool().AllocationsAtDispatchLevel();
    void* passive = ExAllocatePoolWithTag(NonPagedPool, 8, Tag("Pass"));
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    void* dispatch = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("Disp"));
    ExFreePool(dispatch);
    KeLowerIrql(old);
    ExFreePool(passive);
    // Only the allocation made after KeRaiseIrql counts. The one at passive level does not, nor
    // does the free at dispatch level.
    EXPECT_EQ(K().Pool().AllocationsAtDispatchLevel() - before, 1u);
}

TEST_F(KernelTest, OversizedRequestsFail) {
    EXPECT_EQ(
        ExAllocatePoolWithTag(NonPagedPool, platform::kernel::kPoolLargestBlock + 1, Tag("Huge")),
        nullptr);
    // The largest possible size: anything added to it, such as a header or rounding, would wrap
    // round to a small number, so it has to be refused before such a sum.
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, ~SIZE_T(0), Tag("Huge")), nullptr);
    // Zero bytes is a valid request: it returns a real block, which must be freed like any other.
    void* empty = ExAllocatePoolWithTag(NonPagedPool, 0, Tag("Zero"));
    EXPECT_NE(empty, nullptr);
    ExFreePool(empty);
}

TEST_F(KernelTest, ProtectedPoolBitTakesNoPartInTheTagCheck) {
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, Tag("KnKn"));
    // The bit turns 0x6E4B6E4B into 0xEE4B6E4B. ASCII characters never set the top bit of a byte,
    // so masking it cannot make two such tags equal.
    ExFreePoolWithTag(p, Tag("KnKn") | 0x80000000);
    EXPECT_EQ(K().Pool().UsageOf(Tag("KnKn")).blocks, 0u);
}

} // namespace
} // namespace kernel_test
