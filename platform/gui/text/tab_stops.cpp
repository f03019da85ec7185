#include "platform/gui/text/tab_stops.h"

#include <algorithm>

namespace platform::gui::text {

TabStops::TabStops(int count, const INT* positions, int defaultInterval)
    : interval_(std::max(1, defaultInterval)) {
    if (count == 1 && positions && positions[0] > 0)
        interval_ = positions[0];
    else if (count > 1 && positions)
        stops_.assign(positions, positions + count);
}

int TabStops::Next(int x) const {
    for (const int stop : stops_)
        if (stop > x)
            return stop;
    const int from = stops_.empty() ? 0 : std::max(0, stops_.back());
    if (x < from)
        return from;
    return from + ((x - from) / interval_ + 1) * interval_;
}

} // namespace platform::gui::text
