// COM in programs of a small machine: a test library registered as an in-process server,
// found through its class key, created, aggregated, counted and unloaded.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com_server.h"
#include "platform/win32/tests/program_fixture.h"

namespace {

using win32_test::Image;
using win32_test::ProgramTest;

// {6A0D2C11-95B1-4C3E-8F0A-1B2C3D4E5F60}
constexpr CLSID kCounterClass = {
    0x6A0D2C11, 0x95B1, 0x4C3E, {0x8F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
// A class id nothing serves.
constexpr CLSID kOtherClass = {
    0x6A0D2C12, 0x95B1, 0x4C3E, {0x8F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
// Only Counter::NonDelegatingQueryInterface answers this id, so getting it from an Outer shows
// that the request reached the inner object.
constexpr IID kCounterInterface = {
    0x6A0D2C13, 0x95B1, 0x4C3E, {0x8F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
// Used both for the registered image and for the class key, which is how the COM runtime gets from
// one to the other.
constexpr char16_t kLibraryPath[] = u"C:\\Test\\counter.dll";

struct ICounter : IUnknown {
    virtual LONG Next() = 0;

protected:
    ~ICounter() = default;
};

// Declared ahead because Counter's constructor needs the module and the module's templates need
// Counter::Create.
ComServerModule& CounterModule();

// The library's one class: a counter that can be aggregated.
class Counter final : public CUnknown, public ICounter {
public:
    explicit Counter(IUnknown* outer) : CUnknown(u"Counter", outer, &CounterModule()) {}
    static CUnknown* Create(IUnknown* outer) { return new Counter(outer); }

    // These three go to the owner: the counter itself when it stands alone, the Outer when it is
    // aggregated. That is what lets the aggregation test see references land on the outer object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return GetOwner()->AddRef(); }
    ULONG Release() override { return GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, kCounterInterface))
            return GetInterface(static_cast<ICounter*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // The first call on a fresh object gives 1, so the tests can tell a new counter from a reused
    // one.
    LONG Next() override { return ++value_; }

private:
    LONG value_ = 0;
};

const CFactoryTemplate kTemplates[] = {{u"Counter", &kCounterClass, Counter::Create}};

// The module is a static of the test process, not of the simulated library. Its counts survive an
// unload, can be read after a program ends, and carry over into the next test, so each program has
// to release what it made.
ComServerModule& CounterModule() {
    static ComServerModule module(kTemplates);
    return module;
}

HRESULT CounterGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return CounterModule().GetClassObject(rclsid, riid, ppv);
}
HRESULT CounterCanUnloadNow() {
    return CounterModule().CanUnloadNow();
}

// A controlling object that aggregates a counter: its own reference count, and every
// interface but the counter answered by itself.
class Outer final : public IUnknown {
public:
    // IUnknown is answered here and never passed on, which makes this object the identity of the
    // whole aggregate.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // inner_ must be the counter's own, non-delegating IUnknown. A delegating pointer would
        // send the request back here without end. Before inner_ is set, the call fails and leaves
        // *ppv alone.
        return inner_ != nullptr ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    // Reaching zero deletes nothing, because the test keeps the object on its stack.
    ULONG Release() override { return --references_; }

    // Set by the test, which also releases it; this class does not.
    IUnknown* inner_ = nullptr;
    // The one reference stands for the test that declares the object.
    ULONG references_ = 1;
};

// Writes the class key of kCounterClass with InprocServer32 set to `path` (null: no
// InprocServer32 key).
void RegisterClass(const CLSID& clsid, const char16_t* path) {
    LPOLESTR id = nullptr;
    // An ASSERT leaves only this helper, and needs it to return void. The calling test goes on
    // after a failure here.
    ASSERT_EQ(StringFromCLSID(clsid, &id), S_OK);
    // The id is copied into the key before its task memory is freed.
    std::u16string key = std::u16string(u"CLSID\\") + id;
    CoTaskMemFree(id);
    HKEY classKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &classKey, nullptr),
              ERROR_SUCCESS);
    // The class key now exists on its own, which is the state that the "no InprocServer32" case
    // needs.
    RegCloseKey(classKey);
    if (path == nullptr)
        return;
    HKEY server = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &server, nullptr),
              ERROR_SUCCESS);
    const std::u16string value(path);
    // A null value name writes the key's default value, where the server path is looked up. The
    // size is in bytes and includes the terminator: 19 characters of kLibraryPath give (19 + 1) *
    // 2 = 40.
    ASSERT_EQ(RegSetValueExW(server, nullptr, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(server);
}

// Makes two libraries loadable but writes no class keys; each test registers the classes it needs.
class ComTest : public ProgramTest {
protected:
    void SetUp() override {
        Image library;
        library.path = kLibraryPath;
        library.exports = {{"DllGetClassObject", AsExport(CounterGetClassObject)},
                           {"DllCanUnloadNow", AsExport(CounterCanUnloadNow)}};
        win32_.Images().Register(library);
        // A library without exports: it loads, but has no DllGetClassObject to ask, which leads to
        // CO_E_ERRORINDLL.
        Image bare;
        bare.path = u"C:\\Test\\bare.dll";
        win32_.Images().Register(bare);
    }
};

TEST_F(ComTest, ApartmentsCountTheirInitialisationsPerThread) {
    EXPECT_EQ(Run(u"apartments.exe",
                  [] {
                      int dummy = 0;
                      // The refused call must not count. The S_OK on the next line, rather than
                      // S_FALSE, shows that it did not.
                      EXPECT_EQ(CoInitializeEx(&dummy, COINIT_MULTITHREADED), E_INVALIDARG);
                      EXPECT_EQ(CoInitialize(nullptr), S_OK);
                      // S_FALSE also shows that CoInitialize chose the apartment-threaded model.
                      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
                      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
                      // Two calls balance the S_OK and the S_FALSE. The refused change of model
                      // took no count, so a third would be one too many.
                      CoUninitialize();
                      CoUninitialize();
                      // Starts as a non-null value so that the check below proves the failed call
                      // cleared it.
                      void* object = reinterpret_cast<void*>(1);
                      EXPECT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_INPROC_SERVER,
                                                 kCounterInterface, &object),
                                CO_E_NOTINITIALIZED);
                      EXPECT_EQ(object, nullptr);
                      // Fully uninitialised, the thread may take the other model.
                      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
                      CoUninitialize();
                      return 0u;
                  }),
              0u);
}

TEST_F(ComTest, ClassesAreResolvedThroughTheirClassKeys) {
    // Each row sets up one state of the registry and one request. CLSCTX_ALL is 1 | 2 | 4 = 7 and
    // contains the in-process bit, so it finds the library, while CLSCTX_LOCAL_SERVER alone does
    // not, even with a valid path.
    struct Case {
        const char* what;
        const CLSID* clsid;
        bool registered;
        const char16_t* path;
        DWORD context;
        HRESULT expected;
    } cases[] = {
        {"served", &kCounterClass, true, kLibraryPath, CLSCTX_INPROC_SERVER, S_OK},
        {"path in another case", &kCounterClass, true, u"c:\\TEST\\Counter.DLL", CLSCTX_ALL, S_OK},
        {"no class key", &kCounterClass, false, nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"no InprocServer32", &kCounterClass, true, nullptr, CLSCTX_INPROC_SERVER,
         REGDB_E_CLASSNOTREG},
        {"local server only", &kCounterClass, true, kLibraryPath, CLSCTX_LOCAL_SERVER,
         REGDB_E_CLASSNOTREG},
        {"no such library", &kCounterClass, true, u"C:\\Test\\gone.dll", CLSCTX_INPROC_SERVER,
         CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", &kCounterClass, true, u"C:\\Test\\bare.dll", CLSCTX_INPROC_SERVER,
         CO_E_ERRORINDLL},
        {"class the library does not serve", &kOtherClass, true, kLibraryPath, CLSCTX_INPROC_SERVER,
         CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous row registered. Subkeys go first, because RegDeleteKeyW
        // refuses a key that still has some. The results are ignored, since the keys may not
        // exist.
        RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{6A0D2C11-95B1-4C3E-8F0A-1B2C3D4E5F60}"
                                         u"\\InprocServer32");
        RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{6A0D2C11-95B1-4C3E-8F0A-1B2C3D4E5F60}");
        RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{6A0D2C12-95B1-4C3E-8F0A-1B2C3D4E5F60}"
                                         u"\\InprocServer32");
        RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{6A0D2C12-95B1-4C3E-8F0A-1B2C3D4E5F60}");
        if (c.registered)
            RegisterClass(*c.clsid, c.path);
        EXPECT_EQ(Run(u"resolve.exe",
                      [&] {
                          EXPECT_EQ(CoInitialize(nullptr), S_OK);
                          void* object = reinterpret_cast<void*>(1);
                          const HRESULT hr = CoCreateInstance(*c.clsid, nullptr, c.context,
                                                              kCounterInterface, &object);
                          EXPECT_EQ(hr, c.expected);
                          if (SUCCEEDED(hr)) {
                              auto* counter = static_cast<ICounter*>(object);
                              // Starting at 1 again in each successful row shows that every
                              // creation gives a new object.
                              EXPECT_EQ(counter->Next(), 1);
                              EXPECT_EQ(counter->Next(), 2);
                              // Zero means the caller held the only reference: creation left none
                              // behind.
                              EXPECT_EQ(counter->Release(), 0u);
                          } else {
                              EXPECT_EQ(object, nullptr);
                          }
                          CoUninitialize();
                          return 0u;
                      }),
                  0u);
        // Checked for failing rows too. The count includes class factories, so a factory left
        // behind during creation would show up here.
        EXPECT_EQ(CounterModule().Objects(), 0);
    }
}

TEST_F(ComTest, TheLibraryUnloadsOnlyWithNoObjectAndNoLock) {
    RegisterClass(kCounterClass, kLibraryPath);
    EXPECT_EQ(Run(u"unload.exe",
                  [] {
                      EXPECT_EQ(CoInitialize(nullptr), S_OK);
                      void* first = nullptr;
                      EXPECT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_INPROC_SERVER,
                                                 kCounterInterface, &first),
                                S_OK);
                      auto* counter = static_cast<ICounter*>(first);
                      // A second reference through QueryInterface, the identity through
                      // IUnknown.
                      void* again = nullptr;
                      // A second request for the same interface must give the same pointer and add
                      // one reference.
                      EXPECT_EQ(counter->QueryInterface(kCounterInterface, &again), S_OK);
                      EXPECT_EQ(again, first);
                      void* identity = nullptr;
                      // The counter now has three references: first, again and identity.
                      EXPECT_EQ(counter->QueryInterface(IID_IUnknown, &identity), S_OK);
                      void* none = reinterpret_cast<void*>(1);
                      EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
                      EXPECT_EQ(none, nullptr);
                      HMODULE library = GetModuleHandleW(u"counter.dll");
                      EXPECT_NE(library, nullptr);

                      void* factoryObject = nullptr;
                      EXPECT_EQ(CoGetClassObject(kCounterClass, CLSCTX_INPROC_SERVER, nullptr,
                                                 IID_IClassFactory, &factoryObject),
                                S_OK);
                      auto* factory = static_cast<IClassFactory*>(factoryObject);
                      // The lock is counted in the module, not in the factory, so it outlasts the
                      // factory released on the next line.
                      EXPECT_EQ(factory->LockServer(TRUE), S_OK);
                      EXPECT_EQ(factory->Release(), 0u);

                      // Drops two of the three references. The last one keeps the object alive, so
                      // the library must stay loaded even apart from the lock.
                      static_cast<IUnknown*>(identity)->Release();
                      static_cast<ICounter*>(again)->Release();
                      CoFreeUnusedLibraries();
                      EXPECT_EQ(GetModuleHandleW(u"counter.dll"), library) << "an object lives";
                      // The object is gone now, which leaves the lock as the only thing holding
                      // the library.
                      EXPECT_EQ(counter->Release(), 0u);
                      CoFreeUnusedLibraries();
                      EXPECT_EQ(GetModuleHandleW(u"counter.dll"), library) << "a lock holds it";

                      // Succeeds with no counter alive because the library is still loaded. This
                      // is a new factory, and it can undo the lock of the earlier one since both
                      // use the module's count.
                      EXPECT_EQ(CoGetClassObject(kCounterClass, CLSCTX_INPROC_SERVER, nullptr,
                                                 IID_IClassFactory, &factoryObject),
                                S_OK);
                      factory = static_cast<IClassFactory*>(factoryObject);
                      EXPECT_EQ(factory->LockServer(FALSE), S_OK);
                      // The factory is itself a live object, so the library can go only after this
                      // release as well as the unlock.
                      factory->Release();
                      CoFreeUnusedLibraries();
                      EXPECT_EQ(GetModuleHandleW(u"counter.dll"), nullptr);

                      // Loaded again on the next creation.
                      void* next = nullptr;
                      // The class key is still there, so creation loads the library again by its
                      // path.
                      EXPECT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_INPROC_SERVER,
                                                 kCounterInterface, &next),
                                S_OK);
                      EXPECT_NE(GetModuleHandleW(u"counter.dll"), nullptr);
                      static_cast<ICounter*>(next)->Release();
                      CoUninitialize();
                      return 0u;
                  }),
              0u);
    // Both counts must be back at zero, as later tests in the same process use the same module.
    EXPECT_EQ(CounterModule().Objects(), 0);
    EXPECT_EQ(CounterModule().Locks(), 0);
}

