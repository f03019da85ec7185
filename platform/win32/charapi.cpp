#include "platform/win32/charapi.h"

#include <string_view>

#include "platform/base/wide_string.h"
#include "platform/win32/crt_string.h"

namespace {

using platform::base::ToLowerChar;
using platform::base::ToUpperChar;

LPWSTR Convert(LPWSTR text, WCHAR (*change)(WCHAR)) {
    const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(text);
    if ((value >> 16) == 0)
        return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(change(static_cast<WCHAR>(value))));
    for (WCHAR* p = text; *p != 0; ++p)
        *p = change(*p);
    return text;
}

DWORD ConvertCounted(LPWSTR text, DWORD count, WCHAR (*change)(WCHAR)) {
    if (text == nullptr)
        return 0;
    for (DWORD i = 0; i < count; ++i)
        text[i] = change(text[i]);
    return count;
}

std::u16string_view View(LPCWSTR text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, wcslen(text));
}

int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

int CompareNullable(LPCWSTR a, LPCWSTR b, bool fold) {
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    return Sign(fold ? platform::base::CompareNoCase(View(a), View(b))
                     : platform::base::CompareOrdinal(View(a), View(b)));
}

} // namespace

LPWSTR CharLowerW(LPWSTR lpsz) {
    return Convert(lpsz, ToLowerChar);
}

LPWSTR CharUpperW(LPWSTR lpsz) {
    return Convert(lpsz, ToUpperChar);
}

DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
    return ConvertCounted(lpsz, cchLength, ToLowerChar);
}

DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
    return ConvertCounted(lpsz, cchLength, ToUpperChar);
}

int lstrlenW(LPCWSTR lpString) {
    return static_cast<int>(View(lpString).size());
}

int lstrlenA(LPCSTR lpString) {
    return lpString == nullptr ? 0 : static_cast<int>(std::string_view(lpString).size());
}

int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
    return CompareNullable(lpString1, lpString2, false);
}

int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    return CompareNullable(lpString1, lpString2, true);
}

LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
    if (lpString1 == nullptr || iMaxLength <= 0)
        return nullptr;
    int i = 0;
    for (; i + 1 < iMaxLength && lpString2 != nullptr && lpString2[i] != 0; ++i)
        lpString1[i] = lpString2[i];
    lpString1[i] = 0;
    return lpString1;
}
