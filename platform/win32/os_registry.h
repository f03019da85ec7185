// The registry values Windows keeps about itself, written from the machine's profile.
#pragma once

#include "platform/kernel/registry_store.h"
#include "platform/win32/os_profile.h"

namespace platform::win32 {

// Sets (or, for an empty text or a false flag, removes) the DirectX version, the product
// options and the hot-fix key, and writes the current version's own values.
void WriteOsRegistry(kernel::RegistryStore& registry, const OsProfile& profile);

} // namespace platform::win32
