// Version texts as the control panel reads them from the registry ("4.09.00.0904"): any
// characters, not terminated, read within their length; fields that were not read stay 0.
#include <cstdint>
#include <cstring>
#include <vector>

#include "panel/support/system_info_version_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text exactly as long as the input, so that a read past it is caught.
    std::vector<WCHAR> text(size / sizeof(WCHAR));
    if (!text.empty())
        std::memcpy(text.data(), data, text.size() * sizeof(WCHAR));
    int fields[4] = {-1, -1, -1, -1};
    const int read = ReadVersionFields(text.data(), text.size(), fields);
    if (read < 0 || read > 4)
        __builtin_trap();
    for (int i = read; i < 4; ++i)
        if (fields[i] != 0)
            __builtin_trap(); // a field not read must not keep another value
    return 0;
}
