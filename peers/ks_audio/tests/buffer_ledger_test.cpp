// The KS stand-in's ledger: every buffer it lends comes back once, and a driver that writes a
// buffer it no longer holds is caught, whether the stand-in keeps the buffer as it came back
// or writes it anew at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peers/ks_audio/buffer_ledger.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/verifier.h"

namespace {

using peers::ks_audio::BufferLedger;

// The stand-in's rewrite of a buffer: every byte set to `value`.
auto Filler(std::uint8_t value) {
    return [value](ZENTOR_KS_BUFFER& descriptor, std::uint8_t* bytes, std::size_t size) {
        descriptor.Bytes = static_cast<ULONG>(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = value;
    };
}

void Fill(BufferLedger& ledger, ZENTOR_KS_BUFFER* buffer, std::uint8_t value) {
    ledger.Rewrite(buffer, Filler(value));
}

// How the stand-in takes a buffer back: as it came back, written anew, or cleared; the last
// two also in one step with the back (BackAndRewrite, BackAndClear).
enum class Settle { Kept, Rewritten, Cleared, RewrittenAtBack, ClearedAtBack };

struct Case {
    const char* name;
    Settle settle;
    // What the driver does to buffer 1 after it came back, before it is lent again.
    void (*breach)(BufferLedger& ledger, ZENTOR_KS_BUFFER* buffer);
    std::vector<std::string> faults;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class LedgerCase : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < 3; ++i)
            buffers_.push_back(ledger_.Add(64 + 700 * i));
    }
    void TearDown() override { platform::kernel::DisarmAllFaults(); }

    // The three buffers lent, filled and handed back; then the driver may breach the ledger
    // through buffer 1.
    void Round(int round, bool breach) {
        const Case& c = GetParam();
        for (ZENTOR_KS_BUFFER* buffer : buffers_) {
            ledger_.Lend(buffer);
            ledger_.Data(buffer)[0] =
                static_cast<std::uint8_t>(0x40 + round); // the driver fills it
        }
        for (ZENTOR_KS_BUFFER* buffer : buffers_) {
            const auto value = static_cast<std::uint8_t>(round);
            switch (c.settle) {
            case Settle::RewrittenAtBack:
                ledger_.BackAndRewrite(buffer, true, Filler(value));
                continue;
            case Settle::ClearedAtBack:
                ledger_.BackAndClear(buffer, true);
                continue;
            default:
                break;
            }
            ledger_.Back(buffer, true, c.settle != Settle::Kept);
            if (c.settle == Settle::Rewritten)
                Fill(ledger_, buffer, value);
            else if (c.settle == Settle::Cleared)
                ledger_.Clear(buffer);
        }
        if (breach && c.breach != nullptr)
            c.breach(ledger_, buffers_[1]);
        ledger_.CheckUntouched();
    }

    BufferLedger ledger_;
    std::vector<ZENTOR_KS_BUFFER*> buffers_;
};

// Two rounds; between them the driver may breach the ledger.
TEST_P(LedgerCase, CatchesWritesToBuffersTheDriverDoesNotHold) {
    Round(0, true);
    Round(1, false);
    EXPECT_EQ(ledger_.Faults(), GetParam().faults);
    EXPECT_EQ(ledger_.Lent(), 0u);
    EXPECT_EQ(ledger_.Done(), 6u);
}

// Without the verifier's audits the ledger keeps no copies and compares nothing (the
// ownership counts go on); back on, it compares each buffer once it has a reference again,
// never against one it did not keep, and catches the same breach.
TEST_P(LedgerCase, WithoutTheAuditsComparesNothingAndBackOnCatchesAgain) {
    platform::kernel::SetVerifierAudits(false);
    Round(0, true);
    Round(1, false);
    EXPECT_TRUE(ledger_.Faults().empty());
    platform::kernel::SetVerifierAudits(true);
    Round(2, true);
    Round(3, false);
    EXPECT_EQ(ledger_.Faults(), GetParam().faults);
    EXPECT_EQ(ledger_.Lent(), 0u);
    EXPECT_EQ(ledger_.Done(), 12u);
}

const std::vector<std::string> kChanged = {"buffer 1 changed after it came back",
                                           "buffer 1 changed after it came back"};

