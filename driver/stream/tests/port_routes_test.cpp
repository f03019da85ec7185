// What a port may run in one go depends on its clients: a KS stream over several pairs or a
// sound device attached twice keeps the port's millisecond packet by packet, and ASIO rings
// that share samples across ports keep the frames' order. The ports and streams keep those
// answers from the control calls that change them; each such call must leave the answer a
// fresh look would give.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "driver/stream/config_objects.h"
#include "driver/stream/port_types.h"
#include "machine/machine.h"

namespace {

// Builds output ports, KS streams and sound devices on a simulated machine, then walks them
// through control calls and checks the ports' answers after each one. Both tests share one shape:
// a table of steps, each with a change and the answers expected once it is made, run in order on
// the same objects. The first test asks each port whether it gathers alone, the second whether the
// rings of three ports lie apart. No samples move, so the streams get a queue that has no buffer
// to give and the ports allocate no sample buffers.
class NoBuffers : public KsBufferQueue {
public:
    bool NextBuffer(UCHAR**, ULONG*) override { return false; }
    void BufferDone() override {}
};

class PortRoutesTest : public testing::Test {
protected:
    void SetUp() override { machine_ = machine::Machine::Create(); }
    void TearDown() override {
        // Streams and ports go while the machine still stands, as the ports were allocated with a
        // pool tag.
        links_.clear();
        ports_.clear();
        machine_->Shutdown();
    }

    HwPort* Port(ULONG index) {
        ports_.emplace_back(new (kTagObject) I2sChannel(nullptr, index, 2 * index, false));
        return ports_.back().get();
    }
    KsStreamLink* Link(ULONG channels) {
        links_.push_back(std::make_unique<KsStreamLink>());
        const ULONG map[4] = {0, 1, 2, 3};
        // The identity map has four entries, so `channels` can be at most 4. The check is an
        // EXPECT because an ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(links_.back()->Init(kKsSample32, channels, map, channels, 16, &queue_),
                  STATUS_SUCCESS);
        return links_.back().get();
    }
    // A sound device of `pairs` pairs linked to `ports`, as the channel set links it.
    std::unique_ptr<SoundDevice> Device(std::initializer_list<HwPort*> ports) {
        ZENTOR_SOUND_DEVICE_ENTRY entry{};
        entry.PairCount = ULONG(ports.size());
        std::unique_ptr<SoundDevice> device(new (kTagObject) SoundDevice(0, false, entry));
        for (HwPort* port : ports) {
            device->linked[device->linkedCount] = port;
            // The place is the pair's first channel, taken before the count rises: for {a, b}, a
            // attaches at 0 and b at 2.
            EXPECT_TRUE(port->AttachKs(&device->streams, 2 * device->linkedCount));
            ++device->linkedCount;
        }
        return device;
    }

    std::unique_ptr<machine::Machine> machine_;
    std::vector<std::unique_ptr<HwPort>> ports_;
    std::vector<std::unique_ptr<KsStreamLink>> links_;
    NoBuffers queue_;
};

