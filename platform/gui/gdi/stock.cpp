#include "platform/gui/gdi/stock.h"

#include <array>
#include <cstring>

#include "platform/gui/gdi/objects.h"

namespace platform::gui::gdi {
namespace {

template <class T>
HGDIOBJ Enter(std::unique_ptr<T> object) {
    object->stock = true;
    return InsertObject(std::move(object));
}

HGDIOBJ SolidBrush(COLORREF color, UINT style = BS_SOLID) {
    auto brush = std::make_unique<BrushObject>();
    brush->style = style;
    brush->color = color;
    return Enter(std::move(brush));
}

HGDIOBJ Pen(COLORREF color, UINT style = PS_SOLID) {
    auto pen = std::make_unique<PenObject>();
    pen->style = style;
    pen->color = color;
    return Enter(std::move(pen));
}

HGDIOBJ Font(const char16_t* face, LONG height, LONG weight, BYTE pitch) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfPitchAndFamily = pitch;
    std::char_traits<char16_t>::copy(lf.lfFaceName, face, std::char_traits<char16_t>::length(face));
    return Enter(std::make_unique<FontObject>(lf));
}

struct Stock {
    std::array<HGDIOBJ, DC_PEN + 1> objects{};
    HBITMAP defaultBitmap = nullptr;

    Stock() {
        objects[WHITE_BRUSH] = SolidBrush(RGB(255, 255, 255));
        objects[LTGRAY_BRUSH] = SolidBrush(RGB(192, 192, 192));
        objects[GRAY_BRUSH] = SolidBrush(RGB(128, 128, 128));
        objects[DKGRAY_BRUSH] = SolidBrush(RGB(64, 64, 64));
        objects[BLACK_BRUSH] = SolidBrush(RGB(0, 0, 0));
        objects[NULL_BRUSH] = SolidBrush(0, BS_NULL);
        objects[WHITE_PEN] = Pen(RGB(255, 255, 255));
        objects[BLACK_PEN] = Pen(RGB(0, 0, 0));
        objects[NULL_PEN] = Pen(0, PS_NULL);
        objects[OEM_FIXED_FONT] = Font(u"Terminal", 12, FW_NORMAL, FIXED_PITCH | FF_MODERN);
        objects[ANSI_FIXED_FONT] = Font(u"Courier", 13, FW_NORMAL, FIXED_PITCH | FF_MODERN);
        objects[ANSI_VAR_FONT] = Font(u"MS Sans Serif", 13, FW_NORMAL, VARIABLE_PITCH | FF_SWISS);
        objects[SYSTEM_FONT] = Font(u"System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS);
        objects[DEVICE_DEFAULT_FONT] = objects[SYSTEM_FONT];
        objects[SYSTEM_FIXED_FONT] = Font(u"Fixedsys", 15, FW_NORMAL, FIXED_PITCH | FF_MODERN);
        objects[DEFAULT_GUI_FONT] =
            Font(u"MS Shell Dlg", -11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS);
        auto dcBrush = std::make_unique<BrushObject>();
        dcBrush->dcBrush = true;
        objects[DC_BRUSH] = Enter(std::move(dcBrush));
        auto dcPen = std::make_unique<PenObject>();
        dcPen->dcPen = true;
        objects[DC_PEN] = Enter(std::move(dcPen));
        auto bitmap = std::make_unique<BitmapObject>(std::make_unique<Surface>(1, 1, 1));
        defaultBitmap = static_cast<HBITMAP>(Enter(std::move(bitmap)));
    }
};

Stock& TheStock() {
    GdiGuard guard(GdiLock());
    static Stock stock;
    return stock;
}

} // namespace

HGDIOBJ StockObject(int index) {
    if (index < 0 || index > DC_PEN)
        return nullptr;
    return TheStock().objects[static_cast<std::size_t>(index)];
}

HBITMAP DefaultBitmap() {
    return TheStock().defaultBitmap;
}

} // namespace platform::gui::gdi
