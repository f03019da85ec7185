// The system libraries of the machine's Windows that programs bind at run time with
// LoadLibrary and GetProcAddress, beside "kernel32.dll" (which the operating-system profile
// registers): "user32.dll" with SetLayeredWindowAttributes, "msimg32.dll" with GradientFill,
// AlphaBlend and TransparentBlt, and "winhlp32.exe", whose cursor resource 106 (a hand) programs
// borrow. Every machine has them; a test leaves one out with
// `machine.Win32().Images().Remove(u"msimg32.dll")` before the program starts, and LoadLibrary
// then fails with ERROR_MOD_NOT_FOUND as on a system without it.
#pragma once

#include "platform/win32/image_registry.h"

namespace machine {

platform::win32::Image User32Image();
platform::win32::Image Msimg32Image();
platform::win32::Image Winhlp32Image();

// Registers the three images.
void RegisterSystemLibraries(platform::win32::ImageRegistry& images);

} // namespace machine
