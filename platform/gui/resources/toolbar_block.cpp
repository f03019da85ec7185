/*
 * Decodes a toolbar resource into its image size and command ids. The module lookup finds, loads
 * and sizes the resource and passes its bytes to the decoder, which checks them before building a
 * layout. Nothing in the layout points back into the resource.
 */
#include "platform/gui/resources/toolbar_block.h"

#include "platform/gui/resources/winuser_resources.h"

namespace platform::gui::resources {

namespace {

// Reads low byte first; the caller must have checked that at + 1 is inside the bytes.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

} // namespace

std::optional<ToolbarLayout> ToolbarOfBlock(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kHeader = 8;
    if (bytes.size() < kHeader || Word(bytes, 0) != 1)
        return std::nullopt;
    ToolbarLayout layout;
    layout.width = Word(bytes, 2);
    layout.height = Word(bytes, 4);
    const std::size_t count = Word(bytes, 6);
    // The count is checked against the real size before the loop reads: 3 commands need 8 + 6 = 14
    // bytes.
    if (layout.width < 1 || layout.height < 1 || layout.width > 256 || layout.height > 256 ||
        bytes.size() < kHeader + 2 * count)
        return std::nullopt;
    for (std::size_t i = 0; i < count; ++i)
        layout.commands.push_back(Word(bytes, kHeader + 2 * i));
    return layout;
}

std::optional<ToolbarLayout> LoadToolbarLayout(HMODULE module, UINT id) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)), RT_TOOLBAR);
    if (found == nullptr)
        return std::nullopt;
    HGLOBAL loaded = LoadResource(module, found);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
    if (bytes == nullptr)
        return std::nullopt;
    return ToolbarOfBlock(std::span(bytes, SizeofResource(module, found)));
}

} // namespace platform::gui::resources
