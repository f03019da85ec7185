/*
 * Allocates and frees length-prefixed strings and clears the variants that may own them.
 * SysAllocString returns a pointer just past a byte count, so SysFreeString and SysStringLen step
 * back by the same amount to reach it. VariantClear frees through SysFreeString, so a string put
 * in a variant must come from SysAllocString.
 */
#include "platform/com/oleauto.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/wide_string.h"

BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr)
        return nullptr;
    const std::size_t length = platform::base::WideLength(psz);
    // "abc" takes 4 + (3 + 1) * 2 = 12 bytes, and the stored count is 6, without the terminator.
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + (length + 1) * sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    const DWORD bytes = static_cast<DWORD>(length * sizeof(OLECHAR));
    std::memcpy(block, &bytes, sizeof bytes);
    auto* text = reinterpret_cast<OLECHAR*>(block + sizeof(DWORD));
    std::memcpy(text, psz, length * sizeof(OLECHAR));
    text[length] = 0;
    return text;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr)
        std::free(reinterpret_cast<BYTE*>(bstrString) - sizeof(DWORD));
}

UINT SysStringLen(BSTR pbstr) {
    if (pbstr == nullptr)
        return 0;
    DWORD bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const BYTE*>(pbstr) - sizeof(DWORD), sizeof bytes);
    return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* pvarg) {
    if (pvarg != nullptr)
        pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* pvarg) {
    if (pvarg == nullptr)
        return E_INVALIDARG;
    if (pvarg->vt == VT_BSTR)
        SysFreeString(pvarg->bstrVal);
    // With the type reset, a second clear frees nothing.
    pvarg->vt = VT_EMPTY;
    pvarg->llVal = 0;
    return S_OK;
}
