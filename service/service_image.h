// The service program as an image of the machine: "qxquintarasvc.exe" with its entry point and
// the message table of its event source.
#pragma once

#include "platform/win32/image_registry.h"

inline constexpr char16_t kServiceImagePath[] = u"C:\\Program Files\\Quintara\\qxquintarasvc.exe";

int QxQuintaraSvcMain(int argc, WCHAR** argv);
// The program under its installed path, or a copy under another path (a second program of the
// same code, for commands given while the service runs: this machine runs an image in one
// process at a time).
platform::win32::Image ServiceImage(const char16_t* path = kServiceImagePath);
