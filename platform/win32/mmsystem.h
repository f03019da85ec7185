// The multimedia system header: the time routines and the wave devices.
#pragma once

#include "platform/win32/mmeapi.h"
#include "platform/win32/timeapi.h"
