// The stage history: what an append takes and where the kernel's window lies, for appends
// within the room, at its end, and beyond it (cut to the room, and said so).
#include "driver/dsp/stage_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using History = StageHistoryOf<64>;

// Frame f of a stream: (f, -f) (0 for the silence before frame 0).
std::vector<LONG> Frames(LONG from, ULONG count) {
    std::vector<LONG> v;
    for (ULONG i = 0; i < count; ++i) {
        v.push_back(from + LONG(i));
        v.push_back(-(from + LONG(i)));
    }
    return v;
}

// Appends of a stream, each case's counts one after another: every append takes
// min(count, room) frames, and the window holds the h frames before them and then them.
TEST(StageHistoryTest, AnAppendTakesAtMostTheRoomAndSaysHowMany) {
    constexpr ULONG kHistory = 10;
    struct Case {
        const char* what;
        std::vector<ULONG> counts;
    } cases[] = {
        {"within the room", {5, 20, 1}},
        {"the whole room, twice", {54, 54}},
        {"filling past the end moves the history", {40, 30, 50}},
        {"more than the room", {54 + 1, 200, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool offset : {false, true}) {
            SCOPED_TRACE(offset ? "AppendOffset" : "Append");
            const ULONG add = offset ? 0x40000000u : 0;
            History h;
            h.Init(kHistory, add);
            ASSERT_EQ(h.Room(), 54u);
            LONG next = 1; // the stream's next frame
            for (const ULONG count : c.counts) {
                const std::vector<LONG> in = Frames(next, count);
                const HistoryWindow w =
                    offset ? h.AppendOffset(in.data(), count, add) : h.Append(in.data(), count);
                const ULONG taken = count < h.Room() ? count : h.Room();
                ASSERT_EQ(w.frames, taken) << "count " << count;
                for (LONG f = -LONG(kHistory); f < LONG(w.frames); ++f) {
                    const LONG frame = next + f > 0 ? next + f : 0;
                    ASSERT_EQ(w.first[2 * f], LONG(ULONG(frame) + add)) << f;
                    ASSERT_EQ(w.first[2 * f + 1], LONG(ULONG(-frame) + add)) << f;
                }
                next += LONG(w.frames); // what was not taken is not in the history
            }
        }
    }
}

} // namespace
