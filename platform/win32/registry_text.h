// Reading the strings of a registry value of the machine's store: REG_SZ and REG_EXPAND_SZ
// give one, REG_MULTI_SZ each of its strings; every string is cut at its terminator, and
// data of an odd length or without a terminator is read no further than it goes.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/registry_store.h"

namespace platform::win32 {

std::vector<std::u16string> RegistryStrings(const kernel::RegistryStore::KeyRef& key,
                                            std::u16string_view name);
// The first string; empty when there is none.
std::u16string RegistryString(const kernel::RegistryStore::KeyRef& key, std::u16string_view name);

} // namespace platform::win32
