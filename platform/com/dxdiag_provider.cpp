// The diagnostics provider's classes: the provider, and containers over a fixed tree whose
// "DxDiag_SystemInfo" node tells the DirectX release of the profile.
#include "platform/com/dxdiag_provider.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/base/wide_string.h"
#include "platform/com/com_server.h"
#include "platform/com/dxdiag.h"

namespace platform::com {
namespace {

// The key sits under HKEY_CLASSES_ROOT and must spell the same id as CLSID_DxDiagProvider, because
// a class is looked up by its id written in this form.
constexpr char16_t kClassKey[] = u"CLSID\\{A65B8071-3BFE-4213-9A5B-491DA4461CA7}";

// `type` decides which value counts: GetProp reads `text` for VT_BSTR and `number` for any other
// type.
struct Property {
    std::u16string name;
    VARTYPE type = VT_UI4;
    ULONG number = 0;
    std::u16string text;
};

// Vector order is the index order that the Enum methods expose. Children are shared and const, so
// several containers can look at one node without copying it.
struct Node {
    std::vector<std::pair<std::u16string, std::shared_ptr<const Node>>> children;
    std::vector<Property> properties;
};

// Declared ahead because the constructors below need the module, while its definition needs
// kTemplates, which in turn names Provider::Create.
ComServerModule& ProviderModule();

// Copies a name into the caller's buffer; E_INVALIDARG when it does not fit.
HRESULT CopyName(const std::u16string& name, LPWSTR buffer, DWORD chars) {
    // `chars` has to leave room for the terminator. "DxDiag_SystemInfo" has 17 characters, so a
    // buffer of 17 is refused and one of 18 is filled exactly.
    if (buffer == nullptr || chars <= name.size())
        return E_INVALIDARG;
    // basic_string::copy writes no terminator, so the next statement must add it.
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    return S_OK;
}

// A view of one node that shares ownership of it. GetChildContainer makes a new object for each
// request, so two requests for the same child give two containers over one node.
class Container final : public CUnknown, public IDxDiagContainer {
public:
    explicit Container(std::shared_ptr<const Node> node)
        : CUnknown(u"DxDiagContainer", nullptr, &ProviderModule()), node_(std::move(node)) {}

