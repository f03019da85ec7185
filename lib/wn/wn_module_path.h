// A module's file path and its parts, all wide characters, zero-filled when cleared.
#pragma once

#include "platform/win32/windows.h"

struct WnModulePath {
    WCHAR FullPath[MAX_PATH];
    WCHAR Drive[_MAX_DRIVE];
    WCHAR Directory[_MAX_DIR]; // with its trailing separator
    WCHAR FileName[_MAX_FNAME];
    WCHAR Extension[_MAX_EXT]; // with its dot

    WnModulePath() { Clear(); }
    void Clear();
    // The path of a module (null: the program) and its parts: 0, or the error of
    // GetModuleFileNameW. A path too long for the record is ERROR_INSUFFICIENT_BUFFER rather
    // than a cut path; so is a part too long for its field. The record is cleared on failure.
    DWORD Load(HMODULE module);
};
