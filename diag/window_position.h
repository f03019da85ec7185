// The frame's position and size kept per user under HKEY_CURRENT_USER: four REG_DWORD values
// "PosX", "PosY", "Width" and "Height" in screen pixels, and the rule that keeps a window on
// the primary screen and at least 50 x 50 pixels.
#pragma once

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/windef.h"
#include "platform/win32/windows.h"

// The rectangle (edges given in 64 bits: a stored position plus size may not fit in 32) kept
// on a W x H screen: its left and top edge at most 50 pixels from the right and bottom, its
// right and bottom edge within [50, W] and [50, H]; one narrower or lower than 50 pixels
// becomes 50 x 50 pixels in the middle of the screen.
RECT ClampWindowRect(LONGLONG left, LONGLONG top, LONGLONG right, LONGLONG bottom, LONG width,
                     LONG height);
// The same on the primary screen.
RECT ClampToScreen(const RECT& rect);

// Reads the four values under the key (false, nothing read, when the key cannot be opened or a
// value is missing or not a 4-byte REG_DWORD) and gives the clamped rectangle.
bool ReadWindowPosition(const WCHAR* keyPath, RECT* rect);
// Writes the rectangle's four values (stops at the first that fails); false when any failed.
bool WriteWindowPosition(const WCHAR* keyPath, const RECT& rect);
