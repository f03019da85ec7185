// Images of a program's resources for LoadImageW, LoadIconW and LoadBitmapW: a bitmap
// resource is a packed DIB as it stands; an icon (a cursor) is a group directory whose entries
// name separate image resources, put back together here as the bytes of an ICO (CUR) file.
#include <mutex>

#include "platform/gui/resources/image_source.h"
#include "platform/gui/resources/module_resources.h"
#include "platform/gui/resources/winuser_resources.h"

namespace platform::gui::resources {

namespace {

void Put16(std::vector<BYTE>& out, std::uint32_t v) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}

void Put32(std::vector<BYTE>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Group entries are 14 bytes: width, height, colour count, reserved, planes, bit count,
// image size, icon resource id.
bool IconFile(HMODULE module, const ResourceEntry& group, std::vector<BYTE>& file) {
    ByteReader reader(group.data);
    auto reserved = reader.U16();
    auto type = reader.U16();
    auto count = reader.U16();
    if (!reserved || !type || !count || *reserved != 0 || *type != 1 || *count == 0)
        return false;
    struct Image {
        std::uint8_t head[4];
        std::uint16_t planes, bits;
        std::span<const std::uint8_t> bytes;
    };
    std::vector<Image> images;
    for (unsigned i = 0; i < *count; ++i) {
        Image image{};
        for (auto& b : image.head) {
            auto v = reader.U8();
            if (!v)
                return false;
            b = *v;
        }
        auto planes = reader.U16();
        auto bits = reader.U16();
        auto size = reader.U32();
        auto id = reader.U16();
        if (!planes || !bits || !size || !id)
            return false;
        const ResourceEntry* icon = FindEntry(module, RT_ICON, MAKEINTRESOURCEW(*id));
        if (icon == nullptr)
            return false;
        image.planes = *planes;
        image.bits = *bits;
        image.bytes = icon->data;
        images.push_back(image);
    }
    file.clear();
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, static_cast<std::uint32_t>(images.size()));
    std::size_t offset = 6 + 16 * images.size();
    for (const auto& image : images) {
        file.insert(file.end(), image.head, image.head + 4);
        Put16(file, image.planes);
        Put16(file, image.bits);
        Put32(file, static_cast<std::uint32_t>(image.bytes.size()));
        Put32(file, static_cast<std::uint32_t>(offset));
        offset += image.bytes.size();
    }
    for (const auto& image : images)
        file.insert(file.end(), image.bytes.begin(), image.bytes.end());
    return true;
}

// A cursor group's entries are 14 bytes too: width, twice the height, planes, bit count, image
// size (with the hot spot), cursor resource id; each cursor resource starts with its hot spot.
// Put back together as a CUR file: the hot spot in the directory, the image after it.
bool CursorFile(HMODULE module, const ResourceEntry& group, std::vector<BYTE>& file) {
    ByteReader reader(group.data);
    auto reserved = reader.U16();
    auto type = reader.U16();
    auto count = reader.U16();
    if (!reserved || !type || !count || *reserved != 0 || *type != 2 || *count == 0)
        return false;
    struct Image {
        std::uint16_t width, height, hotX, hotY;
        std::span<const std::uint8_t> bytes;
    };
    std::vector<Image> images;
    for (unsigned i = 0; i < *count; ++i) {
        auto width = reader.U16();
        auto height = reader.U16();
        reader.Skip(8); // planes, bit count, size
        auto id = reader.U16();
        if (!width || !height || !id)
            return false;
        const ResourceEntry* cursor = FindEntry(module, RT_CURSOR, MAKEINTRESOURCEW(*id));
        if (cursor == nullptr || cursor->data.size() < 4)
            return false;
        ByteReader hot(cursor->data);
        images.push_back(Image{*width, static_cast<std::uint16_t>(*height / 2), *hot.U16(),
                               *hot.U16(), cursor->data.subspan(4)});
    }
    file.clear();
    Put16(file, 0);
    Put16(file, 2);
    Put16(file, static_cast<std::uint32_t>(images.size()));
    std::size_t offset = 6 + 16 * images.size();
    for (const auto& image : images) {
        file.push_back(static_cast<BYTE>(image.width >= 256 ? 0 : image.width));
        file.push_back(static_cast<BYTE>(image.height >= 256 ? 0 : image.height));
        file.push_back(0);
        file.push_back(0);
        Put16(file, image.hotX);
        Put16(file, image.hotY);
        Put32(file, static_cast<std::uint32_t>(image.bytes.size()));
        Put32(file, static_cast<std::uint32_t>(offset));
        offset += image.bytes.size();
    }
    for (const auto& image : images)
        file.insert(file.end(), image.bytes.begin(), image.bytes.end());
    return true;
}

bool ImageOf(HINSTANCE module, LPCWSTR name, UINT type, std::vector<BYTE>& bytes) {
    if (type == IMAGE_BITMAP) {
        const ResourceEntry* entry = FindEntry(module, RT_BITMAP, name);
        if (entry == nullptr)
            return false;
        bytes.assign(entry->data.begin(), entry->data.end());
        return true;
    }
    if (type == IMAGE_ICON) {
        const ResourceEntry* group = FindEntry(module, RT_GROUP_ICON, name);
        return group != nullptr && IconFile(module, *group, bytes);
    }
    if (type == IMAGE_CURSOR) {
        const ResourceEntry* group = FindEntry(module, RT_GROUP_CURSOR, name);
        return group != nullptr && CursorFile(module, *group, bytes);
    }
    return false;
}

} // namespace

void InstallImageSource() {
    static std::once_flag once;
    std::call_once(once, [] { gdi::SetResourceImageSource(ImageOf); });
}

} // namespace platform::gui::resources
