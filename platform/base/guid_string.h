// GUIDs in their registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace platform::base {

// Characters of the string form, without a terminator.
constexpr std::size_t kGuidStringLength = 38;

// Writes the string form with upper-case digits and a terminating zero (39 characters).
void FormatGuid(const GUID& guid, WCHAR (&out)[kGuidStringLength + 1]);
std::u16string GuidToString(const GUID& guid);

// Parses exactly the string form: braces and hyphens in place, hexadecimal digits of either
// case, nothing before or after. Leaves *guid untouched and returns false otherwise.
bool ParseGuid(std::u16string_view text, GUID* guid);

} // namespace platform::base
