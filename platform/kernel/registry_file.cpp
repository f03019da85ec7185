#include "platform/kernel/registry_file.h"

#include <cstdio>

#include "platform/base/wide_string.h"

namespace platform::kernel {
namespace {

constexpr char16_t kHeader[] = u"Windows Registry Editor Version 5.00";

struct RootName {
    RegistryRoot root;
    std::u16string_view name;
};

constexpr RootName kRootNames[] = {
    {RegistryRoot::LocalMachine, u"HKEY_LOCAL_MACHINE"},
    {RegistryRoot::Users, u"HKEY_USERS"},
    {RegistryRoot::CurrentUser, u"HKEY_CURRENT_USER"},
    {RegistryRoot::ClassesRoot, u"HKEY_CLASSES_ROOT"},
    {RegistryRoot::LocalMachine, u"HKLM"},
    {RegistryRoot::Users, u"HKU"},
    {RegistryRoot::CurrentUser, u"HKCU"},
    {RegistryRoot::ClassesRoot, u"HKCR"},
};

std::u16string_view RootText(RegistryRoot root) {
    for (const auto& r : kRootNames)
        if (r.root == root)
            return r.name;
    return u"";
}

// --- writing ---

std::u16string Escaped(std::u16string_view text) {
    std::u16string out;
    for (const char16_t c : text) {
        if (c == u'\\' || c == u'"')
            out.push_back(u'\\');
        out.push_back(c);
    }
    return out;
}

// A REG_SZ whose data are one terminated string without line breaks is written as text.
bool WritableAsText(const RegistryValue& v, std::u16string* text) {
    if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2 != 0)
        return false;
    const std::size_t chars = v.data.size() / 2;
    text->clear();
    for (std::size_t i = 0; i < chars; ++i) {
        const char16_t c = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
        if (i + 1 == chars)
            return c == 0;
        if (c == 0 || c == u'\r' || c == u'\n')
            return false;
        text->push_back(c);
    }
    return false;
}

void AppendHexList(std::u16string& line, std::u16string& out, const std::vector<BYTE>& data) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Lines stay within 80 columns: continue on an indented line after a '\'.
        if (line.size() + 3 > 79) {
            out += line + u"\\\r\n";
            line = u"  ";
        }
        line.push_back(kDigits[data[i] >> 4]);
        line.push_back(kDigits[data[i] & 0xF]);
        if (i + 1 < data.size())
            line.push_back(u',');
    }
}

void AppendValue(std::u16string& out, const RegistryValue& v) {
    std::u16string line = v.name.empty() ? u"@=" : u"\"" + Escaped(v.name) + u"\"=";
    std::u16string text;
    if (WritableAsText(v, &text)) {
        line += u"\"" + Escaped(text) + u"\"";
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        const ULONG d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (ULONG(v.data[3]) << 24);
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(d));
        for (const char* p = digits; *p != 0; ++p)
            line.push_back(static_cast<char16_t>(*p));
    } else {
        if (v.type == REG_BINARY) {
            line += u"hex:";
        } else {
            char prefix[24];
            std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(v.type));
            for (const char* p = prefix; *p != 0; ++p)
                line.push_back(static_cast<char16_t>(*p));
        }
        AppendHexList(line, out, v.data);
    }
    out += line + u"\r\n";
}

// --- reading ---

std::u16string Decode(std::string_view bytes, std::string* error) {
    if (bytes.size() >= 2 && static_cast<BYTE>(bytes[0]) == 0xFF &&
        static_cast<BYTE>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0) {
            *error = "UTF-16 file with an odd number of bytes";
            return {};
        }
        std::u16string text;
        text.reserve(bytes.size() / 2 - 1);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<BYTE>(bytes[i]) |
                                                 (static_cast<BYTE>(bytes[i + 1]) << 8)));
        return text;
    }
    if (bytes.size() >= 2 && static_cast<BYTE>(bytes[0]) == 0xFE &&
        static_cast<BYTE>(bytes[1]) == 0xFF) {
        *error = "big-endian UTF-16 is not supported";
        return {};
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return base::FromUtf8(bytes);
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r'))
        s.remove_suffix(1);
    return s;
}

class Parser {
public:
    explicit Parser(RegFileParse& result) : result_(result) {}

