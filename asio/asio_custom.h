// The product's customisation of the ASIO driver object: its description, the control
// device's name and the control-panel program.
#pragma once

#include "platform/win32/windows.h"

class AsioCustom {
public:
    virtual ~AsioCustom() = default;
    static AsioCustom* Create();

    // "Quintara USB ASIO Driver" (the earlier build: "Quintara ASIO Driver").
    virtual const WCHAR* GetDescription() const;
    // The control device's name: the interface GUID in braces.
    virtual const WCHAR* GetInterfaceGuidString() const;
    // Starts the control-panel program found in `folder` (with its trailing separator) with
    // the argument "-asio" and does not wait for it. ASE_OK whether or not it started.
    virtual LONG LaunchControlPanel(HINSTANCE instance, const WCHAR* folder);
};
