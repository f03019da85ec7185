// Compiled resources as an image carries them: the resource entries, and the contents
// programs read from them (string-table blocks, version information by path, dialog
// templates, toolbar layouts). The first byte picks the reader.
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_input.h"
#include "platform/gui/resources/resource_table.h"
#include "platform/gui/resources/string_block.h"
#include "platform/gui/resources/toolbar_block.h"
#include "platform/gui/resources/version_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::gui::resources;
    fuzz::Input input(data, size);
    const std::uint8_t pick = input.U8();
    const auto bytes = input.Rest();
    switch (pick % 4) {
    case 0: {
        ResourceTable table;
        if (table.Parse(bytes))
            for (const auto& entry : table.Entries())
                table.FindPreferred(entry.type, entry.name, 0x0407);
        break;
    }
    case 1: {
        // Blocks sit at even addresses in an image.
        const std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
        StringOfBlock(block, (pick >> 2) & 15);
        break;
    }
    case 3:
        if (const auto layout = ToolbarOfBlock(bytes))
            for (std::uint16_t command : layout->commands)
                static_cast<void>(command);
        break;
    default: {
        static const char16_t* const kPaths[] = {u"\\", u"\\VarFileInfo\\Translation",
                                                 u"\\StringFileInfo\\040904b0\\ProductName",
                                                 u"\\StringFileInfo\\040904B0\\FileVersion\\"};
        FindVersionValue(bytes, kPaths[(pick >> 2) & 3]);
        break;
    }
    }
    return 0;
}
