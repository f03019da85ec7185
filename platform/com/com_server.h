// The server side of an in-process COM library: object counting per library
// (`ComServerModule`), the reference-counted object base `CUnknown` with its non-delegating
// IUnknown (so that an object can be aggregated by a controlling object), and the class
// factory `CClassFactory` that creates objects from the library's template entries. A
// library's DllGetClassObject and DllCanUnloadNow export the module's two operations.
#pragma once

#include <atomic>
#include <span>

#include "platform/com/combaseapi.h"

class CUnknown;

// One creatable class of a library: its id, its creation function (the object with no
// references yet, or null) and its name.
struct CFactoryTemplate {
    const WCHAR* name = nullptr;
    const CLSID* clsid = nullptr;
    CUnknown* (*create)(IUnknown* outer) = nullptr;
};

// The live objects (class factories included) and server locks of one library.
class ComServerModule {
public:
    explicit ComServerModule(std::span<const CFactoryTemplate> templates) : templates_(templates) {}

    // DllGetClassObject: a class factory for a class of the templates, as IUnknown or
    // IClassFactory. CLASS_E_CLASSNOTAVAILABLE for another class, E_NOINTERFACE for another
    // interface.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
    // DllCanUnloadNow: S_OK only with no object and no lock alive.
    HRESULT CanUnloadNow() const;

    void ObjectCreated() { objects_.fetch_add(1); }
    void ObjectDestroyed() { objects_.fetch_sub(1); }
    void Lock(bool lock) { locks_.fetch_add(lock ? 1 : -1); }
    LONG Objects() const { return objects_.load(); }
    LONG Locks() const { return locks_.load(); }

private:
    std::span<const CFactoryTemplate> templates_;
    std::atomic<LONG> objects_{0};
    std::atomic<LONG> locks_{0};
};

// Counts itself as a live object of its library from construction to destruction.
class CBaseObject {
public:
    CBaseObject(const WCHAR* name, ComServerModule* module);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    const WCHAR* Name() const { return name_; }
    ComServerModule* Module() const { return module_; }

private:
    const WCHAR* name_;
    ComServerModule* module_;
};

// The operations of an object's own identity, whatever its controlling object is.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// A reference-counted object. Its owner is the controlling object that aggregates it, or the
// object itself; the object's interfaces forward QueryInterface, AddRef and Release to the
// owner, and the owner reaches the object through NonDelegatingUnknown(). The last
// NonDelegatingRelease deletes the object.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(const WCHAR* name, IUnknown* outer, ComServerModule* module);
    ~CUnknown() override = default;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // The object's own IUnknown: it answers for the object whatever the owner is.
    IUnknown* NonDelegatingUnknown() { return &inner_; }
    IUnknown* GetOwner() const { return owner_; }
    LONG References() const { return references_.load(); }

protected:
    // Hands out an interface pointer with one reference taken (through the owner).
    static HRESULT GetInterface(IUnknown* unknown, void** ppv);

private:
    class Inner final : public IUnknown {
    public:
        explicit Inner(CUnknown* object) : object_(object) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return object_->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return object_->NonDelegatingAddRef(); }
        ULONG Release() override { return object_->NonDelegatingRelease(); }

    private:
        CUnknown* object_;
    };

    Inner inner_{this};
    IUnknown* owner_;
    std::atomic<LONG> references_{0};
};

// The class factory of one template entry.
class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    CClassFactory(const CFactoryTemplate* entry, ComServerModule* module);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // An aggregated object (outer given) must be asked for IUnknown (CLASS_E_NOAGGREGATION
    // otherwise); E_OUTOFMEMORY when the creation function gives no object.
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL fLock) override;

private:
    const CFactoryTemplate* entry_;
    std::atomic<LONG> references_{0};
};
