/*
 * Keeps a list of sample rings and moves runs of samples between them and the driver's buffers.
 * Writing copies the same run into every ring; reading sums all of them. The first ring's live
 * position is held in head_, while the others advance in their own bindings, so linking or
 * unlinking at the front has to keep head_ in step.
 */
#include "driver/stream/asio_link.h"

#include <cstring>

namespace {

// A run of samples between a ring and the driver's own buffers: one copy instead of a sample
// at a time.
void CopySamples(LONG* to, const LONG* from, ULONG count) {
    std::memmove(to, from, count * sizeof(LONG));
}

} // namespace

bool AsioLink::Link(AsioBinding* binding) {
    // Refuses a binding that is already in a link, this one or another, because its single next
    // pointer can serve only one list.
    if (binding == nullptr || binding->link != nullptr || binding->start == nullptr ||
        binding->end <= binding->start)
        return false;
    binding->current = binding->start;
    binding->next = nullptr;
    binding->link = this;
    if (last_ != nullptr)
        last_->next = binding;
    else
        first_ = binding;
    last_ = binding;
    ++count_;
    ++changes_;
    if (first_ == binding)
        TakeHead();
    return true;
}

void AsioLink::Unlink(AsioBinding* binding) {
    if (binding == nullptr || binding->link != this)
        return;
    // The first ring's position has been advancing in head_, so it is copied back before the
    // binding leaves.
    if (binding == first_)
        binding->current = head_.current;
    AsioBinding* previous = nullptr;
    // Removing b from a, b, c sets a's next to c and leaves last_ alone; removing c moves last_
    // back to b. Removing a makes b the first, and head_ is then taken again.
    for (AsioBinding* b = first_; b != nullptr; previous = b, b = b->next) {
        if (b != binding)
            continue;
        (previous != nullptr ? previous->next : first_) = b->next;
        if (last_ == b)
            last_ = previous;
        --count_;
        ++changes_;
        if (previous == nullptr)
            TakeHead();
        break;
    }
    binding->next = nullptr;
    binding->link = nullptr;
}

bool AsioLink::Bind(LONG* start, ULONG samples) {
    if (start == nullptr || samples == 0)
        return false;
    // An own binding is free while its link is null, so Unlink or Clear makes it usable again.
    // With all of them linked, Bind returns false.
    for (AsioBinding& own : own_)
        if (own.link == nullptr) {
            own.start = start;
            own.end = start + samples;
            return Link(&own);
        }
    return false;
}

void AsioLink::Clear() {
    while (first_ != nullptr)
        Unlink(first_);
}

// Advances only the first ring, and leaves *sample untouched when there is none.
bool AsioLink::ReadFirst(LONG* sample) {
    if (first_ == nullptr)
        return false;
    *sample = *Advance(head_);
    return true;
}

void AsioLink::WriteRing(AsioRing& ring, const LONG* samples, ULONG count) {
    ForEachRun(ring, count,
               [&](ULONG done, LONG* at, ULONG take) { CopySamples(at, samples + done, take); });
}

void AsioLink::WriteRun(const LONG* samples, ULONG count) {
    if (first_ == nullptr)
        return;
    WriteRing(head_, samples, count);
    for (AsioBinding* b = Second(); b != nullptr; b = b->next)
        WriteRing(*b, samples, count);
}

// The first ring is copied and the rest are added, so a lone ring's samples pass unchanged.
// Saturation applies after each added ring, not once at the end. Without rings the output is
// zeros.
void AsioLink::ReadSumRun(LONG* sums, ULONG count) {
    if (first_ == nullptr) {
        for (ULONG i = 0; i < count; ++i)
            sums[i] = 0;
        return;
    }
    ForEachRun(head_, count,
               [&](ULONG done, const LONG* at, ULONG take) { CopySamples(sums + done, at, take); });
    for (AsioBinding* b = Second(); b != nullptr; b = b->next)
        ForEachRun(*b, count, [&](ULONG done, const LONG* at, ULONG take) {
            for (ULONG i = 0; i < take; ++i)
                sums[done + i] = SaturatingSum24(sums[done + i], at[i]);
        });
}

// Ends are exclusive, so rings over samples 0-95 and 96-191 count as disjoint. Starting j at i and
// y at x->next avoids comparing a ring with itself or a pair twice. Passing the same non-empty
// link as both arguments gives false.
bool AsioLink::DisjointRings(const AsioLink& a, const AsioLink& b) {
    const AsioBinding* const firsts[2] = {a.first_, b.first_};
    // Every pair of rings over both links (a handful at most).
    for (ULONG i = 0; i < 2; ++i)
        for (const AsioBinding* x = firsts[i]; x != nullptr; x = x->next)
            for (ULONG j = i; j < 2; ++j)
                for (const AsioBinding* y = i == j ? x->next : firsts[j]; y != nullptr; y = y->next)
                    if (x->start < y->end && y->start < x->end)
                        return false;
    return true;
}
