/*
 * Asks the DirectX diagnostics COM provider for the installed release. DirectXFromDiagnostics
 * creates and initialises the provider, goes from its root container to the system information
 * container and reads three properties through ReadNumber and ReadLetter. The small holder classes
 * undo each step at scope end, so every early return cleans up by itself. The caller's structure
 * is written only after all three values have been read.
 */
#include "panel/support/system_info_dxdiag.h"

#include "platform/com/dxdiag.h"

namespace {

// Holds one reference to an interface and releases it at the end of its scope.
template <typename T>
class Held {
public:
    Held() = default;
    ~Held() {
        if (p_ != nullptr)
            p_->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    T* operator->() const { return p_; }
    // A holder is meant to be filled once: the address is handed out without releasing an
    // interface it already holds.
    T** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// Holds a variant and clears it at the end of its scope.
class HeldVariant {
public:
    HeldVariant() { VariantInit(&value); }
    ~HeldVariant() { VariantClear(&value); }
    HeldVariant(const HeldVariant&) = delete;
    HeldVariant& operator=(const HeldVariant&) = delete;

    VARIANT value;
};

// Initialises COM for the calling thread when it is not, and undoes only what it did.
class ComInitialised {
public:
    // CoInitialize also succeeds (S_FALSE) on a thread that already has COM, and that success
    // needs its own CoUninitialize. When it fails, for instance because the thread uses another
    // threading model, nothing may be undone.
    ComInitialised() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComInitialised() {
        if (initialised_)
            CoUninitialize();
    }
    ComInitialised(const ComInitialised&) = delete;
    ComInitialised& operator=(const ComInitialised&) = delete;

private:
    bool initialised_;
};

bool ReadNumber(IDxDiagContainer* container, const WCHAR* name, int* number) {
    HeldVariant v;
    // The type is checked before the union is read, since ulVal means something only for VT_UI4.
    if (FAILED(container->GetProp(name, &v.value)) || v.value.vt != VT_UI4)
        return false;
    *number = static_cast<int>(v.value.ulVal);
    return true;
}

bool ReadLetter(IDxDiagContainer* container, const WCHAR* name, WCHAR* letter) {
    HeldVariant v;
    // The order matters: type, then null, then first character. A text such as "bz" yields 'b'.
    if (FAILED(container->GetProp(name, &v.value)) || v.value.vt != VT_BSTR ||
        v.value.bstrVal == nullptr || v.value.bstrVal[0] == 0)
        return false;
    *letter = v.value.bstrVal[0];
    return true;
}

} // namespace

bool DirectXFromDiagnostics(DirectXRelease* release) {
    // Declared first so that it is destroyed last: the interfaces below must be released before
    // COM is uninitialised.
    ComInitialised com;
    Held<IDxDiagProvider> provider;
    if (FAILED(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IDxDiagProvider, provider.OutVoid())))
        return false;
    DXDIAG_INIT_PARAMS params{};
    params.dwSize = sizeof params;
    params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
    params.bAllowWHQLChecks = FALSE;
    params.pReserved = nullptr;
    if (FAILED(provider->Initialize(&params)))
        return false;
    Held<IDxDiagContainer> root;
    Held<IDxDiagContainer> system;
    if (FAILED(provider->GetRootContainer(root.Out())) ||
        FAILED(root->GetChildContainer(u"DxDiag_SystemInfo", system.Out())))
        return false;
    // Collected in a local, so a failure at the second or third value leaves *release as it was.
    DirectXRelease found;
    if (!ReadNumber(system.operator->(), u"dwDirectXVersionMajor", &found.major) ||
        !ReadNumber(system.operator->(), u"dwDirectXVersionMinor", &found.minor) ||
        !ReadLetter(system.operator->(), u"szDirectXVersionLetter", &found.letter))
        return false;
    *release = found;
    return true;
}
