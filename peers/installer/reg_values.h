// Registry values and keys as the installer lays them out: keys relative to a base key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/registry_file.h"

namespace peers::installer {

using RegKey = platform::kernel::RegFileKey; // `path` relative to the base key; root unused

platform::kernel::RegistryValue Dword(std::u16string_view name, std::uint32_t value);
platform::kernel::RegistryValue String(std::u16string_view name, std::u16string_view text);

// .reg text (UTF-8) of keys relative to a device key: the sections are named "[HKR]" and
// "[HKR\<path>]", as an installation names a device's hardware key.
std::string RelativeRegText(const std::vector<RegKey>& keys);
// The same text with the relative root replaced by HKEY_LOCAL_MACHINE\<key>, ready for the
// registry's .reg loader.
std::string RebaseRegText(std::string_view relativeText, std::u16string_view keyBelowMachine);

} // namespace peers::installer