    bool Fail(std::size_t line, std::string message) {
        result_.errorLine = line;
        result_.error = std::move(message);
        result_.ops.clear();
        return false;
    }

    // Reads a quoted string starting at s[pos] == '"'; pos ends after the closing quote.
    bool Quoted(std::u16string_view s, std::size_t& pos, std::u16string* out, std::size_t line) {
        out->clear();
        for (++pos; pos < s.size(); ++pos) {
            const char16_t c = s[pos];
            if (c == u'"') {
                ++pos;
                return true;
            }
            if (c == u'\\') {
                if (pos + 1 >= s.size() || (s[pos + 1] != u'\\' && s[pos + 1] != u'"'))
                    return Fail(line, "a backslash must be written \\\\ inside quotes");
                ++pos;
            }
            out->push_back(s[pos]);
        }
        return Fail(line, "missing closing quote");
    }

    bool Section(std::u16string_view s, std::size_t line) {
        if (s.back() != u']')
            return Fail(line, "a key line must end with ']'");
        s = s.substr(1, s.size() - 2);
        const bool remove = !s.empty() && s.front() == u'-';
        if (remove)
            s.remove_prefix(1);
        const std::size_t slash = s.find(u'\\');
        const std::u16string_view rootText = s.substr(0, slash);
        const RootName* root = nullptr;
        for (const auto& r : kRootNames)
            if (base::EqualNoCase(r.name, rootText))
                root = &r;
        if (root == nullptr)
            return Fail(line, "unknown root key");
        const std::u16string_view path =
            slash == std::u16string_view::npos ? std::u16string_view() : s.substr(slash + 1);
        if (path.empty())
            return Fail(line, "a root key cannot be created or deleted");
        for (std::size_t at = 0;;) {
            const std::size_t next = path.find(u'\\', at);
            const auto part = path.substr(at, next == std::u16string_view::npos ? next : next - at);
            if (part.empty() || part.size() > RegistryStore::kMaxKeyNameChars)
                return Fail(line, "empty or over-long key name");
            if (next == std::u16string_view::npos)
                break;
            at = next + 1;
        }
        haveKey_ = !remove;
        root_ = root->root;
        path_ = std::u16string(path);
        result_.ops.push_back({remove ? RegFileOp::Kind::DeleteKey : RegFileOp::Kind::CreateKey,
                               root_,
                               path_,
                               {},
                               line});
        return true;
    }

    bool HexList(std::u16string_view s, std::vector<BYTE>* out, std::size_t line) {
        out->clear();
        std::size_t pos = 0;
        for (;;) {
            while (pos < s.size() && (s[pos] == u' ' || s[pos] == u'\t'))
                ++pos;
            if (pos == s.size())
                return out->empty() ? true : Fail(line, "hex list ends with a comma");
            int value = 0, digits = 0;
            while (pos < s.size() && base::HexDigitValue(s[pos]) >= 0 && digits < 3) {
                value = value * 16 + base::HexDigitValue(s[pos++]);
                ++digits;
            }
            if (digits == 0 || digits > 2)
                return Fail(line, "a hex list holds bytes of two hex digits");
            out->push_back(static_cast<BYTE>(value));
            while (pos < s.size() && (s[pos] == u' ' || s[pos] == u'\t'))
                ++pos;
            if (pos == s.size())
                return true;
            if (s[pos++] != u',')
                return Fail(line, "bytes of a hex list are separated by commas");
        }
    }

