// Registry texts read into the caller's fixed buffers.
#pragma once

#include "platform/win32/windows.h"

// Reads value `name` of key `path` under `root` into `buffer` of `chars` characters. The text
// is always terminated inside the buffer: a value that fills it without a terminator loses
// its last character. 0, or the registry's error (the buffer then holds an empty text;
// ERROR_MORE_DATA for a value longer than the buffer).
DWORD ReadRegistryText(HKEY root, const WCHAR* path, const WCHAR* name, WCHAR* buffer, DWORD chars);
// Whether the key exists.
bool RegistryKeyExists(HKEY root, const WCHAR* path);
