// The buffer sizes the ASIO driver offers around the kernel driver's own: powers of two
// from 16 to 65536 host samples.
#pragma once

#include "platform/base/wintypes.h"

namespace AsioBufferSizes {

inline constexpr LONG kSmallest = 16;
inline constexpr LONG kLargest = 65536;

// n itself when n is at most 16 or above 65536, else the largest size not above n.
LONG Floor(LONG n);
// n itself when n is at most 16 or above 65536, else the smallest size not below n.
LONG Ceil(LONG n);

} // namespace AsioBufferSizes
