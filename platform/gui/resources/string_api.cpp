// LoadStringW: strings are kept in blocks of 16, block (id / 16) + 1, each string a 16-bit
// length followed by that many characters.
#include "platform/gui/resources/module_resources.h"
#include "platform/gui/resources/string_block.h"
#include "platform/gui/resources/winuser_resources.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

using namespace platform::gui::resources;

namespace platform::gui::resources {

// Reads strings out of the 16-string blocks and loads bitmaps by name. A string id picks a block
// and a slot; the block is walked from its start, and the text found is either copied out or
// handed back as a pointer into the resource. Missing and empty strings are treated alike.
std::optional<std::u16string_view> StringOfBlock(std::span<const std::uint8_t> block,
                                                 unsigned index) {
    ByteReader reader(block);
    // A block has no index, so the strings before the wanted one must be stepped over. An empty
    // string takes just its two length bytes.
    for (unsigned i = 0; i < 16; ++i) {
        auto length = reader.U16();
        if (!length)
            return std::nullopt;
        const std::size_t start = reader.Offset();
        if (!reader.Skip(std::size_t{*length} * 2))
            return std::nullopt;
        if (i == index)
            return std::u16string_view(reinterpret_cast<const char16_t*>(block.data() + start),
                                       *length);
    }
    return std::nullopt;
}

} // namespace platform::gui::resources

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (lpBuffer == nullptr || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string_view text;
    // Id 130 is in block 130 / 16 + 1 = 9, at slot 130 & 15 = 2.
    const ResourceEntry* block =
        uID <= 0xFFFF ? FindEntry(hInstance, RT_STRING, MAKEINTRESOURCEW((uID >> 4) + 1)) : nullptr;
    if (block != nullptr) {
        // The block's bytes sit at an even address (entries are 4-byte aligned).
        auto found = StringOfBlock(block->data, uID & 15);
        if (found)
            text = *found;
        if (text.empty())
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    // This case must come before the copy, where cchBufferMax - 1 would turn -1 into a huge size.
    // The buffer argument is really the address of a pointer here.
    if (cchBufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text.empty() ? nullptr : text.data();
        return static_cast<int>(text.size());
    }
    // One place is kept for the terminator: a buffer of 5 takes 4 characters, a buffer of 1 none.
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(cchBufferMax - 1));
    text.copy(lpBuffer, count);
    lpBuffer[count] = 0;
    return static_cast<int>(count);
}

HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
    // A null module is refused here, while FindResourceW takes it as the program's image.
    if (hInstance == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HBITMAP>(LoadImageW(hInstance, lpBitmapName, IMAGE_BITMAP, 0, 0, 0));
}
