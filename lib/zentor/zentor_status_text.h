// Status codes as text: the name of every named status code, "???" for any other value.
#pragma once

#include "zentor_status.h"

// The name the control panel prints; the same lookup as ZentorStatusName.
inline const char* ZentorStatusText(ULONG status) {
    return ZentorStatusName(status);
}
