// The GDI objects other than device contexts: bitmaps, brushes, pens, fonts, regions and
// icons, as the table holds them.
#pragma once

#include <memory>
#include <optional>

#include "platform/gui/gdi/font_types.h"
#include "platform/gui/gdi/gdi_types.h"
#include "platform/gui/gdi/object_table.h"
#include "platform/gui/gdi/region.h"
#include "platform/gui/gdi/surface.h"

namespace platform::gui::gdi {

class BitmapObject : public Object {
public:
    static constexpr ObjectKind kKind = ObjectKind::Bitmap;
    explicit BitmapObject(std::unique_ptr<Surface> s) : Object(kKind), surface(std::move(s)) {}
    std::unique_ptr<Surface> surface;
    // The memory DC the bitmap is selected into (a bitmap is in at most one DC at a time).
    HDC selectedInto = nullptr;
    // A DIB section: its header as created, for GetObject.
    std::optional<BITMAPINFOHEADER> dibHeader;
};

class BrushObject : public Object {
public:
    static constexpr ObjectKind kKind = ObjectKind::Brush;
    BrushObject() : Object(kKind) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
    // A pattern brush keeps its own copy of the bitmap.
    std::unique_ptr<Surface> pattern;
    // The DC brush: its colour is the DC's brush colour.
    bool dcBrush = false;
};

class PenObject : public Object {
public:
    static constexpr ObjectKind kKind = ObjectKind::Pen;
    PenObject() : Object(kKind) {}
    UINT style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dcPen = false;
};

class FontObject : public Object {
public:
    static constexpr ObjectKind kKind = ObjectKind::Font;
    explicit FontObject(const LOGFONTW& lf) : Object(kKind), logfont(lf) {}
    LOGFONTW logfont;
};

class RegionObject : public Object {
public:
    static constexpr ObjectKind kKind = ObjectKind::Region;
    RegionObject() : Object(kKind) {}
    Region region;
};

class IconObject : public Object {
public:
    static constexpr ObjectKind kKind = ObjectKind::Icon;
    IconObject() : Object(kKind) {}
    bool isIcon = true;
    POINT hotspot{};
    // Copies of the AND mask (1 bpp, twice the height when there is no colour part) and of
    // the colour image (null for a monochrome icon).
    std::unique_ptr<Surface> mask;
    std::unique_ptr<Surface> color;
    // A shared icon (loaded from the system's stock) is never destroyed.
    bool shared = false;
};

} // namespace platform::gui::gdi
