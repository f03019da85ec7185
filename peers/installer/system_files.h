// Files of the machine's system folder, written as an installer writes them: through the
// kernel's file routines, creating the folders on the way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/kernel/ntstatus.h"

namespace peers::installer {

inline constexpr char16_t kDriversFolder[] = u"\\SystemRoot\\system32\\drivers\\";

// Writes (or replaces) "\SystemRoot\system32\drivers\<name>". `name` must be a plain file
// name (no folders).
NTSTATUS WriteDriversFile(std::u16string_view name, std::span<const std::uint8_t> bytes);

} // namespace peers::installer
