#include <gtest/gtest.h>

#include <array>

#include "platform/kernel/rtl_memory.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace {

UNICODE_STRING Counted(const std::u16string& s) {
    return UNICODE_STRING{USHORT(s.size() * 2), USHORT(s.size() * 2), const_cast<PWSTR>(s.data())};
}

TEST(RtlUnicodeString, InitCountsBytesWithoutTheTerminator) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, u"Quintara");
    EXPECT_EQ(s.Length, 16);
    EXPECT_EQ(s.MaximumLength, 18);
    RtlInitUnicodeString(&s, nullptr);
    EXPECT_EQ(s.Length, 0);
    EXPECT_EQ(s.MaximumLength, 0);
    EXPECT_EQ(s.Buffer, nullptr);
    const UNICODE_STRING constant = RTL_CONSTANT_STRING(u"\\Device\\X");
    EXPECT_EQ(constant.Length, 18);
    EXPECT_EQ(constant.MaximumLength, 20);
    ANSI_STRING a;
    RtlInitAnsiString(&a, "abc");
    EXPECT_EQ(a.Length, 3);
    EXPECT_EQ(a.MaximumLength, 4);
}

TEST(RtlUnicodeString, CopyTruncatesToTheDestinationAndTerminatesWhenThereIsRoom) {
    WCHAR storage[8];
    std::fill(std::begin(storage), std::end(storage), u'#');
    UNICODE_STRING dest{0, 8, storage}; // four characters
    const std::u16string source = u"abcdef";
    UNICODE_STRING src = Counted(source);
    RtlCopyUnicodeString(&dest, &src);
    EXPECT_EQ(dest.Length, 8);
    EXPECT_EQ(std::u16string(storage, 4), u"abcd");
    EXPECT_EQ(storage[4], u'#'); // no room for a terminator: none written

    dest.MaximumLength = 16;
    const std::u16string shorter = u"xy";
    UNICODE_STRING src2 = Counted(shorter);
    RtlCopyUnicodeString(&dest, &src2);
    EXPECT_EQ(dest.Length, 4);
    EXPECT_EQ(std::u16string(storage, 3), std::u16string(u"xy\0", 3));
    RtlCopyUnicodeString(&dest, nullptr);
    EXPECT_EQ(dest.Length, 0);
}

TEST(RtlUnicodeString, AppendRefusesWhatDoesNotFitAndChangesNothing) {
    WCHAR storage[6] = {u'a', u'b'};
    UNICODE_STRING dest{4, 12, storage};
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"cde"), STATUS_SUCCESS);
    EXPECT_EQ(dest.Length, 10);
    EXPECT_EQ(storage[5], 0);
    const std::u16string more = u"f";
    UNICODE_STRING m = Counted(more);
    EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &m), STATUS_SUCCESS); // exactly full
    EXPECT_EQ(dest.Length, 12);
    EXPECT_EQ(std::u16string(storage, 6), u"abcdef");
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"g"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(dest.Length, 12);
}

struct CompareCase {
    std::u16string a, b;
    bool insensitive;
    int sign;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << (c.insensitive ? "insensitive " : "sensitive ") << c.a.size() << "/" << c.b.size();
}

class RtlCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(RtlCompare, OrdersAndEquates) {
    const auto& c = GetParam();
    UNICODE_STRING a = Counted(c.a), b = Counted(c.b);
    const LONG r = RtlCompareUnicodeString(&a, &b, c.insensitive);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.insensitive), c.sign == 0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, RtlCompare,
                         ::testing::Values(CompareCase{u"Quintara", u"QUINTARA", true, 0},
                                           CompareCase{u"Quintara", u"QUINTARA", false, 1},
                                           CompareCase{u"abc", u"abd", true, -1},
                                           CompareCase{u"abc", u"ab", false, 1},
                                           CompareCase{u"", u"", false, 0},
                                           CompareCase{u"\u00e9", u"\u00c9", true, 0}));

