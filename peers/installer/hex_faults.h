// Damage to the text of an Intel HEX file, for installations whose files a loader must refuse.
#pragma once

#include <string>

#include "peers/installer/firmware_images.h"

namespace peers::installer {

// The text with `fault` applied (unchanged for HexFault::None). `hex` is a file as
// WriteIntelHex writes it, with at least one data record.
std::string DamageHex(const std::string& hex, HexFault fault);

} // namespace peers::installer