    bool Value(std::u16string_view s, std::size_t line) {
        RegFileOp op{RegFileOp::Kind::SetValue, root_, path_, {}, line};
        std::size_t pos = 0;
        if (s[0] == u'@') {
            pos = 1;
        } else if (!Quoted(s, pos, &op.value.name, line)) {
            return false;
        }
        if (op.value.name.size() > RegistryStore::kMaxValueNameChars)
            return Fail(line, "value name too long");
        while (pos < s.size() && (s[pos] == u' ' || s[pos] == u'\t'))
            ++pos;
        if (pos == s.size() || s[pos] != u'=')
            return Fail(line, "expected '=' after the value name");
        const std::u16string_view data = Trim(s.substr(pos + 1));
        if (!haveKey_)
            return Fail(line, "a value line outside a key section");
        if (data == u"-") {
            op.kind = RegFileOp::Kind::DeleteValue;
        } else if (!data.empty() && data[0] == u'"') {
            std::size_t at = 0;
            std::u16string text;
            if (!Quoted(data, at, &text, line))
                return false;
            if (at != data.size())
                return Fail(line, "text after the closing quote");
            op.value.type = REG_SZ;
            for (const char16_t c : text) {
                op.value.data.push_back(static_cast<BYTE>(c));
                op.value.data.push_back(static_cast<BYTE>(c >> 8));
            }
            op.value.data.push_back(0);
            op.value.data.push_back(0);
        } else if (data.substr(0, 6) == u"dword:") {
            const auto digits = data.substr(6);
            if (digits.empty() || digits.size() > 8)
                return Fail(line, "dword: takes one to eight hex digits");
            ULONG d = 0;
            for (const char16_t c : digits) {
                if (base::HexDigitValue(c) < 0)
                    return Fail(line, "dword: takes hex digits");
                d = d * 16 + static_cast<ULONG>(base::HexDigitValue(c));
            }
            op.value.type = REG_DWORD;
            op.value.data = {BYTE(d), BYTE(d >> 8), BYTE(d >> 16), BYTE(d >> 24)};
        } else if (data.substr(0, 3) == u"hex") {
            std::size_t at = 3;
            op.value.type = REG_BINARY;
            if (at < data.size() && data[at] == u'(') {
                const std::size_t close = data.find(u')', at);
                if (close == std::u16string_view::npos || close == at + 1 || close > at + 9)
                    return Fail(line, "hex(type) takes one to eight hex digits");
                ULONG type = 0;
                for (std::size_t i = at + 1; i < close; ++i) {
                    if (base::HexDigitValue(data[i]) < 0)
                        return Fail(line, "hex(type) takes hex digits");
                    type = type * 16 + static_cast<ULONG>(base::HexDigitValue(data[i]));
                }
                op.value.type = type;
                at = close + 1;
            }
            if (at >= data.size() || data[at] != u':')
                return Fail(line, "expected ':' after hex");
            if (!HexList(data.substr(at + 1), &op.value.data, line))
                return false;
        } else {
            return Fail(line, "unknown value format");
        }
        result_.ops.push_back(std::move(op));
        return true;
    }

    bool Run(std::u16string_view text) {
        std::vector<std::u16string_view> lines;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = text.find(u'\n', at);
            lines.push_back(text.substr(at, end == std::u16string_view::npos ? end : end - at));
            if (end == std::u16string_view::npos)
                break;
            at = end + 1;
        }
        std::size_t i = 0;
        while (i < lines.size() && Trim(lines[i]).empty())
            ++i;
        if (i == lines.size() || Trim(lines[i]) != kHeader)
            return Fail(i + 1, "the file does not start with the registry editor header");
        for (++i; i < lines.size(); ++i) {
            const std::size_t lineNumber = i + 1;
            std::u16string logical(Trim(lines[i]));
            if (logical.empty() || logical[0] == u';')
                continue;
            if (logical[0] == u'[') {
                if (!Section(logical, lineNumber))
                    return false;
                continue;
            }
            // A hex value may continue over several lines, each ending with '\' (no other
            // value line can end with one: text values end with their closing quote).
            while (!logical.empty() && logical.back() == u'\\' && i + 1 < lines.size()) {
                logical.pop_back();
                logical += Trim(lines[++i]);
            }
            if (!Value(logical, lineNumber))
                return false;
        }
        return true;
    }

private:
    RegFileParse& result_;
    bool haveKey_ = false;
    RegistryRoot root_ = RegistryRoot::LocalMachine;
    std::u16string path_;
};

} // namespace

std::string FormatRegFile(const std::vector<RegFileKey>& keys) {
    std::u16string text = kHeader;
    text += u"\r\n\r\n";
    for (const auto& key : keys) {
        text += u"[";
        text += RootText(key.root);
        text += u"\\" + key.path + u"]\r\n";
        for (const auto& v : key.values)
            AppendValue(text, v);
        text += u"\r\n";
    }
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + 2 * text.size());
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

RegFileParse ParseRegFile(std::string_view bytes) {
    RegFileParse result;
    std::string error;
    const std::u16string text = Decode(bytes, &error);
    if (!error.empty()) {
        result.errorLine = 1;
        result.error = error;
        return result;
    }
    Parser(result).Run(text);
    return result;
}

} // namespace platform::kernel