    // The three IUnknown methods of the interface go to the owner. With a null outer that is the
    // object itself, and the calls end in the NonDelegating methods.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return GetOwner()->AddRef(); }
    ULONG Release() override { return GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast picks the IDxDiagContainer base before the pointer becomes a void*. With
        // several bases the address of the whole object need not be the address the caller will
        // use.
        if (IsEqualIID(riid, IID_IDxDiagContainer))
            return GetInterface(static_cast<IDxDiagContainer*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT GetNumberOfChildContainers(DWORD* pdwCount) override {
        if (pdwCount == nullptr)
            return E_POINTER;
        *pdwCount = static_cast<DWORD>(node_->children.size());
        return S_OK;
    }
    HRESULT EnumChildContainerNames(DWORD dwIndex, LPWSTR pwszContainer,
                                    DWORD cchContainer) override {
        if (dwIndex >= node_->children.size())
            return E_INVALIDARG;
        return CopyName(node_->children[dwIndex].first, pwszContainer, cchContainer);
    }
    HRESULT GetChildContainer(LPCWSTR pwszContainer, IDxDiagContainer** ppInstance) override {
        if (pwszContainer == nullptr || ppInstance == nullptr)
            return E_INVALIDARG;
        *ppInstance = nullptr;
        const std::u16string_view wanted(pwszContainer, base::WideLength(pwszContainer));
        // Names are compared exactly, case included, and the first match wins. Without a match
        // *ppInstance stays null.
        for (const auto& [name, child] : node_->children)
            if (name == wanted)
                return Open(child, ppInstance);
        return E_INVALIDARG;
    }
    HRESULT GetNumberOfProps(DWORD* pdwCount) override {
        if (pdwCount == nullptr)
            return E_POINTER;
        *pdwCount = static_cast<DWORD>(node_->properties.size());
        return S_OK;
    }
    HRESULT EnumPropNames(DWORD dwIndex, LPWSTR pwszPropName, DWORD cchPropName) override {
        if (dwIndex >= node_->properties.size())
            return E_INVALIDARG;
        return CopyName(node_->properties[dwIndex].name, pwszPropName, cchPropName);
    }
    HRESULT GetProp(LPCWSTR pwszPropName, VARIANT* pvarProp) override {
        if (pwszPropName == nullptr || pvarProp == nullptr)
            return E_INVALIDARG;
        const std::u16string_view wanted(pwszPropName, base::WideLength(pwszPropName));
        for (const Property& property : node_->properties) {
            if (property.name != wanted)
                continue;
            // Clearing first releases a string left from an earlier GetProp into the same variant.
            // It reads `vt`, so the caller must have initialised the variant.
            VariantClear(pvarProp);
            pvarProp->vt = property.type;
            if (property.type == VT_BSTR) {
                pvarProp->bstrVal = SysAllocString(property.text.c_str());
                if (pvarProp->bstrVal == nullptr) {
                    // A failed copy must not leave a variant that claims to hold a string.
                    pvarProp->vt = VT_EMPTY;
                    return E_OUTOFMEMORY;
                }
            } else {
                pvarProp->ulVal = property.number;
            }
            return S_OK;
        }
        return E_INVALIDARG;
    }

    // A new container over a node, handed out with one reference.
    static HRESULT Open(std::shared_ptr<const Node> node, IDxDiagContainer** ppInstance) {
        // Constructing the container also counts it as a live object of the library, so an open
        // container keeps DllCanUnloadNow from answering S_OK.
        auto* container = new (std::nothrow) Container(std::move(node));
        if (container == nullptr)
            return E_OUTOFMEMORY;
        // A new CUnknown has no references. This one belongs to the caller, whose matching Release
        // deletes the container.
        container->NonDelegatingAddRef();
        *ppInstance = container;
        return S_OK;
    }

private:
    std::shared_ptr<const Node> node_;
};

// Starts without a tree. Initialize builds it once, and GetRootContainer works only after that.
class Provider final : public CUnknown, public IDxDiagProvider {
public:
    explicit Provider(IUnknown* outer) : CUnknown(u"DxDiagProvider", outer, &ProviderModule()) {}
    // The object is returned with no references, and null on failed allocation, as
    // CFactoryTemplate::create requires.
    static CUnknown* Create(IUnknown* outer) { return new (std::nothrow) Provider(outer); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return GetOwner()->AddRef(); }
    ULONG Release() override { return GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IDxDiagProvider))
            return GetInterface(static_cast<IDxDiagProvider*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT Initialize(DXDIAG_INIT_PARAMS* pParams) override {
        if (pParams == nullptr || pParams->dwSize != sizeof(DXDIAG_INIT_PARAMS) ||
            pParams->dwDxDiagHeaderVersion != DXDIAG_DX9_SDK_VERSION)
            return E_INVALIDARG;
        // Only a successful call sets root_, so a caller refused for bad parameters may try again,
        // but a second success is not possible.
        if (root_ != nullptr)
            return E_FAIL;
        // The values are copied into the tree here, so containers keep reporting the profile as it
        // was at this call.
        const win32::OsProfile os = win32::Subsystem::Current().Os();
        auto system = std::make_shared<Node>();
        // The order fixes the enumeration index: 0 is the major version and 3 is szOSEx. Each
        // entry fills the number or the text, whichever its type selects.
        system->properties = {
            {u"dwDirectXVersionMajor", VT_UI4, os.directXMajor, {}},
            {u"dwDirectXVersionMinor", VT_UI4, os.directXMinor, {}},
            {u"szDirectXVersionLetter", VT_BSTR, 0, os.directXLetter},
            {u"szOSEx", VT_BSTR, 0, u"Windows"},
        };
        auto root = std::make_shared<Node>();
        root->children.emplace_back(u"DxDiag_SystemInfo", std::move(system));
        // Stored last and as a pointer to const: from here on the tree is only read, through any
        // number of containers.
        root_ = std::move(root);
        return S_OK;
    }
    HRESULT GetRootContainer(IDxDiagContainer** ppInstance) override {
        if (ppInstance == nullptr)
            return E_POINTER;
        *ppInstance = nullptr;
        // Here the code means that Initialize has not succeeded on this object; it says nothing
        // about the thread's apartment.
        if (root_ == nullptr)
            return CO_E_NOTINITIALIZED;
        // The container gets its own share of the tree and stays usable after the provider is
        // released.
        return Container::Open(root_, ppInstance);
    }

private:
    std::shared_ptr<const Node> root_;
};

// The module keeps only a span over this array, so the array must live as long as the module does.
const CFactoryTemplate kTemplates[] = {
    {u"DxDiagProvider", &CLSID_DxDiagProvider, Provider::Create}};

ComServerModule& ProviderModule() {
    static ComServerModule module(kTemplates);
    return module;
}

// The exports are plain functions, since an export is called without an object; both reach the
// shared module through ProviderModule().
HRESULT ProviderGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return ProviderModule().GetClassObject(rclsid, riid, ppv);
}

HRESULT ProviderCanUnloadNow() {
    return ProviderModule().CanUnloadNow();
}

} // namespace

void InstallDirectXDiagnostics(win32::Subsystem& win32, kernel::RegistryStore& registry,
                               const win32::OsProfile& os) {
    using kernel::RegistryRoot;
    // Without the diagnostics no image is registered and an existing class key is deleted, so
    // creating the class ends in REGDB_E_CLASSNOTREG.
    if (!os.directXDiagnostics) {
        kernel::RegistryStore::KeyRef key;
        if (NT_SUCCESS(registry.OpenKey(registry.Root(RegistryRoot::ClassesRoot), kClassKey, &key)))
            registry.DeleteTree(key);
        return;
    }
    win32::Image image;
    image.path = kDxDiagLibraryPath;
    image.shared = true;
    // The names must match exactly, because the COM runtime finds both operations by name.
    image.exports = {{"DllGetClassObject", AsExport(ProviderGetClassObject)},
                     {"DllCanUnloadNow", AsExport(ProviderCanUnloadNow)}};
    win32.Images().Register(image);
    // The class key gets the same path constant as the image; if the two differed, loading the
    // registered server would not find this library.
    const std::u16string server = std::u16string(kClassKey) + u"\\InprocServer32";
    registry.SetString(RegistryRoot::ClassesRoot, server, u"", kDxDiagLibraryPath);
    registry.SetString(RegistryRoot::ClassesRoot, server, u"ThreadingModel", u"Both");
}

} // namespace platform::com