class RtlGuid : public kernel_test::KernelTest {
protected:
    static constexpr ULONG kTag = 'U' | ('S' << 8) | ('T' << 16) | (ULONG('R') << 24);
};

TEST_F(RtlGuid, StringFormComesFromPoolAndParsesBack) {
    const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    UNICODE_STRING s;
    ASSERT_EQ(RtlStringFromGUID(guid, &s), STATUS_SUCCESS);
    EXPECT_EQ(s.Length, 76);
    EXPECT_EQ(s.MaximumLength, 78);
    EXPECT_EQ(std::u16string(s.Buffer, 38), u"{12345678-9ABC-DEF0-0102-030405060708}");
    EXPECT_EQ(s.Buffer[38], 0);
    EXPECT_EQ(K().Pool().UsageOf(kTag).blocks, 1u);
    GUID parsed{};
    ASSERT_EQ(RtlGUIDFromString(&s, &parsed), STATUS_SUCCESS);
    EXPECT_EQ(parsed, guid);
    RtlFreeUnicodeString(&s);
    EXPECT_EQ(s.Buffer, nullptr);
    EXPECT_EQ(s.Length, 0);
    EXPECT_EQ(K().Pool().UsageOf(kTag).blocks, 0u);

    // Counted strings need no terminator; the braces are required.
    const std::u16string text = u"{12345678-9abc-def0-0102-030405060708}tail";
    UNICODE_STRING counted{76, 84, const_cast<PWSTR>(text.data())};
    ASSERT_EQ(RtlGUIDFromString(&counted, &parsed), STATUS_SUCCESS);
    EXPECT_EQ(parsed, guid);
    const std::u16string bare = u"12345678-9abc-def0-0102-030405060708";
    UNICODE_STRING b = Counted(bare);
    EXPECT_EQ(RtlGUIDFromString(&b, &parsed), STATUS_INVALID_PARAMETER);
}

TEST_F(RtlGuid, AllocationFailureIsNoMemory) {
    platform::kernel::ScopedFault fault({platform::kernel::FaultSite::PoolAllocation, "USTR"});
    UNICODE_STRING s{0, 0, nullptr};
    EXPECT_EQ(RtlStringFromGUID(GUID{}, &s), STATUS_NO_MEMORY);
    EXPECT_EQ(s.Buffer, nullptr);
}

using RtlGuidDeathTest = RtlGuid;

TEST_F(RtlGuidDeathTest, FreeingABufferNoRtlRoutineAllocatedStops) {
    WCHAR mine[4] = {};
    UNICODE_STRING s{0, 8, mine};
    EXPECT_DEATH(RtlFreeUnicodeString(&s), "VERIFIER STOP: POOL_BAD_POINTER");
}

TEST(RtlMemory, CompareCountsTheEqualPrefix) {
    const BYTE a[] = {1, 2, 3, 4};
    const BYTE b[] = {1, 2, 9, 4};
    EXPECT_EQ(RtlCompareMemory(a, b, 4), 2u);
    EXPECT_EQ(RtlCompareMemory(a, a, 4), 4u);
    EXPECT_FALSE(RtlEqualMemory(a, b, 4));
    EXPECT_TRUE(RtlEqualMemory(a, b, 2));
    BYTE c[6] = {1, 2, 3, 4, 5, 6};
    RtlMoveMemory(c + 1, c, 4); // overlapping
    EXPECT_EQ(RtlCompareMemory(c, std::array<BYTE, 6>{1, 1, 2, 3, 4, 6}.data(), 6), 6u);
    RtlFillMemory(c, 3, 0xAB);
    RtlZeroMemory(c + 3, 3);
    EXPECT_EQ(RtlCompareMemory(c, std::array<BYTE, 6>{0xAB, 0xAB, 0xAB, 0, 0, 0}.data(), 6), 6u);
}

} // namespace
