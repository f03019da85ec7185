// Tab stops of tabbed text: none given = every `defaultInterval` pixels; one = that
// interval; more = those positions, then every `defaultInterval` pixels past the last.
#pragma once

#include <vector>

#include "platform/gui/gdi/windef.h"

namespace platform::gui::text {

class TabStops {
public:
    TabStops(int count, const INT* positions, int defaultInterval);
    // The first stop after `x` (pixels from the tab origin).
    int Next(int x) const;

private:
    int interval_;
    std::vector<int> stops_;
};

} // namespace platform::gui::text
