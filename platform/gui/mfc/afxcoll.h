// CDWordArray: a growing array of 32-bit values with the members the panel uses. Indexes
// outside the array stop the machine (the class's checked access fails there).
#pragma once

#include <vector>

#include "platform/gui/gdi/windef.h"
#include "platform/kernel/verifier.h"

class CDWordArray {
public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(values_.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    BOOL IsEmpty() const { return values_.empty(); }
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    // New elements are zero; a negative size empties the array.
    void SetSize(INT_PTR nNewSize, INT_PTR = -1) {
        values_.resize(nNewSize > 0 ? static_cast<std::size_t>(nNewSize) : 0, 0);
    }
    DWORD GetAt(INT_PTR nIndex) const { return values_[Checked(nIndex, "GetAt")]; }
    void SetAt(INT_PTR nIndex, DWORD newElement) { values_[Checked(nIndex, "SetAt")] = newElement; }
    DWORD& ElementAt(INT_PTR nIndex) { return values_[Checked(nIndex, "ElementAt")]; }
    DWORD operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
    DWORD& operator[](INT_PTR nIndex) { return ElementAt(nIndex); }
    const DWORD* GetData() const { return values_.data(); }
    DWORD* GetData() { return values_.data(); }
    // Answers the new element's index.
    INT_PTR Add(DWORD newElement) {
        values_.push_back(newElement);
        return GetSize() - 1;
    }
    INT_PTR Append(const CDWordArray& src) {
        const INT_PTR first = GetSize();
        values_.insert(values_.end(), src.values_.begin(), src.values_.end());
        return first;
    }
    void Copy(const CDWordArray& src) { values_ = src.values_; }
    // An index past the end grows the array to it, as the class does.
    void InsertAt(INT_PTR nIndex, DWORD newElement, INT_PTR nCount = 1) {
        if (nIndex < 0 || nCount <= 0)
            platform::kernel::VerifierStop(
                "ARRAY_INDEX_OUT_OF_RANGE", "CDWordArray::InsertAt at %lld, %lld elements",
                static_cast<long long>(nIndex), static_cast<long long>(nCount));
        if (static_cast<std::size_t>(nIndex) > values_.size())
            values_.resize(static_cast<std::size_t>(nIndex), 0);
        values_.insert(values_.begin() + nIndex, static_cast<std::size_t>(nCount), newElement);
    }
    void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1) {
        if (nIndex < 0 || nCount < 0 || nIndex + nCount > GetSize())
            platform::kernel::VerifierStop(
                "ARRAY_INDEX_OUT_OF_RANGE", "CDWordArray::RemoveAt at %lld, %lld elements of %lld",
                static_cast<long long>(nIndex), static_cast<long long>(nCount),
                static_cast<long long>(GetSize()));
        values_.erase(values_.begin() + nIndex, values_.begin() + nIndex + nCount);
    }
    void RemoveAll() { values_.clear(); }

private:
    std::size_t Checked(INT_PTR nIndex, const char* member) const {
        if (nIndex < 0 || nIndex >= GetSize())
            platform::kernel::VerifierStop(
                "ARRAY_INDEX_OUT_OF_RANGE", "CDWordArray::%s at %lld of %lld elements", member,
                static_cast<long long>(nIndex), static_cast<long long>(GetSize()));
        return static_cast<std::size_t>(nIndex);
    }

    std::vector<DWORD> values_;
};
