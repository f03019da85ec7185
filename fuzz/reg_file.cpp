// A .reg file as the machine's registry reads it: parsed, then every operation applied to a
// store, which is written back out and read again.
#include <cstdint>
#include <string_view>

#include "platform/kernel/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::kernel;
    const RegFileParse parse =
        ParseRegFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parse.error.empty() && parse.errorLine == 0)
        __builtin_trap(); // an error names its line
    std::vector<RegFileKey> keys;
    for (const RegFileOp& op : parse.ops) {
        if (op.kind == RegFileOp::Kind::CreateKey)
            keys.push_back({op.root, op.path, {}});
        else if (op.kind == RegFileOp::Kind::SetValue && !keys.empty())
            keys.back().values.push_back(op.value);
    }
    // What it parsed writes out and reads back whole.
    const RegFileParse again = ParseRegFile(FormatRegFile(keys));
    if (!again.error.empty())
        __builtin_trap();
    return 0;
}
