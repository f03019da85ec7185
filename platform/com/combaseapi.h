// The COM subset the system's in-process servers and their hosts use: class and interface
// ids, IUnknown and IClassFactory, apartment initialisation, class objects and instances
// found through the registry's class keys ("HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32"),
// and the task allocator. Only in-process servers are offered.
#pragma once

#include "platform/win32/windows.h"

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCLSID = CLSID*;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return a == b;
}

#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111L)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154L)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0L)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3L)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8L)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9L)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106L)
#define SELFREG_E_CLASS static_cast<HRESULT>(0x80040201L)

// Class contexts; only CLSCTX_INPROC_SERVER finds anything here.
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

extern const IID IID_IUnknown;      // {00000000-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory; // {00000001-0000-0000-C000-000000000046}

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

// The exports of an in-process server, looked up by these names.
using DllGetClassObjectRoutine = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using DllCanUnloadNowRoutine = HRESULT (*)();
using DllRegisterServerRoutine = HRESULT (*)();

// Per thread: S_OK the first time, S_FALSE again in the same model (each needs its
// CoUninitialize), RPC_E_CHANGED_MODE (not counted) in the other model.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

// The class object of a registered in-process server: the library named by the class's
// InprocServer32 default value is loaded into the calling program (once) and asked through
// its DllGetClassObject. CO_E_NOTINITIALIZED on a thread without CoInitialize(Ex),
// REGDB_E_CLASSNOTREG without the class key or its path, CO_E_DLLNOTFOUND when the library
// cannot be loaded, CO_E_ERRORINDLL when it has no DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv);
// The class object's IClassFactory::CreateInstance; *ppv is null on any failure.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
// Unloads the calling program's COM libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);
// "{XXXXXXXX-...}" in memory of the task allocator (free it with CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
// CO_E_CLASSSTRING for anything but the braced form.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
