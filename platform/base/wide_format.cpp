#include "platform/base/wide_format.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/base/wide_string.h"

namespace platform::base {
namespace {

// Collects output: stores what fits (leaving room for the terminator) and counts everything.
template <typename CharT>
class Sink {
public:
    Sink(CharT* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void Put(CharT c) {
        if (capacity_ != 0 && length_ < capacity_ - 1)
            buffer_[length_] = c;
        ++length_;
    }
    void Repeat(CharT c, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            Put(c);
    }
    template <typename Range>
    void PutAll(const Range& r) {
        for (auto c : r)
            Put(static_cast<CharT>(c));
    }

    FormatResult Finish(bool invalid) const {
        FormatResult r;
        r.length = length_;
        r.invalid = invalid;
        if (capacity_ == 0) {
            r.truncated = true;
            return r;
        }
        r.written = length_ < capacity_ - 1 ? length_ : capacity_ - 1;
        buffer_[r.written] = 0;
        r.truncated = length_ > r.written;
        return r;
    }

private:
    CharT* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

enum class Size { None, Hh, H, L, LL, Ptr, I32, I64, Wide, LongDouble };

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
    Size size = Size::None;
};

// Pads a finished field to the spec's width.
template <typename CharT, typename Range>
void EmitField(Sink<CharT>& sink, const Spec& spec, const Range& body) {
    const std::size_t n = body.size();
    const std::size_t pad = spec.width > 0 && static_cast<std::size_t>(spec.width) > n
                                ? static_cast<std::size_t>(spec.width) - n
                                : 0;
    if (!spec.left)
        sink.Repeat(CharT(' '), pad);
    sink.PutAll(body);
    if (spec.left)
        sink.Repeat(CharT(' '), pad);
}

// An integer field: sign or prefix, precision as minimum digits, zero or space padding.
template <typename CharT>
void EmitInteger(Sink<CharT>& sink, const Spec& spec, std::uint64_t magnitude, bool negative,
                 bool isSigned, unsigned base, bool upper) {
    char digits[32];
    int nd = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    if (!(magnitude == 0 && spec.precision == 0)) {
        do {
            digits[nd++] = set[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    std::string prefix;
    if (isSigned) {
        if (negative)
            prefix = "-";
        else if (spec.plus)
            prefix = "+";
        else if (spec.space)
            prefix = " ";
    }
    if (spec.alt && nd > 0 && !(nd == 1 && digits[0] == '0')) {
        if (base == 16)
            prefix = upper ? "0X" : "0x";
        else if (base == 8 && (spec.precision <= nd))
            prefix = "0";
    }
    int zeros = spec.precision > nd ? spec.precision - nd : 0;
    const int body = static_cast<int>(prefix.size()) + zeros + nd;
    if (spec.zero && !spec.left && spec.precision < 0 && spec.width > body)
        zeros += spec.width - body;
    std::string text = prefix;
    text.append(static_cast<std::size_t>(zeros), '0');
    for (int i = nd - 1; i >= 0; --i)
        text.push_back(digits[i]);
    EmitField(sink, spec, text);
}

// Whether a %c/%s (lower case) or %C/%S argument is wide: lower case is the format's own
// character type and upper case the other one, unless h (narrow) or l/w (wide) says which.
bool WideArgument(bool lowerCase, bool wideFormat, Size size) {
    if (size == Size::H)
        return false;
    if (size == Size::L || size == Size::Wide)
        return true;
    return lowerCase == wideFormat;
}

template <typename CharT>
struct Other;
template <>
struct Other<WCHAR> {
    using type = char;
};
template <>
struct Other<char> {
    using type = WCHAR;
};

template <typename CharT>
std::basic_string<CharT> Convert(std::basic_string_view<typename Other<CharT>::type> text) {
    if constexpr (std::is_same_v<CharT, WCHAR>)
        return FromUtf8(text);
    else
        return ToUtf8(text);
}

template <typename CharT>
std::size_t Length(const CharT* s) {
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

template <typename CharT>
FormatResult FormatCore(CharT* buffer, std::size_t capacity, const CharT* format, va_list args) {
    using OtherT = typename Other<CharT>::type;
    constexpr bool kWide = std::is_same_v<CharT, WCHAR>;
    Sink<CharT> sink(buffer, capacity);
    bool invalid = false;
    va_list ap;
    va_copy(ap, args);

    const CharT* p = format;
    while (*p != 0) {
        if (*p != CharT('%')) {
            sink.Put(*p++);
            continue;
        }
        const CharT* start = p++;
        Spec spec;
        for (;; ++p) {
            if (*p == CharT('-'))
                spec.left = true;
            else if (*p == CharT('+'))
                spec.plus = true;
            else if (*p == CharT(' '))
                spec.space = true;
            else if (*p == CharT('#'))
                spec.alt = true;
            else if (*p == CharT('0'))
                spec.zero = true;
            else
                break;
        }
        if (*p == CharT('*')) {
            spec.width = va_arg(ap, int);
            if (spec.width < 0) {
                spec.left = true;
                spec.width = -spec.width;
            }
            ++p;
        } else {
            while (*p >= CharT('0') && *p <= CharT('9') && spec.width < 100000)
                spec.width = spec.width * 10 + static_cast<int>(*p++ - CharT('0'));
        }
        if (*p == CharT('.')) {
            ++p;
            spec.precision = 0;
            if (*p == CharT('*')) {
                spec.precision = va_arg(ap, int);
                if (spec.precision < 0)
                    spec.precision = -1;
                ++p;
            } else {
                while (*p >= CharT('0') && *p <= CharT('9') && spec.precision < 100000)
                    spec.precision = spec.precision * 10 + static_cast<int>(*p++ - CharT('0'));
            }
        }
        if (*p == CharT('h')) {
            spec.size = Size::H;
            if (*++p == CharT('h')) {
                spec.size = Size::Hh;
                ++p;
            }
        } else if (*p == CharT('l')) {
            spec.size = Size::L;
            if (*++p == CharT('l')) {
                spec.size = Size::LL;
                ++p;
            }
        } else if (*p == CharT('w')) {
            spec.size = Size::Wide;
            ++p;
        } else if (*p == CharT('I')) {
            if (p[1] == CharT('6') && p[2] == CharT('4')) {
                spec.size = Size::I64;
                p += 3;
            } else if (p[1] == CharT('3') && p[2] == CharT('2')) {
                spec.size = Size::I32;
                p += 3;
            } else {
                spec.size = Size::Ptr;
                ++p;
            }
        } else if (*p == CharT('z') || *p == CharT('t') || *p == CharT('j')) {
            spec.size = Size::Ptr;
            ++p;
        } else if (*p == CharT('L')) {
            spec.size = Size::LongDouble;
            ++p;
        }

        const CharT conv = *p;
        if (conv != 0)
            ++p;
        const bool sixtyFour = spec.size == Size::LL || spec.size == Size::I64 ||
                               spec.size == Size::Ptr || spec.size == Size::LongDouble;
        switch (static_cast<char32_t>(conv)) {
        case U'%':
            sink.Put(CharT('%'));
            break;
        case U'd':
        case U'i': {
            std::int64_t v;
            if (sixtyFour)
                v = va_arg(ap, long long);
            else if (spec.size == Size::H)
                v = static_cast<short>(va_arg(ap, int));
            else if (spec.size == Size::Hh)
                v = static_cast<signed char>(va_arg(ap, int));
            else
                v = va_arg(ap, int);
            const bool negative = v < 0;
            const std::uint64_t magnitude =
                negative ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
            EmitInteger(sink, spec, magnitude, negative, true, 10, false);
            break;
        }
        case U'u':
        case U'x':
        case U'X':
        case U'o': {
            std::uint64_t v;
            if (sixtyFour)
                v = va_arg(ap, unsigned long long);
            else if (spec.size == Size::H)
                v = static_cast<unsigned short>(va_arg(ap, unsigned));
            else if (spec.size == Size::Hh)
                v = static_cast<unsigned char>(va_arg(ap, unsigned));
            else
                v = va_arg(ap, unsigned);
            const unsigned base = conv == CharT('u') ? 10 : conv == CharT('o') ? 8 : 16;
            EmitInteger(sink, spec, v, false, false, base, conv == CharT('X'));
            break;
        }
        case U'p': {
            Spec ptr = spec;
            ptr.precision = 16;
            ptr.alt = false;
            EmitInteger(sink, ptr, reinterpret_cast<std::uintptr_t>(va_arg(ap, void*)), false,
                        false, 16, true);
            break;
        }
        case U'c':
        case U'C': {
            const bool wideArg = WideArgument(conv == CharT('c'), kWide, spec.size);
            const int c = va_arg(ap, int);
            std::basic_string<CharT> text;
            if (wideArg == kWide) {
                text.push_back(static_cast<CharT>(c));
            } else {
                const OtherT one[1] = {static_cast<OtherT>(c)};
                text = Convert<CharT>(std::basic_string_view<OtherT>(one, 1));
            }
            EmitField(sink, spec, text);
            break;
        }
        case U's':
        case U'S': {
            const bool wideArg = WideArgument(conv == CharT('s'), kWide, spec.size);
            const void* arg = va_arg(ap, const void*);
            std::basic_string<CharT> text;
            if (arg == nullptr) {
                for (const char* n = "(null)"; *n != 0; ++n)
                    text.push_back(static_cast<CharT>(*n));
            } else if (wideArg == kWide) {
                const auto* s = static_cast<const CharT*>(arg);
                std::size_t n = 0;
                while (s[n] != 0 && (spec.precision < 0 || n < std::size_t(spec.precision)))
                    ++n;
                text.assign(s, n);
            } else {
                const auto* s = static_cast<const OtherT*>(arg);
                text = Convert<CharT>(std::basic_string_view<OtherT>(s, Length(s)));
            }
            if (spec.precision >= 0 && text.size() > std::size_t(spec.precision))
                text.resize(std::size_t(spec.precision));
            EmitField(sink, spec, text);
            break;
        }
        case U'f':
        case U'F':
        case U'e':
        case U'E':
        case U'g':
        case U'G':
        case U'a':
        case U'A': {
            char fmt[32];
            int k = 0;
            fmt[k++] = '%';
            if (spec.left)
                fmt[k++] = '-';
            if (spec.plus)
                fmt[k++] = '+';
            if (spec.space)
                fmt[k++] = ' ';
            if (spec.alt)
                fmt[k++] = '#';
            if (spec.zero)
                fmt[k++] = '0';
            fmt[k++] = '*';
            fmt[k++] = '.';
            fmt[k++] = '*';
            fmt[k++] = static_cast<char>(conv);
            fmt[k] = 0;
            const double v = spec.size == Size::LongDouble
                                 ? static_cast<double>(va_arg(ap, long double))
                                 : va_arg(ap, double);
            char text[512];
            const int width = spec.width < 256 ? spec.width : 256;
            const int precision =
                spec.precision < 0 ? 6 : (spec.precision < 200 ? spec.precision : 200);
            const int n = std::snprintf(text, sizeof text, fmt, width, precision, v);
            const std::size_t len =
                n < 0 ? 0 : (std::size_t(n) < sizeof text ? std::size_t(n) : sizeof text - 1);
            sink.PutAll(std::string_view(text, len));
            break;
        }
        default:
            // Unknown conversion (or %n): copied as it stands.
            invalid = true;
            for (const CharT* q = start; q < p; ++q)
                sink.Put(*q);
            break;
        }
    }
    va_end(ap);
    return sink.Finish(invalid);
}

} // namespace

FormatResult FormatWideV(WCHAR* buffer, std::size_t capacity, const WCHAR* format, va_list args) {
    return FormatCore<WCHAR>(buffer, capacity, format, args);
}

FormatResult FormatWide(WCHAR* buffer, std::size_t capacity, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const FormatResult r = FormatWideV(buffer, capacity, format, args);
    va_end(args);
    return r;
}

FormatResult FormatNarrowV(char* buffer, std::size_t capacity, const char* format, va_list args) {
    return FormatCore<char>(buffer, capacity, format, args);
}

FormatResult FormatNarrow(char* buffer, std::size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const FormatResult r = FormatNarrowV(buffer, capacity, format, args);
    va_end(args);
    return r;
}

std::u16string WideStringFormatV(const WCHAR* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const FormatResult size = FormatWideV(nullptr, 0, format, measure);
    va_end(measure);
    std::u16string out(size.length + 1, u'\0');
    FormatWideV(out.data(), out.size(), format, args);
    out.resize(size.length);
    return out;
}

std::u16string WideStringFormat(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = WideStringFormatV(format, args);
    va_end(args);
    return out;
}

} // namespace platform::base
