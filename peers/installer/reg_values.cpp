#include "peers/installer/reg_values.h"

#include "platform/base/wide_string.h"

namespace peers::installer {
namespace {

constexpr std::u16string_view kRelativeRoot = u"HKR";
constexpr std::string_view kMachineSection = "[HKEY_LOCAL_MACHINE\\";

// The UTF-16LE file bytes (after the byte-order mark) as UTF-8.
std::string ToUtf8Text(const std::string& fileBytes) {
    std::u16string text;
    for (std::size_t i = 2; i + 1 < fileBytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(fileBytes[i]) |
                                             static_cast<unsigned char>(fileBytes[i + 1]) << 8));
    return platform::base::ToUtf8(text);
}

std::string Replace(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at; (at = text.find(from, pos)) != std::string_view::npos;
         pos = at + from.size()) {
        out.append(text.substr(pos, at - pos));
        out.append(to);
    }
    out.append(text.substr(pos));
    return out;
}

} // namespace

platform::kernel::RegistryValue Dword(std::u16string_view name, std::uint32_t value) {
    platform::kernel::RegistryValue v{std::u16string(name), REG_DWORD, {}};
    for (int i = 0; i < 4; ++i)
        v.data.push_back(static_cast<BYTE>(value >> (8 * i)));
    return v;
}

platform::kernel::RegistryValue String(std::u16string_view name, std::u16string_view text) {
    platform::kernel::RegistryValue v{std::u16string(name), REG_SZ, {}};
    for (const char16_t c : text) {
        v.data.push_back(static_cast<BYTE>(c));
        v.data.push_back(static_cast<BYTE>(c >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

std::string RelativeRegText(const std::vector<RegKey>& keys) {
    // Formatted under a stand-in root key, whose section prefix then becomes the relative
    // root.
    std::vector<platform::kernel::RegFileKey> rooted;
    for (const auto& k : keys) {
        std::u16string path(kRelativeRoot);
        if (!k.path.empty())
            path += u"\\" + k.path;
        rooted.push_back({platform::kernel::RegistryRoot::LocalMachine, path, k.values});
    }
    const std::string text = ToUtf8Text(platform::kernel::FormatRegFile(rooted));
    return Replace(text, std::string(kMachineSection) + "HKR", "[HKR");
}

std::string RebaseRegText(std::string_view relativeText, std::u16string_view keyBelowMachine) {
    const std::string base = std::string(kMachineSection) + platform::base::ToUtf8(keyBelowMachine);
    std::string out = Replace(relativeText, "\n[HKR", "\n" + base);
    out = Replace(out, "\n[-HKR", "\n[-" + base.substr(1));
    return out;
}

} // namespace peers::installer
