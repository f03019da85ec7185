// Command lines as Windows programs receive them: the whole line as given to CreateProcessW,
// split into argv by the run time's rules (argv[0] up to the closing quote or the first white
// space; then 2n backslashes before a quote give n and the quote opens or closes a quoted
// part, 2n+1 give n and a literal quote, "" inside a quoted part is a literal quote).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/minwindef.h"

namespace platform::win32 {

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);
// What follows the program name (and the white space after it): WinMain's lpCmdLine.
std::u16string_view CommandLineArguments(std::u16string_view commandLine);
// The program name of a command line (argv[0]).
std::u16string ProgramOfCommandLine(std::u16string_view commandLine);

} // namespace platform::win32

// Splits a command line into a LocalAlloc'd array of pointers followed by the strings (one
// block; free it with LocalFree). An empty line gives the calling program's path as the only
// argument. Null with the last error set on failure.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
