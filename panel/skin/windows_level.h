// The Windows version level the drawing helpers choose their paths by: 1 neither platform,
// 2 Windows 95 (9x 4.0), 3 Windows 98 (9x 4.1-4.10), 4 any other 9x (Me), 5 the NT platform.
#pragma once

#include "platform/win32/winnt_version.h"

int WindowsLevel(const OSVERSIONINFOW& version);
// The running system's level (GetVersionExW; a failing query counts as level 1).
int QueryWindowsLevel();