void FlipFirstByte(BufferLedger& l, ZENTOR_KS_BUFFER* b) {
    l.Data(b)[0] ^= 1;
}
void FlipLastByte(BufferLedger& l, ZENTOR_KS_BUFFER* b) {
    l.Data(b)[l.Capacity(b) - 1] ^= 0x80;
}
// A byte inside the sixth eight-byte word of the second 256-byte block.
void FlipInnerByte(BufferLedger& l, ZENTOR_KS_BUFFER* b) {
    l.Data(b)[299] ^= 0x10;
}
// A byte of the whole words after the last full 256-byte block (764 bytes: 512 + 31 words + 4).
void FlipTailWordByte(BufferLedger& l, ZENTOR_KS_BUFFER* b) {
    l.Data(b)[l.Capacity(b) - 13] ^= 0x04;
}
void ShortenCount(BufferLedger&, ZENTOR_KS_BUFFER* b) {
    b->Bytes = 1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerCase,
    testing::Values(
        Case{"KeptAsItCameBack", Settle::Kept, nullptr, {}},
        Case{"WrittenAnew", Settle::Rewritten, nullptr, {}},
        Case{"Cleared", Settle::Cleared, nullptr, {}},
        Case{"ByteWrittenAfterBack", Settle::Kept, FlipInnerByte, kChanged},
        Case{"ByteWrittenAfterRewrite", Settle::Rewritten, FlipLastByte, kChanged},
        Case{"CountChangedAfterRewrite", Settle::Rewritten, ShortenCount, kChanged},
        Case{"FirstByteWrittenAfterClear", Settle::Cleared, FlipFirstByte, kChanged},
        Case{"InnerByteWrittenAfterClear", Settle::Cleared, FlipInnerByte, kChanged},
        Case{"LastByteWrittenAfterClear", Settle::Cleared, FlipLastByte, kChanged},
        Case{"TailWordWrittenAfterClear", Settle::Cleared, FlipTailWordByte, kChanged},
        Case{"CountChangedAfterClear", Settle::Cleared, ShortenCount, kChanged},
        Case{"WrittenAnewAtBack", Settle::RewrittenAtBack, nullptr, {}},
        Case{"ClearedAtBack", Settle::ClearedAtBack, nullptr, {}},
        Case{"ByteWrittenAfterRewriteAtBack", Settle::RewrittenAtBack, FlipInnerByte, kChanged},
        Case{"CountChangedAfterRewriteAtBack", Settle::RewrittenAtBack, ShortenCount, kChanged},
        Case{"ByteWrittenAfterClearAtBack", Settle::ClearedAtBack, FlipLastByte, kChanged},
        Case{"CountChangedAfterClearAtBack", Settle::ClearedAtBack, ShortenCount, kChanged}),
    [](const auto& info) { return std::string(info.param.name); });

// Two buffers of the ledger, and a descriptor it does not have.
class LedgerTurns : public testing::Test {
protected:
    BufferLedger ledger;
    ZENTOR_KS_BUFFER* a = ledger.Add(16);
    ZENTOR_KS_BUFFER* b = ledger.Add(16);
    ZENTOR_KS_BUFFER stranger{};
};

TEST_F(LedgerTurns, RefusesBuffersLentOrHandedBackOutOfTurn) {
    ledger.Back(a, true); // never lent
    ledger.Lend(a);
    ledger.Lend(a);
    ledger.Back(&stranger, true);
    ledger.Lend(&stranger);
    ledger.Lend(b);
    ledger.Back(b, true, true); // to be written anew, but lent before that
    ledger.Lend(b);
    EXPECT_EQ(ledger.Faults(),
              (std::vector<std::string>{"buffer 0 handed back twice", "buffer 0 lent twice",
                                        "the driver handed back a buffer it was never lent",
                                        "lent a buffer the ledger does not have",
                                        "buffer 1 lent before it was written anew"}));
}

// Taken back and written anew in one step, a buffer is refused as Back refuses it (and still
// written: the stand-in lends it again as written).
TEST_F(LedgerTurns, BackInOneStepRefusesAsBackDoes) {
    ledger.BackAndClear(a, true); // never lent
    ledger.BackAndRewrite(b, false, Filler(7));
    ledger.BackAndClear(&stranger, true);
    ledger.Lend(a);
    ledger.Lend(b);
    EXPECT_EQ(ledger.Faults(),
              (std::vector<std::string>{"buffer 0 handed back twice", "buffer 1 handed back twice",
                                        "the driver handed back a buffer it was never lent"}));
    EXPECT_EQ(ledger.Data(b)[15], 7);
    EXPECT_EQ(ledger.Done() + ledger.Returned(), 0u);
}

// Buffers are found among many (the index grows as they are added), and a descriptor the
// ledger does not have is never taken for one of them.
TEST(BufferLedger, FindsEveryBufferAmongMany) {
    BufferLedger ledger;
    std::vector<ZENTOR_KS_BUFFER*> buffers;
    for (std::size_t i = 0; i < 300; ++i)
        buffers.push_back(ledger.Add(1 + i));
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        ASSERT_EQ(ledger.Capacity(buffers[i]), 1 + i);
        ledger.Lend(buffers[i]);
    }
    EXPECT_EQ(ledger.Lent(), 300u);
    std::vector<ZENTOR_KS_BUFFER> strangers(300);
    for (ZENTOR_KS_BUFFER& stranger : strangers)
        EXPECT_EQ(ledger.Capacity(&stranger), 0u);
    for (ZENTOR_KS_BUFFER* buffer : buffers)
        ledger.Back(buffer, false);
    EXPECT_EQ(ledger.Returned(), 300u);
    EXPECT_EQ(ledger.Faults(), std::vector<std::string>{});
}

// What a filled buffer holds is read up to its count, and never past its end when the driver
// hands it back with a count larger than the buffer (the ledger records that as a fault).
TEST(BufferLedger, FilledBytesStopAtTheBuffersEnd) {
    BufferLedger ledger;
    ZENTOR_KS_BUFFER* buffer = ledger.Add(32);
    ledger.Lend(buffer);
    for (std::size_t i = 0; i < 32; ++i)
        ledger.Data(buffer)[i] = static_cast<std::uint8_t>(i);
    buffer->Bytes = 12;
    EXPECT_EQ(ledger.Filled(buffer).size(), 12u);
    EXPECT_EQ(ledger.Filled(buffer)[11], 11u);
    buffer->Bytes = 4096;
    ledger.Back(buffer, true);
    EXPECT_EQ(ledger.Filled(buffer).size(), 32u);
    EXPECT_EQ(ledger.Faults(),
              std::vector<std::string>{"buffer 0 came back with more bytes than it has"});
    ZENTOR_KS_BUFFER stranger{};
    stranger.Bytes = 8;
    EXPECT_TRUE(ledger.Filled(&stranger).empty());
}

} // namespace
