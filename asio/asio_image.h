// The ASIO driver as an image of the machine: "qxquintaraasio_x64.dll", an in-process COM
// server with its four exports, and the library's own module handle and object counting.
#pragma once

#include "platform/com/com_server.h"
#include "platform/win32/image_registry.h"

inline constexpr char16_t kAsioImagePath[] = u"C:\\Program Files\\Quintara\\qxquintaraasio_x64.dll";

// The library under its installed path or another one (the same code copied elsewhere).
platform::win32::Image AsioImage(const char16_t* path = kAsioImagePath);
// The library's module handle while it is loaded (null before).
HINSTANCE AsioModuleInstance();
// The library's objects and server locks.
ComServerModule& AsioServerModule();
