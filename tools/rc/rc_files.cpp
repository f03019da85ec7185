// Resources read from files: BITMAP (a BMP file without its file header), ICON and CURSOR
// (each image of an ICO or CUR file as an icon or cursor resource, and a group directory
// naming them) and TOOLBAR (the button layout of a toolbar bitmap).
#include "platform/gui/resources/res_format.h"
#include "tools/rc/rc_parser.h"

namespace rc {

namespace fmt = platform::gui::resources;

namespace {

constexpr std::size_t kBmpFileHeader = 14;
constexpr std::size_t kMaxIconImages = 256;

} // namespace

void ScriptParser::Bitmap(const ResourceId& name) {
    SkipMemoryFlags();
    Options options{language_};
    while (CommonOption(options)) {
    }
    const Token file = in_.Next();
    std::vector<std::uint8_t> bytes = ReadFile(file);
    fmt::ByteReader reader(bytes);
    auto magic = reader.U16();
    auto size = reader.U32();
    reader.Skip(8);
    auto headerSize = reader.U32();
    if (!magic || *magic != 0x4D42 || !headerSize || *headerSize < 12 ||
        *headerSize > bytes.size() - kBmpFileHeader || (size && *size > bytes.size()))
        throw CompileError(file.where,
                           "'" + platform::base::ToUtf8(file.value) + "' is not a BMP file");
    bytes.erase(bytes.begin(), bytes.begin() + kBmpFileHeader);
    Add(ResourceId{fmt::kTypeBitmap, {}}, name, options, std::move(bytes));
}

void ScriptParser::Icon(const ResourceId& name) {
    ImageGroup(name, false);
}

void ScriptParser::Cursor(const ResourceId& name) {
    ImageGroup(name, true);
}

// Each image of an ICO (CUR) file becomes an icon (cursor) resource, and a group directory names
// them. A cursor resource starts with its hot spot (two 16-bit words); its group entry holds
// the width, twice the height (the image's and its mask's), planes 1 and the bit count.
void ScriptParser::ImageGroup(const ResourceId& name, bool cursor) {
    SkipMemoryFlags();
    Options options{language_};
    while (CommonOption(options)) {
    }
    const Token file = in_.Next();
    const std::vector<std::uint8_t> bytes = ReadFile(file);
    auto bad = [&](const std::string& why) {
        throw CompileError(file.where, "'" + platform::base::ToUtf8(file.value) + "' is not " +
                                           (cursor ? "a CUR" : "an ICO") + " file (" + why + ")");
    };
    fmt::ByteReader reader(bytes);
    auto reserved = reader.U16();
    auto type = reader.U16();
    auto count = reader.U16();
    if (!reserved || !type || !count || *reserved != 0 || *type != (cursor ? 2 : 1))
        bad("bad header");
    if (*count == 0 || *count > kMaxIconImages)
        bad("image count " + std::to_string(*count));
    ByteWriter group;
    group.U16(0);
    group.U16(cursor ? 2 : 1);
    group.U16(*count);
    for (unsigned i = 0; i < *count; ++i) {
        auto head = reader.Bytes(4);
        auto planes = reader.U16(); // a cursor's hot spot x
        auto bits = reader.U16();   // a cursor's hot spot y
        auto size = reader.U32();
        auto offset = reader.U32();
        if (!head || !planes || !bits || !size || !offset)
            bad("directory cut short");
        if (*offset > bytes.size() || *size > bytes.size() - *offset || *size < 40)
            bad("image " + std::to_string(i) + " lies outside the file");
        if (nextIcon_ == 0xFFFF)
            in_.Fail("too many icon and cursor images");
        const std::uint16_t id = nextIcon_++;
        const auto image = bytes.begin() + *offset;
        if (cursor) {
            ByteWriter data;
            data.U16(*planes);
            data.U16(*bits);
            std::vector<std::uint8_t> resource = std::move(data.Bytes());
            resource.insert(resource.end(), image, image + *size);
            // The image's own bit count, from its header.
            fmt::ByteReader header(std::span<const std::uint8_t>(&*image, *size));
            header.Skip(14);
            const auto depth = header.U16();
            Add(ResourceId{fmt::kTypeCursor, {}}, ResourceId{id, {}}, options, std::move(resource));
            group.U16((*head)[0] == 0 ? 256 : (*head)[0]);
            group.U16(2 * ((*head)[1] == 0 ? 256 : (*head)[1]));
            group.U16(1);
            group.U16(depth ? *depth : 1);
            group.U32(*size + 4);
        } else {
            Add(ResourceId{fmt::kTypeIcon, {}}, ResourceId{id, {}}, options,
                std::vector<std::uint8_t>(image, image + *size));
            for (std::uint8_t b : *head)
                group.U8(b);
            group.U16(*planes);
            group.U16(*bits);
            group.U32(*size);
        }
        group.U16(id);
    }
    Add(ResourceId{cursor ? fmt::kTypeGroupCursor : fmt::kTypeGroupIcon, {}}, name, options,
        std::move(group.Bytes()));
}

void ScriptParser::Toolbar(const ResourceId& name) {
    SkipMemoryFlags();
    Options options{language_};
    const std::uint32_t width = Number();
    Comma();
    const std::uint32_t height = Number();
    while (CommonOption(options)) {
    }
    std::vector<std::uint32_t> ids;
    in_.ExpectBegin();
    while (!in_.TakeEnd()) {
        if (in_.TakeWord("SEPARATOR")) {
            ids.push_back(0);
        } else if (in_.TakeWord("BUTTON")) {
            const Token at = in_.Peek();
            const std::uint32_t id = Number();
            if (id == 0 || id > 0xFFFF)
                throw CompileError(at.where,
                                   "toolbar button id " + std::to_string(id) + " out of range");
            ids.push_back(id);
        } else {
            in_.Fail("expected BUTTON, SEPARATOR or END but found '" + in_.Peek().text + "'");
        }
        if (ids.size() > 0xFFFF)
            in_.Fail("too many toolbar buttons");
    }
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
        in_.Fail("toolbar image size out of range");
    ByteWriter out;
    out.U16(1);
    out.U16(width);
    out.U16(height);
    out.U16(static_cast<std::uint32_t>(ids.size()));
    for (std::uint32_t id : ids)
        out.U16(id);
    Add(ResourceId{fmt::kTypeToolbar, {}}, name, options, std::move(out.Bytes()));
}

} // namespace rc
