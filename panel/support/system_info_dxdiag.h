// The DirectX release as the system's DirectX diagnostics provider reports it.
#pragma once

#include "platform/win32/windows.h"

struct DirectXRelease {
    int major = 0;
    int minor = 0;
    WCHAR letter = ' '; // a blank: no letter
};

// True with the release when the provider answered all three values (the major and minor
// version as unsigned numbers, a non-empty letter text whose first character is the letter).
bool DirectXFromDiagnostics(DirectXRelease* release);
