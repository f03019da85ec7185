// The DirectX diagnostics provider: an in-process COM class of the system that answers what
// DirectX and the display, sound and input devices are, as a tree of named containers with
// typed properties ("DxDiag_SystemInfo" holds "dwDirectXVersionMajor",
// "dwDirectXVersionMinor" and "szDirectXVersionLetter").
#pragma once

#include "platform/com/oleauto.h"

// {A65B8071-3BFE-4213-9A5B-491DA4461CA7}
inline constexpr CLSID CLSID_DxDiagProvider = {
    0xA65B8071, 0x3BFE, 0x4213, {0x9A, 0x5B, 0x49, 0x1D, 0xA4, 0x46, 0x1C, 0xA7}};
// {9C6B4CB0-23F8-49CC-A3ED-45A55000A6D2}
inline constexpr IID IID_IDxDiagProvider = {
    0x9C6B4CB0, 0x23F8, 0x49CC, {0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2}};
// {7D0F462F-4064-4862-BC7F-933E5058C10F}
inline constexpr IID IID_IDxDiagContainer = {
    0x7D0F462F, 0x4064, 0x4862, {0xBC, 0x7F, 0x93, 0x3E, 0x50, 0x58, 0xC1, 0x0F}};

// The header version callers built against.
#define DXDIAG_DX9_SDK_VERSION 111

struct DXDIAG_INIT_PARAMS {
    DWORD dwSize; // sizeof(DXDIAG_INIT_PARAMS)
    DWORD dwDxDiagHeaderVersion;
    BOOL bAllowWHQLChecks;
    LPVOID pReserved;
};

struct IDxDiagContainer : IUnknown {
    virtual HRESULT GetNumberOfChildContainers(DWORD* pdwCount) = 0;
    virtual HRESULT EnumChildContainerNames(DWORD dwIndex, LPWSTR pwszContainer,
                                            DWORD cchContainer) = 0;
    // A child by name; E_INVALIDARG when there is none.
    virtual HRESULT GetChildContainer(LPCWSTR pwszContainer, IDxDiagContainer** ppInstance) = 0;
    virtual HRESULT GetNumberOfProps(DWORD* pdwCount) = 0;
    virtual HRESULT EnumPropNames(DWORD dwIndex, LPWSTR pwszPropName, DWORD cchPropName) = 0;
    // A property by name into an empty variant (the caller clears it); E_INVALIDARG when
    // there is none.
    virtual HRESULT GetProp(LPCWSTR pwszPropName, VARIANT* pvarProp) = 0;

protected:
    ~IDxDiagContainer() = default;
};

struct IDxDiagProvider : IUnknown {
    // Once, before the root container: E_INVALIDARG for a wrong record size or header
    // version.
    virtual HRESULT Initialize(DXDIAG_INIT_PARAMS* pParams) = 0;
    virtual HRESULT GetRootContainer(IDxDiagContainer** ppInstance) = 0;

protected:
    ~IDxDiagProvider() = default;
};
