#include "platform/gui/mfc/afxstr.h"

#include <algorithm>
#include <vector>

#include "platform/base/wide_format.h"
#include "platform/base/wide_string.h"
#include "platform/gui/mfc/afxwin.h"
#include "platform/kernel/verifier.h"

namespace {

std::u16string_view ViewOf(LPCWSTR text) {
    return text != nullptr ? std::u16string_view(text, platform::base::WideLength(text))
                           : std::u16string_view();
}

bool IsResourceId(LPCWSTR text) {
    return text != nullptr && reinterpret_cast<ULONG_PTR>(text) <= 0xFFFF;
}

bool IsSpace(WCHAR c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

[[noreturn]] void OutOfRange(const char* member, int index, int length) {
    platform::kernel::VerifierStop("CSTRING_INDEX_OUT_OF_RANGE",
                                   "CString::%s at %d of a string of %d characters", member, index,
                                   length);
}

} // namespace

CString::CString(LPCWSTR text) {
    if (IsResourceId(text))
        LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)));
    else
        s_ = ViewOf(text);
}

CString::CString(LPCWSTR text, int nLength) {
    if (text != nullptr && nLength > 0)
        s_.assign(text, static_cast<std::size_t>(nLength));
}

CString::CString(WCHAR ch, int nRepeat) {
    if (nRepeat > 0)
        s_.assign(static_cast<std::size_t>(nRepeat), ch);
}

CString::CString(const char* text) {
    if (text != nullptr)
        s_ = platform::base::FromUtf8(text);
}

CString& CString::operator=(LPCWSTR text) {
    s_ = ViewOf(text);
    return *this;
}

CString& CString::operator=(WCHAR ch) {
    s_.assign(1, ch);
    return *this;
}

CString& CString::operator=(const char* text) {
    s_ = text != nullptr ? platform::base::FromUtf8(text) : std::u16string();
    return *this;
}

WCHAR CString::GetAt(int iChar) const {
    if (iChar < 0 || iChar >= GetLength())
        OutOfRange("GetAt", iChar, GetLength());
    return s_[static_cast<std::size_t>(iChar)];
}

void CString::SetAt(int iChar, WCHAR ch) {
    if (iChar < 0 || iChar >= GetLength())
        OutOfRange("SetAt", iChar, GetLength());
    s_[static_cast<std::size_t>(iChar)] = ch;
}

CString& CString::operator+=(const CString& other) {
    s_ += other.s_;
    return *this;
}

CString& CString::operator+=(LPCWSTR text) {
    s_ += ViewOf(text);
    return *this;
}

CString& CString::operator+=(WCHAR ch) {
    s_ += ch;
    return *this;
}

void CString::Append(LPCWSTR text, int nLength) {
    if (text != nullptr && nLength > 0)
        s_.append(text, static_cast<std::size_t>(nLength));
}

