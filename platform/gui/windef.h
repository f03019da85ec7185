// The handle and geometry types of windows and drawing (platform/gui/gdi/windef.h), and the
// types of window messages: their parameters and results.
#pragma once

#include "platform/gui/gdi/windef.h"

struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HHOOK__;
using HHOOK = HHOOK__*;

// Message parameters and results: pointer-sized.
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
