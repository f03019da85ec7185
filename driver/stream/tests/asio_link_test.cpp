// A half's ASIO link writes and reads every ring at the ring's own position, whatever comes
// and goes around it: rings linked and unlinked between runs (the first one too, whose place
// the link keeps itself), single samples and runs, rings of odd sizes that wrap inside a run.
// Checked against a plain model of rings and positions.
#include <gtest/gtest.h>

#include <vector>

#include "driver/dsp/saturating_sum.h"
#include "driver/stream/asio_link.h"

namespace {

// The rings as plain vectors with a position each, and which of them are linked, in order.
struct Model {
    std::vector<std::vector<LONG>> rings;
    std::vector<size_t> positions;
    std::vector<size_t> linked;

    void Link(size_t r) {
        linked.push_back(r);
        positions[r] = 0;
    }
    void Unlink(size_t r) { std::erase(linked, r); }
    void Write(LONG sample) {
        for (size_t r : linked) {
            rings[r][positions[r]] = sample;
            positions[r] = (positions[r] + 1) % rings[r].size();
        }
    }
    LONG ReadSum() {
        LONG sum = 0;
        for (size_t i = 0; i < linked.size(); ++i) {
            const size_t r = linked[i];
            const LONG s = rings[r][positions[r]];
            positions[r] = (positions[r] + 1) % rings[r].size();
            sum = i == 0 ? s : SaturatingSum24(sum, s);
        }
        return sum;
    }
};

TEST(AsioLinkTest, EachRingKeepsItsPlaceAsOthersComeAndGo) {
    const size_t sizes[] = {5, 3, 4, 7};
    Model model;
    std::vector<std::vector<LONG>> memory;
    std::vector<AsioBinding> bindings(std::size(sizes));
    for (size_t r = 0; r < std::size(sizes); ++r) {
        model.rings.emplace_back(sizes[r], 0);
        model.positions.push_back(0);
        memory.emplace_back(sizes[r], 0);
    }
    for (size_t r = 0; r < std::size(sizes); ++r) {
        bindings[r].start = memory[r].data();
        bindings[r].end = memory[r].data() + sizes[r];
    }
    AsioLink link;
    LONG next = 0x100;
    auto sample = [&] {
        next += 0x3F100;
        return next;
    };
    auto write = [&](ULONG count) {
        std::vector<LONG> run(count);
        for (LONG& s : run) {
            s = sample();
            model.Write(s);
        }
        if (count == 1)
            link.Write(run[0]);
        else
            link.WriteRun(run.data(), count);
    };
    auto read = [&](ULONG count) {
        std::vector<LONG> expected(count);
        for (LONG& s : expected)
            s = model.ReadSum();
        std::vector<LONG> got(count);
        if (count == 1)
            got[0] = link.ReadSum();
        else
            link.ReadSumRun(got.data(), count);
        EXPECT_EQ(got, expected);
    };
    auto linkRing = [&](size_t r) {
        EXPECT_TRUE(link.Link(&bindings[r]));
        model.Link(r);
    };
    auto unlinkRing = [&](size_t r) {
        link.Unlink(&bindings[r]);
        model.Unlink(r);
    };

    linkRing(0);
    write(7);
    linkRing(1);
    write(4);
    unlinkRing(0); // the first goes: ring 1 leads on from its own place
    write(2);
    read(1);
    linkRing(2);
    linkRing(0); // back, from its start
    write(1);
    read(5);
    unlinkRing(2); // one in the middle
    write(9);
    unlinkRing(1);
    read(3);
    linkRing(3);
    linkRing(1);
    write(11);
    unlinkRing(3); // the last
    read(13);
    for (size_t r = 0; r < std::size(sizes); ++r)
        EXPECT_EQ(memory[r], model.rings[r]) << "ring " << r;
    link.Clear();
    EXPECT_EQ(link.Count(), 0u);
}

} // namespace
