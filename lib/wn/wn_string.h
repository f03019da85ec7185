// Bounded string functions: they never write past the caller's buffer and always terminate.
// Sizes count characters including the terminator.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/win32/windows.h"

// Formats with truncation: 0 when the whole text fit; ERROR_BUFFER_OVERFLOW (111) with the
// cut, terminated text in the buffer; ERROR_INVALID_PARAMETER (87) for a size of 0 (nothing
// written) or an invalid format.
DWORD WnFormatString(WCHAR* buffer, std::size_t size, const WCHAR* format, ...);
DWORD WnFormatStringV(WCHAR* buffer, std::size_t size, const WCHAR* format, va_list args);

// Copies at most size - 1 characters and the terminator; returns the characters copied. A
// size of 0 writes nothing and returns 0; a null source copies nothing.
std::size_t WnCopyString(WCHAR* destination, const WCHAR* source, std::size_t size);
// Appends the source behind the text already in the destination while the total stays at
// most size - 1 characters; returns the resulting length. A destination without a terminator
// inside `size` is cut to size - 1 characters.
std::size_t WnAppendString(WCHAR* destination, const WCHAR* source, std::size_t size);
std::size_t WnCopyStringA(char* destination, const char* source, std::size_t size);
// Wide to narrow keeping the low byte of each character (the ASIO names are plain ASCII).
std::size_t WnCopyStringToAnsi(char* destination, const WCHAR* source, std::size_t size);
