// A small bus driver for the PnP tests (service "QxBus", image "qxbus.sys"): the function
// driver of the root device "ROOT\QXBUS", it reports children "QXBUS\CHILD" with instance ids
// 1, 2, ... (not unique on their own) and hardware ids "QXBUS\CHILD_NN", as a hub reports the
// devices plugged into it. And a pass-through upper filter ("QxFilter", built in).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"

namespace bus {

inline constexpr char16_t kRootId[] = u"ROOT\\QXBUS";

struct Record {
    std::mutex mutex;
    // Surprise removals and removals in the order their requests arrived: "bus" for the
    // function device, "child N" for a child, "surprise ..." for surprise removals.
    std::vector<std::string> events;
    std::vector<UCHAR> filterPnp; // PnP minor functions the filter passed on
    void Reset();
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex);
        return events;
    }
    // The removals only.
    std::vector<std::string> Removals() {
        std::vector<std::string> removals;
        for (const std::string& event : Events())
            if (event.rfind("surprise", 0) != 0)
                removals.push_back(event);
        return removals;
    }
};
Record& Bus();

// Installs the bus driver with its package for "ROOT\QXBUS".
void Install();
// Plugs child `index` (1-99) into the running bus, or unplugs it; the bus reports the change.
void Plug(int index);
void Unplug(int index);

// Creates the built-in filter driver "QxFilter".
void CreateFilter();

} // namespace bus