TEST_F(ComTest, AnAggregatedObjectHandsItsReferencesToTheControllingObject) {
    RegisterClass(kCounterClass, kLibraryPath);
    EXPECT_EQ(
        Run(u"aggregate.exe",
            [] {
                EXPECT_EQ(CoInitialize(nullptr), S_OK);
                Outer outer;
                void* inner = reinterpret_cast<void*>(1);
                // With an outer object only IUnknown may be requested. Any other interface pointer
                // would delegate to the outer object, which would then have no way to reach the
                // inner one's own references.
                EXPECT_EQ(CoCreateInstance(kCounterClass, &outer, CLSCTX_INPROC_SERVER,
                                           kCounterInterface, &inner),
                          CLASS_E_NOAGGREGATION);
                EXPECT_EQ(inner, nullptr);
                EXPECT_EQ(CounterModule().Objects(), 0) << "nothing made for a refused request";

                // Returns the counter's non-delegating IUnknown, holding the single reference that
                // the outer object must give back at the end.
                EXPECT_EQ(CoCreateInstance(kCounterClass, &outer, CLSCTX_INPROC_SERVER,
                                           IID_IUnknown, &inner),
                          S_OK);
                outer.inner_ = static_cast<IUnknown*>(inner);
                // The counter reached through the outer object counts on the outer
                // object, and its IUnknown is the outer one.
                void* counter = nullptr;
                // The request passes through inner_, but the reference is taken through the owner,
                // so the outer count goes from 1 to 2 and the counter's own stays at 1.
                EXPECT_EQ(outer.QueryInterface(kCounterInterface, &counter), S_OK);
                EXPECT_EQ(outer.references_, 2u);
                void* identity = nullptr;
                // The counter forwards this to the outer object, which returns itself and counts
                // 3. Both ways into the aggregate thus agree on one identity.
                EXPECT_EQ(static_cast<ICounter*>(counter)->QueryInterface(IID_IUnknown, &identity),
                          S_OK);
                EXPECT_EQ(identity, &outer);
                EXPECT_EQ(static_cast<ICounter*>(counter)->Next(), 1);
                // Releasing through the counter lowers the outer count to 2, and the next line
                // brings it back to 1.
                static_cast<ICounter*>(counter)->Release();
                outer.Release();
                EXPECT_EQ(outer.references_, 1u);
                EXPECT_EQ(CounterModule().Objects(), 1);
                // The outer object releases its inner object's own IUnknown.
                EXPECT_EQ(outer.inner_->Release(), 0u);
                EXPECT_EQ(CounterModule().Objects(), 0);
                CoUninitialize();
                return 0u;
            }),
        0u);
}

