// The extra bytes of a window or class (cbWndExtra, cbClsExtra), read and written at an
// offset the caller gives: an offset whose value would not lie wholly inside is refused.
#pragma once

#include <cstring>
#include <vector>

#include "platform/win32/minwindef.h"

namespace platform::gui {

// `size` is 4 (the LONG routines) or 8 (the LONG_PTR routines).
inline bool ReadExtra(const std::vector<BYTE>& extra, int offset, size_t size, LONG_PTR* value) {
    if (offset < 0 || static_cast<size_t>(offset) > extra.size() ||
        extra.size() - static_cast<size_t>(offset) < size)
        return false;
    if (size == sizeof(LONG)) {
        LONG narrow = 0;
        std::memcpy(&narrow, extra.data() + offset, sizeof(narrow));
        *value = narrow;
    } else {
        std::memcpy(value, extra.data() + offset, sizeof(*value));
    }
    return true;
}

inline bool WriteExtra(std::vector<BYTE>& extra, int offset, size_t size, LONG_PTR value) {
    if (offset < 0 || static_cast<size_t>(offset) > extra.size() ||
        extra.size() - static_cast<size_t>(offset) < size)
        return false;
    if (size == sizeof(LONG)) {
        const auto narrow = static_cast<LONG>(value);
        std::memcpy(extra.data() + offset, &narrow, sizeof(narrow));
    } else {
        std::memcpy(extra.data() + offset, &value, sizeof(value));
    }
    return true;
}

} // namespace platform::gui