int CString::Compare(LPCWSTR text) const {
    const int order = std::u16string_view(s_).compare(ViewOf(text));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int CString::CompareNoCase(LPCWSTR text) const {
    const int order = platform::base::CompareNoCase(s_, ViewOf(text));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

CString CString::Mid(int iFirst, int nCount) const {
    const long long length = GetLength();
    long long first = std::max(iFirst, 0);
    long long count = std::max(nCount, 0);
    if (first > length)
        first = length;
    if (first + count > length)
        count = length - first;
    return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Left(int nCount) const {
    return CString(s_.substr(0, static_cast<std::size_t>(std::clamp(nCount, 0, GetLength()))));
}

CString CString::Right(int nCount) const {
    const int count = std::clamp(nCount, 0, GetLength());
    return CString(s_.substr(static_cast<std::size_t>(GetLength() - count)));
}

CString CString::SpanIncluding(LPCWSTR charSet) const {
    const std::size_t end = s_.find_first_not_of(ViewOf(charSet));
    return CString(s_.substr(0, end));
}

CString CString::SpanExcluding(LPCWSTR charSet) const {
    const std::size_t end = s_.find_first_of(ViewOf(charSet));
    return CString(s_.substr(0, end));
}

int CString::Find(WCHAR ch, int iStart) const {
    if (iStart < 0 || iStart >= GetLength())
        return -1;
    const std::size_t at = s_.find(ch, static_cast<std::size_t>(iStart));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCWSTR sub, int iStart) const {
    if (sub == nullptr || iStart < 0 || iStart > GetLength())
        return -1;
    const std::size_t at = s_.find(ViewOf(sub), static_cast<std::size_t>(iStart));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(WCHAR ch) const {
    const std::size_t at = s_.rfind(ch);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(LPCWSTR charSet) const {
    const auto set = ViewOf(charSet);
    if (set.empty())
        return -1;
    const std::size_t at = s_.find_first_of(set);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

CString CString::Tokenize(LPCWSTR tokens, int& iStart) const {
    const auto set = ViewOf(tokens);
    if (iStart < 0 || iStart >= GetLength()) {
        iStart = -1;
        return CString();
    }
    const std::size_t first = s_.find_first_not_of(set, static_cast<std::size_t>(iStart));
    if (first == std::u16string::npos) {
        iStart = -1;
        return CString();
    }
    std::size_t end = s_.find_first_of(set, first);
    if (end == std::u16string::npos)
        end = s_.size();
    iStart = static_cast<int>(std::min(end + 1, s_.size()));
    return CString(s_.substr(first, end - first));
}

CString& CString::MakeUpper() {
    s_ = platform::base::ToUpper(s_);
    return *this;
}

CString& CString::MakeLower() {
    s_ = platform::base::ToLower(s_);
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(s_.begin(), s_.end());
    return *this;
}

CString& CString::TrimLeft() {
    const auto it = std::find_if_not(s_.begin(), s_.end(), IsSpace);
    s_.erase(s_.begin(), it);
    return *this;
}

CString& CString::TrimRight() {
    while (!s_.empty() && IsSpace(s_.back()))
        s_.pop_back();
    return *this;
}

CString& CString::TrimLeft(LPCWSTR targets) {
    s_.erase(0, std::min(s_.find_first_not_of(ViewOf(targets)), s_.size()));
    return *this;
}

CString& CString::TrimRight(LPCWSTR targets) {
    const std::size_t last = s_.find_last_not_of(ViewOf(targets));
    s_.erase(last == std::u16string::npos ? 0 : last + 1);
    return *this;
}

CString& CString::TrimLeft(WCHAR ch) {
    const WCHAR set[2] = {ch, 0};
    return TrimLeft(set);
}

CString& CString::TrimRight(WCHAR ch) {
    const WCHAR set[2] = {ch, 0};
    return TrimRight(set);
}

CString& CString::Trim() {
    return TrimRight().TrimLeft();
}

CString& CString::Trim(WCHAR ch) {
    return TrimRight(ch).TrimLeft(ch);
}

CString& CString::Trim(LPCWSTR targets) {
    return TrimRight(targets).TrimLeft(targets);
}

int CString::Replace(WCHAR chOld, WCHAR chNew) {
    int count = 0;
    for (auto& c : s_)
        if (c == chOld) {
            c = chNew;
            ++count;
        }
    return count;
}

int CString::Replace(LPCWSTR oldText, LPCWSTR newText) {
    const auto from = ViewOf(oldText);
    const auto to = ViewOf(newText);
    if (from.empty())
        return 0;
    int count = 0;
    std::u16string out;
    std::size_t at = 0;
    for (std::size_t found; (found = s_.find(from, at)) != std::u16string::npos;
         at = found + from.size()) {
        out.append(s_, at, found - at);
        out += to;
        ++count;
    }
    out.append(s_, at);
    s_ = std::move(out);
    return count;
}

int CString::Remove(WCHAR ch) {
    const auto before = s_.size();
    std::erase(s_, ch);
    return static_cast<int>(before - s_.size());
}

int CString::Insert(int iIndex, WCHAR ch) {
    const WCHAR text[2] = {ch, 0};
    return Insert(iIndex, text);
}

int CString::Insert(int iIndex, LPCWSTR text) {
    const int at = std::clamp(iIndex, 0, GetLength());
    s_.insert(static_cast<std::size_t>(at), ViewOf(text));
    return GetLength();
}

int CString::Delete(int iIndex, int nCount) {
    const long long length = GetLength();
    const long long index = std::max(iIndex, 0);
    long long count = std::max(nCount, 0);
    if (index + count > length)
        count = length - index;
    if (count > 0)
        s_.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
    return GetLength();
}

void CString::FormatV(LPCWSTR format, va_list args) {
    s_ = format != nullptr ? platform::base::WideStringFormatV(format, args) : std::u16string();
}

void CString::Format(LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::Format(UINT nFormatID, ...) {
    CString format;
    if (!format.LoadString(nFormatID))
        return;
    va_list args;
    va_start(args, nFormatID);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormatV(LPCWSTR format, va_list args) {
    if (format != nullptr)
        s_ += platform::base::WideStringFormatV(format, args);
}

void CString::AppendFormat(LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

BOOL CString::LoadString(UINT nID) {
    return LoadString(AfxGetResourceHandle(), nID);
}

BOOL CString::LoadString(HINSTANCE hInstance, UINT nID) {
    // A string-table entry holds at most 65535 characters.
    std::vector<WCHAR> buffer(65536);
    const int length =
        ::LoadStringW(hInstance, nID, buffer.data(), static_cast<int>(buffer.size()));
    s_.assign(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
    return length > 0;
}

LPWSTR CString::GetBuffer() {
    return s_.data();
}

LPWSTR CString::GetBuffer(int nMinBufferLength) {
    if (nMinBufferLength > GetLength())
        s_.resize(static_cast<std::size_t>(nMinBufferLength), u'\0');
    return s_.data();
}

LPWSTR CString::GetBufferSetLength(int nLength) {
    s_.resize(static_cast<std::size_t>(std::max(nLength, 0)), u'\0');
    return s_.data();
}

void CString::ReleaseBuffer(int nNewLength) {
    // The lent buffer ends at the string's present size: a length beyond it is cut there.
    const std::size_t length = nNewLength < 0
                                   ? platform::base::WideLengthBounded(s_.data(), s_.size())
                                   : std::min(static_cast<std::size_t>(nNewLength), s_.size());
    s_.resize(length);
}

void CString::Preallocate(int nLength) {
    if (nLength > 0)
        s_.reserve(static_cast<std::size_t>(nLength));
}

CString operator+(const CString& a, const CString& b) {
    CString out(a);
    out += b;
    return out;
}

CString operator+(const CString& a, LPCWSTR b) {
    CString out(a);
    out += b;
    return out;
}

CString operator+(LPCWSTR a, const CString& b) {
    CString out;
    out += a;
    out += b;
    return out;
}

CString operator+(const CString& a, WCHAR b) {
    CString out(a);
    out += b;
    return out;
}

CString operator+(WCHAR a, const CString& b) {
    CString out(a);
    out += b;
    return out;
}

bool operator==(const CString& a, const CString& b) {
    return a.Str() == b.Str();
}
bool operator==(const CString& a, LPCWSTR b) {
    return a.Compare(b) == 0;
}
bool operator==(LPCWSTR a, const CString& b) {
    return b.Compare(a) == 0;
}
bool operator!=(const CString& a, const CString& b) {
    return !(a == b);
}
bool operator!=(const CString& a, LPCWSTR b) {
    return !(a == b);
}
bool operator!=(LPCWSTR a, const CString& b) {
    return !(a == b);
}
bool operator<(const CString& a, const CString& b) {
    return a.Str() < b.Str();
}
bool operator>(const CString& a, const CString& b) {
    return b < a;
}
bool operator<=(const CString& a, const CString& b) {
    return !(b < a);
}
bool operator>=(const CString& a, const CString& b) {
    return !(a < b);
}