TEST_F(ComTest, ClassIdsConvertToAndFromTheirBracedForm) {
    EXPECT_EQ(Run(u"strings.exe",
                  [] {
                      LPOLESTR text = nullptr;
                      EXPECT_EQ(StringFromCLSID(kCounterClass, &text), S_OK);
                      EXPECT_EQ(std::u16string(text), u"{6A0D2C11-95B1-4C3E-8F0A-1B2C3D4E5F60}");
                      CLSID back{};
                      EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
                      EXPECT_TRUE(IsEqualCLSID(back, kCounterClass));
                      // Freed only after the conversion back has read it.
                      CoTaskMemFree(text);
                      // Among the refused forms are an id without braces, one a digit short, one
                      // with a trailing space, and one with G where a hexadecimal digit belongs.
                      for (const char16_t* bad : {u"", u"6A0D2C11-95B1-4C3E-8F0A-1B2C3D4E5F60",
                                                  u"{6A0D2C11-95B1-4C3E-8F0A-1B2C3D4E5F6}",
                                                  u"{6A0D2C11-95B1-4C3E-8F0A-1B2C3D4E5F60} ",
                                                  u"{6A0D2C11-95B1-4C3E-8F0A-1B2C3D4E5G60}"}) {
                          // Preset to another id so that a partial write by a failed conversion
                          // would be noticed.
                          CLSID untouched = kOtherClass;
                          EXPECT_EQ(CLSIDFromString(bad, &untouched), CO_E_CLASSSTRING);
                          EXPECT_TRUE(IsEqualCLSID(untouched, kOtherClass));
                      }
                      return 0u;
                  }),
              0u);
}

} // namespace
