// Which build of the ASIO driver these sources make: the current one, or (with
// QX_ASIO_EARLIER_BUILD defined) the earlier build that still ships under the same file name
// and class id, with driver version 0x117 and its own behaviour where the two differ.
#pragma once

#include "platform/base/wintypes.h"

#ifdef QX_ASIO_EARLIER_BUILD
inline constexpr bool kAsioEarlierBuild = true;
#else
inline constexpr bool kAsioEarlierBuild = false;
#endif

inline constexpr LONG kAsioDriverVersion = kAsioEarlierBuild ? 0x117 : 0x123;
