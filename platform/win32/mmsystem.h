// The multimedia system header: here only the time routines.
#pragma once

#include "platform/win32/timeapi.h"
