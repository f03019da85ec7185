#include "platform/win32/registry_text.h"

#include <cstring>

namespace platform::win32 {

std::vector<std::u16string> RegistryStrings(const kernel::RegistryStore::KeyRef& key,
                                            std::u16string_view name) {
    kernel::RegistryValue value;
    std::vector<std::u16string> strings;
    if (!NT_SUCCESS(kernel::CurrentRegistry().QueryValue(key, name, &value)) ||
        (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ))
        return strings;
    std::u16string all(value.data.size() / sizeof(WCHAR), u'\0');
    std::memcpy(all.data(), value.data.data(), all.size() * sizeof(WCHAR));
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = std::min(all.find(u'\0', start), all.size());
        if (end == start)
            break;
        strings.push_back(all.substr(start, end - start));
        start = end + 1;
        if (value.type != REG_MULTI_SZ)
            break;
    }
    return strings;
}

std::u16string RegistryString(const kernel::RegistryStore::KeyRef& key, std::u16string_view name) {
    auto strings = RegistryStrings(key, name);
    return strings.empty() ? std::u16string() : strings.front();
}

} // namespace platform::win32
