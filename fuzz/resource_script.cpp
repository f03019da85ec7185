// Resource scripts as the resource compiler reads them, with a header and an image file
// they may include: the first two bytes give the lengths of "resource.h" and "image.bin",
// the rest is split into them and the script. What compiles is written as a resource file
// and read back.
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/support/fuzz_input.h"
#include "platform/gui/resources/resource_table.h"
#include "tools/rc/rc_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::size_t headerSize = input.U8() * 4u;
    const std::size_t imageSize = input.U8() * 8u;
    auto text = [](std::span<const std::uint8_t> bytes) {
        return std::string(bytes.begin(), bytes.end());
    };
    std::map<std::string, std::string> files;
    files["resource.h"] = text(input.Bytes(headerSize));
    files["image.bin"] = text(input.Bytes(imageSize));
    files["script.rc"] = text(input.Rest());
    const rc::FileReader reader = [&files](const std::string& path, std::string& bytes) {
        auto it = files.find(path);
        if (it == files.end())
            return false;
        bytes = it->second;
        return true;
    };
    const rc::CompileResult result = rc::Compile("script.rc", rc::CompileOptions{}, reader);
    if (result.ok) {
        const auto file = rc::WriteResourceFile(result.resources);
        platform::gui::resources::ResourceTable table;
        if (!table.Parse(file) || table.Entries().size() != result.resources.size())
            __builtin_trap();
    }
    return 0;
}
