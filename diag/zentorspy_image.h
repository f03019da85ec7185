// The diagnostics tool as an image of the machine: "zentorspy.exe" with its entry point and its
// compiled resources.
#pragma once

#include "platform/win32/image_registry.h"

inline constexpr char16_t kZentorSpyImagePath[] = u"C:\\Program Files\\Quintara\\zentorspy.exe";

int ZentorSpyWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
platform::win32::Image ZentorSpyImage(const char16_t* path = kZentorSpyImagePath);
