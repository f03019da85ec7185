// Files on the machine's drives: each program's current directory, full path names, and the
// file routines that delete and move files. A program's current directory starts as its
// image's folder (a thread outside every program has "C:\"). Paths are "X:\..." or relative
// to the current directory ("\..." is on the current drive); "." and ".." components are
// folded as GetFullPathName does. Files are found through the machine's file system
// (platform/kernel/files_root.h), case-insensitively.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/win32/minwinbase.h"

// The characters copied without the terminator; the size needed (with it) when the buffer is
// too small.
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
// ERROR_PATH_NOT_FOUND (ERROR_DIRECTORY for a file) when the folder does not exist.
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
// As GetCurrentDirectoryW; *lpFilePart (when given) points at the file name in the buffer.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR* lpFilePart);
// ERROR_FILE_NOT_FOUND for a missing file, ERROR_ACCESS_DENIED for a folder.
BOOL DeleteFileW(LPCWSTR lpFileName);
// Renames a file (also into another folder of the drive). ERROR_FILE_NOT_FOUND for a missing
// source, ERROR_ALREADY_EXISTS when the new name is taken, ERROR_PATH_NOT_FOUND when its
// folder is missing.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);

namespace platform::win32 {

// The full Win32 path ("C:\dir\name") of a path as the file routines take it; false for an
// empty or malformed one (another drive form, a device path).
bool FullFilePath(std::u16string_view path, std::u16string* full);

// Where a file of the machine lives on this host: the existing entry, or where a new one would
// be created. 0 or a Win32 error (ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND, ...).
struct HostFile {
    std::filesystem::path path;
    bool exists = false;
    bool directory = false;
};
DWORD ResolveFile(std::u16string_view path, HostFile* file);

} // namespace platform::win32
