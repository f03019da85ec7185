// The ASIO side of one channel half: the positions in ASIO hosts' double buffers that the
// mono ASIO channel bound to the half reads and writes, one sample per frame.
#pragma once

#include "platform/kernel/wdm.h"

struct AsioBinding {
    LONG* start;
    LONG* end; // one past the last sample
    LONG* current;
};

class AsioLink {
public:
    static constexpr ULONG kMaxBindings = 4;

    // Binds a ring of `samples` samples (current position at its start); false when the ring
    // is empty or the link is full.
    bool Bind(LONG* start, ULONG samples);
    void Clear() { count_ = 0; }
    ULONG Count() const { return count_; }
    const AsioBinding& Binding(ULONG index) const { return bindings_[index]; }

    // Capture: the sample goes to every binding, each advancing and wrapping.
    void Write(LONG sample);
    // Playback: the saturating sum of every binding's next sample (0 without bindings).
    LONG ReadSum();
    // The first binding's next sample (advancing it); false without bindings.
    bool ReadFirst(LONG* sample);

private:
    static LONG* Advance(AsioBinding& binding) {
        LONG* at = binding.current;
        if (++binding.current >= binding.end)
            binding.current = binding.start;
        return at;
    }

    AsioBinding bindings_[kMaxBindings] = {};
    ULONG count_ = 0;
};
