#include "driver/stream/asio_link.h"

#include "driver/dsp/saturating_sum.h"

bool AsioLink::Bind(LONG* start, ULONG samples) {
    if (start == nullptr || samples == 0 || count_ >= kMaxBindings)
        return false;
    bindings_[count_++] = {start, start + samples, start};
    return true;
}

void AsioLink::Write(LONG sample) {
    for (ULONG i = 0; i < count_; ++i)
        *Advance(bindings_[i]) = sample;
}

LONG AsioLink::ReadSum() {
    LONG sum = 0;
    for (ULONG i = 0; i < count_; ++i)
        sum = i == 0 ? *Advance(bindings_[i]) : SaturatingSum24(sum, *Advance(bindings_[i]));
    return sum;
}

bool AsioLink::ReadFirst(LONG* sample) {
    if (count_ == 0)
        return false;
    *sample = *Advance(bindings_[0]);
    return true;
}
