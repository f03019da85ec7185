#include "driver/stream/asio_link.h"

bool AsioLink::Link(AsioBinding* binding) {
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
    return true;
}

void AsioLink::Unlink(AsioBinding* binding) {
    if (binding == nullptr || binding->link != this)
        return;
    AsioBinding* previous = nullptr;
    for (AsioBinding* b = first_; b != nullptr; previous = b, b = b->next) {
        if (b != binding)
            continue;
        (previous != nullptr ? previous->next : first_) = b->next;
        if (last_ == b)
            last_ = previous;
        --count_;
        break;
    }
    binding->next = nullptr;
    binding->link = nullptr;
}

bool AsioLink::Bind(LONG* start, ULONG samples) {
    if (start == nullptr || samples == 0)
        return false;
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

bool AsioLink::ReadFirst(LONG* sample) {
    if (first_ == nullptr)
        return false;
    *sample = *Advance(*first_);
    return true;
}
