#include "platform/base/guid_string.h"

#include <cstdint>

#include "platform/base/wide_string.h"

namespace platform::base {
namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

void PutHex(WCHAR* out, std::size_t& pos, std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i)
        out[pos++] = kHex[(value >> (4 * i)) & 0xF];
}

bool ReadHex(std::u16string_view text, std::size_t pos, int digits, std::uint64_t* value) {
    std::uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigitValue(text[pos + static_cast<std::size_t>(i)]);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    *value = v;
    return true;
}

} // namespace

void FormatGuid(const GUID& guid, WCHAR (&out)[kGuidStringLength + 1]) {
    std::size_t pos = 0;
    out[pos++] = u'{';
    PutHex(out, pos, guid.Data1, 8);
    out[pos++] = u'-';
    PutHex(out, pos, guid.Data2, 4);
    out[pos++] = u'-';
    PutHex(out, pos, guid.Data3, 4);
    out[pos++] = u'-';
    PutHex(out, pos, guid.Data4[0], 2);
    PutHex(out, pos, guid.Data4[1], 2);
    out[pos++] = u'-';
    for (int i = 2; i < 8; ++i)
        PutHex(out, pos, guid.Data4[i], 2);
    out[pos++] = u'}';
    out[pos] = 0;
}

std::u16string GuidToString(const GUID& guid) {
    WCHAR text[kGuidStringLength + 1];
    FormatGuid(guid, text);
    return std::u16string(text, kGuidStringLength);
}

bool ParseGuid(std::u16string_view text, GUID* guid) {
    if (text.size() != kGuidStringLength || text[0] != u'{' || text[37] != u'}' ||
        text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-')
        return false;
    std::uint64_t d1, d2, d3, b;
    if (!ReadHex(text, 1, 8, &d1) || !ReadHex(text, 10, 4, &d2) || !ReadHex(text, 15, 4, &d3))
        return false;
    GUID g;
    g.Data1 = static_cast<ULONG>(d1);
    g.Data2 = static_cast<USHORT>(d2);
    g.Data3 = static_cast<USHORT>(d3);
    static constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, &b))
            return false;
        g.Data4[i] = static_cast<UCHAR>(b);
    }
    *guid = g;
    return true;
}

} // namespace platform::base
