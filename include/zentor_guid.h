// The control device's interface GUID. The driver names its control device and links after
// its string form; user mode opens "\\.\" followed by that string.
#pragma once

#include "platform/base/wintypes.h"

// {4077B618-FCA6-4C08-8903-3C1F41305443}
inline constexpr GUID ZENTOR_INTERFACE_GUID = {
    0x4077B618, 0xFCA6, 0x4C08, {0x89, 0x03, 0x3C, 0x1F, 0x41, 0x30, 0x54, 0x43}};

#define ZENTOR_INTERFACE_GUID_STRING u"{4077B618-FCA6-4C08-8903-3C1F41305443}"
#define ZENTOR_INTERFACE_GUID_STRING_LENGTH 38u
