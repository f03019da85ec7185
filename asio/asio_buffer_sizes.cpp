#include "asio/asio_buffer_sizes.h"

namespace AsioBufferSizes {

LONG Floor(LONG n) {
    if (n <= kSmallest || n > kLargest)
        return n;
    LONG size = kSmallest;
    while (size * 2 <= n)
        size *= 2;
    return size;
}

LONG Ceil(LONG n) {
    if (n <= kSmallest || n > kLargest)
        return n;
    LONG size = kSmallest;
    while (size < n)
        size *= 2;
    return size;
}

} // namespace AsioBufferSizes