TEST_F(PortRoutesTest, EveryChangeOfAPortsKsClientsRenewsWhetherItGathersAlone) {
    HwPort* a = Port(0);
    HwPort* b = Port(1);
    HwPort* c = Port(2);
    std::unique_ptr<SoundDevice> both = Device({a, b}); // a two-pair endpoint over a and b
    std::unique_ptr<SoundDevice> onlyC = Device({c});
    KsStreamLink* wide = Link(4);
    KsStreamLink* narrow = Link(2);
    KsStreamLink* narrowToo = Link(2);

    struct Step {
        const char* what;
        std::function<void()> change;
        bool a, b, c;
    };
    // The steps build on each other: each starts from the streams and attachments the earlier ones
    // left, so reordering or dropping one changes the answers expected later.
    const Step steps[] = {
        {"no streams", [] {}, true, true, true},
        {"a stream of one pair on c", [&] { EXPECT_TRUE(onlyC->AddStreamLocked(narrow)); }, true,
         true, true},
        {"a stream over a and b", [&] { EXPECT_TRUE(both->AddStreamLocked(wide)); }, false, false,
         true},
        {"it goes", [&] { both->RemoveStreamLocked(wide); }, true, true, true},
        {"c attached to its sound device twice", [&] { c->AttachKs(&onlyC->streams, 0); }, true,
         true, false},
        {"the second attachment goes",
         [&] {
             // One detach has to drop both attachments: if one stayed, attaching again would make
             // two and c would still answer false.
             c->DetachKs(&onlyC->streams);
             c->AttachKs(&onlyC->streams, 0);
         },
         true, true, true},
        {"the wide stream on a and b again, and a second narrow one on c",
         [&] {
             EXPECT_TRUE(both->AddStreamLocked(wide));
             EXPECT_TRUE(onlyC->AddStreamLocked(narrowToo));
         },
         false, false, true},
        {"a's attachments cleared", [&] { a->ClearKs(); }, true, false, true},
        {"the wide stream goes", [&] { both->RemoveStreamLocked(wide); }, true, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // All three ports are asked after every step, so a change that wrongly reaches an
        // uninvolved port shows too.
        EXPECT_EQ(a->GathersAlone(), step.a);
        EXPECT_EQ(b->GathersAlone(), step.b);
        EXPECT_EQ(c->GathersAlone(), step.c);
    }
}

TEST_F(PortRoutesTest, EveryRingLinkedOrUnlinkedRenewsWhetherThePortsRingsLieApart) {
    HwPort* ports[3] = {Port(0), Port(1), Port(2)};
    std::vector<LONG> memory(64);
    LONG* at = memory.data();
    AsioBinding host;
    // Ends are exclusive: `host` covers samples 4 to 11 and so shares 4 to 7 with port 0's first
    // ring, 0 to 7.
    host.start = at + 4;
    host.end = at + 12;
    AsioBinding later;
    later.start = at + 40;
    later.end = at + 48;
    // One cache serves all steps, so at each step it still holds what the previous one left.
    AsioApartCache cache;

    struct Step {
        const char* what;
        std::function<void()> change;
        bool apart;
    };
    const Step steps[] = {
        {"no rings", [] {}, true},
        {"a ring on each port, apart",
         [&] {
             EXPECT_TRUE(ports[0]->Half(0).asio.Bind(at, 8));
             // Samples 16 to 23, right up against port 2's ring from 24: rings that only touch
             // count as apart.
             EXPECT_TRUE(ports[1]->Half(1).asio.Bind(at + 16, 8));
             EXPECT_TRUE(ports[2]->Half(0).asio.Bind(at + 24, 8));
         },
         true},
        {"two rings of one port share samples (the port orders those itself)",
         [&] { EXPECT_TRUE(ports[1]->Half(0).asio.Bind(at + 16, 4)); }, true},
        {"a host's ring on port 2 over port 0's",
         [&] { EXPECT_TRUE(ports[2]->Half(1).asio.Link(&host)); }, false},
        {"it leaves", [&] { ports[2]->Half(1).asio.Unlink(&host); }, true},
        {"it comes back on port 0, beside the ring it overlaps",
         [&] { EXPECT_TRUE(ports[0]->Half(1).asio.Link(&host)); }, true},
        {"it moves to port 1, and another ring comes and goes at once",
         [&] {
             // The total number of rings ends as it was, and port 2 has the same rings as before,
             // so a count alone would not reveal the change.
             ports[0]->Half(1).asio.Unlink(&host);
             EXPECT_TRUE(ports[1]->Half(0).asio.Link(&host));
             EXPECT_TRUE(ports[2]->Half(1).asio.Link(&later));
             ports[2]->Half(1).asio.Unlink(&later);
         },
         false},
        {"port 1's rings cleared", [&] { ports[1]->Half(0).asio.Clear(); }, true},
        {"port 1's other half over port 2's ring",
         [&] { EXPECT_TRUE(ports[1]->Half(1).asio.Bind(at + 30, 4)); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(HwPort::AsioRingsApart(ports, 3, cache), step.apart);
        // Without the cache the answer is worked out afresh, which checks the expected value
        // itself as well as the cached one.
        EXPECT_EQ(HwPort::AsioRingsApart(ports, 3), step.apart);
    }
    // The ring memory and bindings are locals of this test, while the ports live until TearDown,
    // so the ports let go of them here.
    for (HwPort* port : ports)
        for (ULONG side = 0; side < 2; ++side)
            port->Half(side).asio.Clear();
}

} // namespace
