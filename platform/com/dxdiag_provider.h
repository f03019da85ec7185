// The system's DirectX diagnostics provider ("dxdiagn.dll"), answering from the machine's
// operating-system profile.
#pragma once

#include "platform/kernel/registry_store.h"
#include "platform/win32/os_profile.h"
#include "platform/win32/subsystem.h"

namespace platform::com {

inline constexpr char16_t kDxDiagLibraryPath[] = u"C:\\Windows\\System32\\dxdiagn.dll";

// Registers the library and its class key when the profile has the diagnostics; removes the
// class key when it has not (as on systems before DirectX 9).
void InstallDirectXDiagnostics(win32::Subsystem& win32, kernel::RegistryStore& registry,
                               const win32::OsProfile& os);

} // namespace platform::com
