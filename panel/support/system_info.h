// What the control panel tells about the computer it runs on: the Windows version and name,
// whether it is 64-bit, the DirectX version, file versions and the preferred wave devices.
// The texts are shown to the user as they are. No operation reports an error: a failure
// leaves "n.a.", "unknown", an empty text or a zero version.
#pragma once

#include "platform/win32/windows.h"

class CQXSystemInfo {
public:
    CQXSystemInfo() = default;
    virtual ~CQXSystemInfo() = default;
};

// TRUE on a Windows NT system of major version 6.
BOOL IsWindowsNT6();
// TRUE when the program runs on 64-bit Windows (a 32-bit program under WOW64).
BOOL IsWow64();
// The name of the running Windows, such as "Windows 7 Professional Service Pack 1 (Build
// 7601)"; 1, or 0 when the version (or, for old systems, the product type) cannot be read.
// The text is cut to `length` characters, terminator included.
int GetWindowsName(WCHAR* buffer, int length);
// The DirectX version text ("9.0c (4.09.00.904)"); 1, or 0 when nothing could be found.
int GetDirectXVersionText(WCHAR* buffer, int length);
// The version of a module (null: the program itself) as "%d.%02d.%02d.%02d": 1. A buffer of
// fewer than 10 characters answers 0; a file without version information leaves the
// fallback text in the buffer and answers 0.
int GetFileVersionText(WCHAR* buffer, int length, const WCHAR* modulePath);
// The names of the preferred playback and record devices (either buffer may be null): the
// user's sound mapper choice, else the first wave device, else a "No Wave ... installed"
// text. Always 1.
int GetPreferredWaveDevices(WCHAR* playback, int playbackLength, WCHAR* record, int recordLength);
// The installed DirectX: *packed = ((major * 256) + minor) * 256 + letter (a = 1 ... z = 26,
// 0 for none), the text "9.0" or "9.0c". 0 (S_OK), or E_FAIL for missing outputs.
HRESULT GetDirectXVersion(DWORD* packed, WCHAR* text, int textLength);
