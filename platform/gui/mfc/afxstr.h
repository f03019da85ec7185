// CString as a Unicode program uses it: a counted UTF-16 string with the members the panel
// calls. Positions and counts from callers are clamped as the class documents (Mid, Left,
// Right, Insert, Delete); Find from a start outside the string finds nothing; GetAt, SetAt
// and [] outside the string stop the machine (the class throws there, and nothing catches it).
// GetBuffer lends the characters for writing; ReleaseBuffer(-1) takes the length up to the
// first zero within the lent buffer.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/gui/gdi/windef.h"

class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    // A null pointer is empty; MAKEINTRESOURCE(id) loads the string resource id.
    CString(LPCWSTR text); // NOLINT(google-explicit-constructor): as the class converts
    CString(LPCWSTR text, int nLength);
    CString(WCHAR ch, int nRepeat = 1);
    // Narrow text is read as UTF-8.
    CString(const char* text);                        // NOLINT(google-explicit-constructor)
    CString(const std::u16string& text) : s_(text) {} // NOLINT(google-explicit-constructor)

    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(LPCWSTR text);
    CString& operator=(WCHAR ch);
    CString& operator=(const char* text);

    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    WCHAR GetAt(int iChar) const;
    void SetAt(int iChar, WCHAR ch);
    WCHAR operator[](int iChar) const { return GetAt(iChar); }
    operator LPCWSTR() const { return s_.c_str(); } // NOLINT(google-explicit-constructor)
    LPCWSTR GetString() const { return s_.c_str(); }
    const std::u16string& Str() const { return s_; }

    CString& operator+=(const CString& other);
    CString& operator+=(LPCWSTR text);
    CString& operator+=(WCHAR ch);
    void Append(LPCWSTR text, int nLength);
    void AppendChar(WCHAR ch) { s_ += ch; }

    // Ordinal comparison of the UTF-16 units; the NoCase forms fold case first.
    int Compare(LPCWSTR text) const;
    int CompareNoCase(LPCWSTR text) const;
    int Collate(LPCWSTR text) const { return Compare(text); }
    int CollateNoCase(LPCWSTR text) const { return CompareNoCase(text); }

    CString Mid(int iFirst) const { return Mid(iFirst, GetLength() - iFirst); }
    CString Mid(int iFirst, int nCount) const;
    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString SpanIncluding(LPCWSTR charSet) const;
    CString SpanExcluding(LPCWSTR charSet) const;

    // -1 when not found or when the start lies outside the string.
    int Find(WCHAR ch, int iStart = 0) const;
    int Find(LPCWSTR sub, int iStart = 0) const;
    int ReverseFind(WCHAR ch) const;
    int FindOneOf(LPCWSTR charSet) const;
    // The next token after iStart (delimiters skipped); at the end an empty string and
    // iStart -1.
    CString Tokenize(LPCWSTR tokens, int& iStart) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(WCHAR ch);
    CString& Trim(LPCWSTR targets);
    CString& TrimLeft();
    CString& TrimLeft(WCHAR ch);
    CString& TrimLeft(LPCWSTR targets);
    CString& TrimRight();
    CString& TrimRight(WCHAR ch);
    CString& TrimRight(LPCWSTR targets);
    // Answer the number of replacements or removals.
    int Replace(WCHAR chOld, WCHAR chNew);
    int Replace(LPCWSTR oldText, LPCWSTR newText);
    int Remove(WCHAR ch);
    // Answer the new length.
    int Insert(int iIndex, WCHAR ch);
    int Insert(int iIndex, LPCWSTR text);
    int Delete(int iIndex, int nCount = 1);

    // printf-style, with the conversions of the platform's wide formatter (%s wide, %S and
    // %hs narrow, %d %u %x %X %o %c %p %f, flags, width and precision).
    void Format(LPCWSTR format, ...);
    void Format(UINT nFormatID, ...);
    void FormatV(LPCWSTR format, va_list args);
    void AppendFormat(LPCWSTR format, ...);
    void AppendFormatV(LPCWSTR format, va_list args);

    // The string resource id of the program (or of the given module); FALSE leaves the string
    // empty.
    BOOL LoadString(UINT nID);
    BOOL LoadString(HINSTANCE hInstance, UINT nID);

    // At least nMinBufferLength characters (and a terminator) to write into; the string's
    // length is undefined until ReleaseBuffer.
    LPWSTR GetBuffer();
    LPWSTR GetBuffer(int nMinBufferLength);
    LPWSTR GetBufferSetLength(int nLength);
    void ReleaseBuffer(int nNewLength = -1);
    void ReleaseBufferSetLength(int nNewLength) { ReleaseBuffer(nNewLength); }
    void Preallocate(int nLength);
    void FreeExtra() { s_.shrink_to_fit(); }

private:
    std::u16string s_;
};

using CStringW = CString;

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, LPCWSTR b);
CString operator+(LPCWSTR a, const CString& b);
CString operator+(const CString& a, WCHAR b);
CString operator+(WCHAR a, const CString& b);

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, LPCWSTR b);
bool operator==(LPCWSTR a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, LPCWSTR b);
bool operator!=(LPCWSTR a, const CString& b);
bool operator<(const CString& a, const CString& b);
bool operator>(const CString& a, const CString& b);
bool operator<=(const CString& a, const CString& b);
bool operator>=(const CString& a, const CString& b);
