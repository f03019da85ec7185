// Registration of the ASIO driver so that hosts find it: the COM class key with its
// InprocServer32 path, and the ASIO key "HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<name>" that names
// the class.
#pragma once

#include "platform/com/combaseapi.h"

// The driver's class id, which also serves as the IASIO interface id.
// {2F6A3E51-7B0C-4D1E-9A2B-5C8D7E6F1A30}
inline constexpr CLSID QUINTARA_ASIO_CLSID = {
    0x2F6A3E51, 0x7B0C, 0x4D1E, {0x9A, 0x2B, 0x5C, 0x8D, 0x7E, 0x6F, 0x1A, 0x30}};
inline constexpr WCHAR kAsioName[] = u"Quintara ASIO";
inline constexpr WCHAR kAsioKey[] = u"SOFTWARE\\ASIO";

// Writes the class key (unless it already names this file) and the ASIO key. 0 or the error
// of creating the ASIO key; a failure before (the module path, the class id string) is
// returned as it is.
LONG AsioRegisterServer(REFCLSID clsid, const WCHAR* asioName, const WCHAR* description,
                        const WCHAR* threadingModel);
// Deletes the class key (its InprocServer32 subkey first) and the ASIO key. 0, or the first
// failure of a delete; a key already gone is no failure.
LONG AsioUnregisterServer(REFCLSID clsid, const WCHAR* asioName);

// The exports: 0 on success; on failure a message box with the reason and -1.
HRESULT AsioDllRegisterServer();
HRESULT AsioDllUnregisterServer();
