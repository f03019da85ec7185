// The four dotted numbers of a version text such as "4.09.00.0904".
#pragma once

#include "platform/win32/windows.h"

// Reads "%d.%d.%d.%d" from the start of `text` (at most `chars` characters, stopping at a
// terminator) the way the C library's scanner does: blanks before a number are skipped, a
// sign is taken, and reading stops at the first mismatch. Fields not read stay 0; the number
// of fields read is returned. Numbers beyond the int range saturate.
int ReadVersionFields(const WCHAR* text, std::size_t chars, int fields[4]);
