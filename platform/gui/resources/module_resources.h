// The parsed resources of the calling program's modules: each image's table is read once,
// on first use, and kept for the life of the process (images are never unregistered).
#pragma once

#include "platform/gui/gdi/windef.h"
#include "platform/gui/resources/resource_table.h"

namespace platform::gui::resources {

// The table of a module of the calling program (null: its image), or null when the module
// is unknown (ERROR_MOD_NOT_FOUND) or its resources are malformed
// (ERROR_RESOURCE_DATA_NOT_FOUND). An image without resources has an empty table.
const ResourceTable* TableOf(HMODULE module);
// The table of a registered image by path or file name, for the version routines; null
// (ERROR_FILE_NOT_FOUND) when there is none.
const ResourceTable* TableOfFile(LPCWSTR path);

// A type or name as a program passes it (an ordinal below 0x10000, or a string; "#123" is
// the ordinal 123, as Windows reads it).
ResourceId IdFromName(LPCWSTR name);

// The resource in the calling thread's preferred language, with its table; null with the
// last error set.
const ResourceEntry* FindEntry(HMODULE module, LPCWSTR type, LPCWSTR name);

} // namespace platform::gui::resources
