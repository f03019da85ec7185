// Object counting, the reference-counted object base and the class factory.
#include "platform/com/com_server.h"

#include <new>

HRESULT ComServerModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    for (const CFactoryTemplate& entry : templates_) {
        if (entry.clsid == nullptr || !IsEqualCLSID(*entry.clsid, rclsid))
            continue;
        auto* factory = new (std::nothrow) CClassFactory(&entry, this);
        if (factory == nullptr)
            return E_OUTOFMEMORY;
        factory->AddRef();
        *ppv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComServerModule::CanUnloadNow() const {
    return objects_.load() == 0 && locks_.load() == 0 ? S_OK : S_FALSE;
}

CBaseObject::CBaseObject(const WCHAR* name, ComServerModule* module)
    : name_(name), module_(module) {
    if (module_ != nullptr)
        module_->ObjectCreated();
}

CBaseObject::~CBaseObject() {
    if (module_ != nullptr)
        module_->ObjectDestroyed();
}

CUnknown::CUnknown(const WCHAR* name, IUnknown* outer, ComServerModule* module)
    : CBaseObject(name, module), owner_(outer != nullptr ? outer : &inner_) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown))
        return E_NOINTERFACE;
    // The object's identity is its non-delegating IUnknown, referenced directly.
    *ppv = &inner_;
    NonDelegatingAddRef();
    return S_OK;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(references_.fetch_add(1) + 1);
}

ULONG CUnknown::NonDelegatingRelease() {
    const LONG left = references_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT CUnknown::GetInterface(IUnknown* unknown, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = unknown;
    unknown->AddRef();
    return S_OK;
}

CClassFactory::CClassFactory(const CFactoryTemplate* entry, ComServerModule* module)
    : CBaseObject(u"CClassFactory", module), entry_(entry) {}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG CClassFactory::AddRef() {
    return static_cast<ULONG>(references_.fetch_add(1) + 1);
}

ULONG CClassFactory::Release() {
    const LONG left = references_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    CUnknown* object = entry_->create != nullptr ? entry_->create(pUnkOuter) : nullptr;
    if (object == nullptr)
        return E_OUTOFMEMORY;
    // One reference holds the object while it is asked; a refused interface deletes it.
    object->NonDelegatingAddRef();
    const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

HRESULT CClassFactory::LockServer(BOOL fLock) {
    if (Module() != nullptr)
        Module()->Lock(fLock != FALSE);
    return S_OK;
}
