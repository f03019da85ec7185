// The ASIO side of one channel half: the positions in ASIO hosts' double buffers that the
// mono ASIO channel bound to the half reads and writes, one sample per frame. Bindings are
// linked in by their owners (an ASIO host's channel binding, while its buffer switching runs)
// and are never allocated here, so linking and unlinking can happen under the spin lock.
#pragma once

#include "driver/dsp/saturating_sum.h"
#include "platform/kernel/wdm.h"

class AsioLink;

// A ring of samples and the position in it.
struct AsioRing {
    LONG* start = nullptr;
    LONG* end = nullptr; // one past the last sample
    LONG* current = nullptr;
};

// One ring: the owner sets start and end; the link keeps the current position (the first
// ring's inside the link while it is first, see AsioLink).
struct AsioBinding : AsioRing {
    AsioBinding* next = nullptr;
    AsioLink* link = nullptr; // the link it is in, or null
};

// Whether the rings of a list of ports lie apart, as of the rings' links and unlinks counted
// in `changes` (see HwPort::AsioRingsApart).
struct AsioApartCache {
    bool known = false;
    bool apart = false;
    ULONG changes = 0;
};

class AsioLink {
public:
    // Rings the link holds itself (Bind), beside the linked ones.
    static constexpr ULONG kMaxOwnRings = 4;

    AsioLink() = default;
    ~AsioLink() { Clear(); }
    AsioLink(const AsioLink&) = delete;
    AsioLink& operator=(const AsioLink&) = delete;

    // Appends a binding with a non-empty ring, its position at the ring's start; false when
    // the ring is empty or the binding is in a link already.
    bool Link(AsioBinding* binding);
    // Takes the binding out of this link (nothing when it is not in it).
    void Unlink(AsioBinding* binding);
    // A ring of `samples` samples held by the link itself; false when the ring is empty or
    // the link holds kMaxOwnRings already.
    bool Bind(LONG* start, ULONG samples);
    // Every binding out (each linked one learns it is no longer in a link).
    void Clear();
    ULONG Count() const { return count_; }
    // Links and unlinks so far (what caches of the rings' layout compare).
    ULONG Changes() const { return changes_; }

    // Capture: the sample goes to every binding, each advancing and wrapping.
    void Write(LONG sample) {
        if (first_ == nullptr)
            return;
        *Advance(head_) = sample;
        for (AsioBinding* b = Second(); b != nullptr; b = b->next)
            *Advance(*b) = sample;
    }
    // Playback: the saturating sum of every binding's next sample (0 without bindings).
    LONG ReadSum() {
        if (first_ == nullptr)
            return 0;
        LONG sum = *Advance(head_);
        for (AsioBinding* b = Second(); b != nullptr; b = b->next)
            sum = SaturatingSum24(sum, *Advance(*b));
        return sum;
    }
    // The first binding's next sample (advancing it); false without bindings.
    bool ReadFirst(LONG* sample);
    // `count` Writes, binding by binding.
    void WriteRun(const LONG* samples, ULONG count);
    // `count` ReadSums, binding by binding (each sample still sums the bindings in order).
    void ReadSumRun(LONG* sums, ULONG count);
    // Whether no ring of either link shares a sample with another ring of either: writes to
    // them may then go binding by binding instead of sample by sample.
    static bool Disjoint(const AsioLink& a, const AsioLink& b) {
        if (a.count_ + b.count_ < 2)
            return true;
        if (a.count_ == 1 && b.count_ == 1) // one client on each half, as is usual
            return a.head_.end <= b.head_.start || b.head_.end <= a.head_.start;
        return DisjointRings(a, b);
    }

    // Whether no ring of one link shares a sample with a ring of the other.
    static bool Apart(const AsioLink& a, const AsioLink& b) {
        for (const AsioBinding* x = a.first_; x != nullptr; x = x->next)
            for (const AsioBinding* y = b.first_; y != nullptr; y = y->next)
                if (x->start < y->end && y->start < x->end)
                    return false;
        return true;
    }

private:
    static bool DisjointRings(const AsioLink& a, const AsioLink& b);
    // The samples from the binding's position up to where it wraps (1 for a position at or
    // past the end, which Advance wraps after one sample).
    static ULONG Room(const AsioRing& ring) {
        return ring.current < ring.end ? ULONG(ring.end - ring.current) : 1;
    }
    static LONG* Advance(AsioRing& ring) {
        LONG* at = ring.current;
        if (++ring.current >= ring.end)
            ring.current = ring.start;
        return at;
    }
    // Walks `count` samples of the ring from its position in runs that stop at its end:
    // run(done, at, take) for each (`done` samples before it, `take` samples at `at`), the
    // position moved past them.
    template <class Run>
    static void ForEachRun(AsioRing& ring, ULONG count, Run run) {
        for (ULONG done = 0; done < count;) {
            const ULONG room = Room(ring);
            const ULONG take = count - done < room ? count - done : room;
            run(done, ring.current, take);
            ring.current += take;
            if (ring.current >= ring.end)
                ring.current = ring.start;
            done += take;
        }
    }
    static void WriteRing(AsioRing& ring, const LONG* samples, ULONG count);
    // The bindings after the first (null when there is one or none).
    AsioBinding* Second() const { return count_ > 1 ? first_->next : nullptr; }
    // The first binding's ring is kept here while it is first (what a millisecond touches of a
    // link with one client, as is usual, lies in the link): `head_` from the binding at its
    // link or when it moves up, its position back at its unlink.
    void TakeHead() {
        if (first_ != nullptr)
            head_ = {first_->start, first_->end, first_->current};
        else
            head_ = {};
    }

    AsioRing head_;
    AsioBinding* first_ = nullptr;
    AsioBinding* last_ = nullptr;
    ULONG count_ = 0;
    ULONG changes_ = 0;
    AsioBinding own_[kMaxOwnRings] = {};
};
