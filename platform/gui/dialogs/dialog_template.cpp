// Reading dialog templates.
#include "platform/gui/dialogs/dialog_template.h"

#include "platform/gui/dialogs/winuser_dialog_styles.h"

namespace platform::gui::dialogs {

namespace {

// Ordinals 0xFFFF-prefixed, strings zero-terminated, a lone zero for none.
bool ReadIdOrString(resources::ByteReader& reader, ResourceId& id, bool& present) {
    auto value = reader.IdOrString();
    if (!value)
        return false;
    // A lone zero reads as the ordinal 0 with no name: that is "none".
    present = !value->name.empty() || value->ordinal != 0;
    id = std::move(*value);
    return true;
}

bool ReadCoordinates(resources::ByteReader& r, std::int16_t& x, std::int16_t& y, std::int16_t& cx,
                     std::int16_t& cy) {
    auto a = r.S16(), b = r.S16(), c = r.S16(), d = r.S16();
    if (!a || !b || !c || !d)
        return false;
    x = *a;
    y = *b;
    cx = *c;
    cy = *d;
    return true;
}

} // namespace

const char16_t* PredefinedClassName(std::uint16_t ordinal) {
    switch (ordinal) {
    case 0x80:
        return u"Button";
    case 0x81:
        return u"Edit";
    case 0x82:
        return u"Static";
    case 0x83:
        return u"ListBox";
    case 0x84:
        return u"ScrollBar";
    case 0x85:
        return u"ComboBox";
    default:
        return u"";
    }
}

std::optional<DialogTemplate> ParseDialogTemplate(std::span<const std::uint8_t> bytes) {
    resources::ByteReader r(bytes);
    DialogTemplate t;
    auto first = r.U16();
    auto second = r.U16();
    if (!first || !second)
        return std::nullopt;
    if (*second == 0xFFFF) {
        if (*first != 1)
            return std::nullopt;
        t.extended = true;
        auto help = r.U32(), ex = r.U32(), style = r.U32();
        if (!help || !ex || !style)
            return std::nullopt;
        t.helpId = *help;
        t.exStyle = *ex;
        t.style = *style;
    } else {
        t.style = static_cast<std::uint32_t>(*first) | (static_cast<std::uint32_t>(*second) << 16);
        auto ex = r.U32();
        if (!ex)
            return std::nullopt;
        t.exStyle = *ex;
    }
    auto count = r.U16();
    if (!count || !ReadCoordinates(r, t.x, t.y, t.cx, t.cy) ||
        !ReadIdOrString(r, t.menu, t.hasMenu) || !ReadIdOrString(r, t.windowClass, t.hasClass))
        return std::nullopt;
    auto title = r.String();
    if (!title)
        return std::nullopt;
    t.title = std::move(*title);
    if (t.style & DS_SETFONT) {
        auto size = r.U16();
        if (!size)
            return std::nullopt;
        t.hasFont = true;
        t.pointSize = *size;
        if (t.extended) {
            auto weight = r.U16();
            auto italic = r.U8();
            auto charset = r.U8();
            if (!weight || !italic || !charset)
                return std::nullopt;
            t.weight = *weight;
            t.italic = *italic != 0;
            t.charset = *charset;
        }
        auto face = r.String();
        if (!face)
            return std::nullopt;
        t.face = std::move(*face);
    }
    for (unsigned i = 0; i < *count; ++i) {
        DialogItem item;
        if (!r.Align(4))
            return std::nullopt;
        if (t.extended) {
            auto help = r.U32(), ex = r.U32(), style = r.U32();
            if (!help || !ex || !style)
                return std::nullopt;
            item.helpId = *help;
            item.exStyle = *ex;
            item.style = *style;
        } else {
            auto style = r.U32(), ex = r.U32();
            if (!style || !ex)
                return std::nullopt;
            item.style = *style;
            item.exStyle = *ex;
        }
        if (!ReadCoordinates(r, item.x, item.y, item.cx, item.cy))
            return std::nullopt;
        if (t.extended) {
            auto id = r.U32();
            if (!id)
                return std::nullopt;
            item.id = *id;
        } else {
            auto id = r.U16();
            if (!id)
                return std::nullopt;
            // A short template's id is 16 bits; -1 stays -1.
            item.id = *id == 0xFFFF ? 0xFFFFFFFFu : *id;
        }
        bool hasClass = false;
        if (!ReadIdOrString(r, item.windowClass, hasClass) || !hasClass ||
            !ReadIdOrString(r, item.text, item.hasText))
            return std::nullopt;
        auto extra = r.U16();
        if (!extra)
            return std::nullopt;
        // The short form counts its size word in; the extended form counts what follows.
        const std::size_t size = t.extended ? *extra : (*extra >= 2 ? *extra - 2u : 0u);
        auto data = r.Bytes(size);
        if (!data)
            return std::nullopt;
        item.creationData = *data;
        t.items.push_back(std::move(item));
    }
    return t;
}

} // namespace platform::gui::dialogs
