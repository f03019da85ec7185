// The C run time's streams on the machine's files: _wfopen opens a file by its Win32 path
// (file_paths.h) as a text stream, and fputws writes UTF-16 text to it as the run time's text
// mode does: each character in the machine's one code page (Latin-1; others become '?') and
// each "\n" as "\r\n". Close the stream with fclose.
#pragma once

#include <cstdio>

#include "platform/win32/minwindef.h"

// Modes "r", "w", "a", each with an optional "+" and any of "t" (text, the default), "c"
// (commit on flush) and "n" (no commit). Binary streams and encodings ("b", "ccs=") are not
// offered. Null with errno set on failure: EINVAL for a bad mode or name, ENOENT for a missing
// file or folder, EACCES for a folder or a file that cannot be opened.
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);
// A non-negative value, or WEOF with errno set when the stream fails.
int fputws(const WCHAR* str, FILE* stream);
