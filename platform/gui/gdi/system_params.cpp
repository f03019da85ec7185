/*
 * Answers queries for system colours, their brushes and system metrics. Colours and brushes share
 * one table, which is read and changed under the GDI lock. A brush is created when its colour is
 * first asked for and the same handle is returned afterwards; changing a colour also updates the
 * brush already made from it, so handles given out earlier stay current. Metrics are constants,
 * apart from those computed from the screen size and those taken from the operating-system
 * profile.
 */
#include "platform/gui/gdi/system_params.h"

#include <array>

#include "platform/gui/gdi/objects.h"
#include "platform/gui/gdi/screen.h"
#include "platform/win32/subsystem.h"

using namespace platform::gui::gdi;

namespace {

// The metrics that tell Windows editions apart, from the machine's operating-system profile.
int EditionMetric(int index) {
    const auto* subsystem = platform::win32::Subsystem::TryCurrent();
    // Without a current subsystem there is no profile to read, so the metric is reported as 0.
    if (subsystem == nullptr)
        return 0;
    const platform::win32::OsProfile os = subsystem->Os();
    switch (index) {
    case SM_TABLETPC:
        return os.tabletPc;
    case SM_MEDIACENTER:
        return os.mediaCenter;
    case SM_STARTER:
        return os.starter;
    // This branch serves SM_SERVERR2, the one remaining index that GetSystemMetrics passes here.
    // Another edition metric needs its own case, or it would report serverR2.
    default:
        return os.serverR2;
    }
}

// COLOR_MENUBAR is index 30, the last one held, which makes 31 slots.
constexpr int kColors = COLOR_MENUBAR + 1;

struct SysColors {
    // An entry's position is its COLOR_* index, so the order must not change. A missing entry
    // would not fail to compile: the later colours would shift and the last slot would become
    // black.
    std::array<COLORREF, kColors> colors{
        RGB(212, 208, 200), // scroll bar
        RGB(58, 110, 165),  // desktop
        RGB(10, 36, 106),   // active caption
        RGB(128, 128, 128), // inactive caption
        RGB(212, 208, 200), // menu
        RGB(255, 255, 255), // window
        RGB(0, 0, 0),       // window frame
        RGB(0, 0, 0),       // menu text
        RGB(0, 0, 0),       // window text
        RGB(255, 255, 255), // caption text
        RGB(212, 208, 200), // active border
        RGB(212, 208, 200), // inactive border
        RGB(128, 128, 128), // application workspace
        RGB(10, 36, 106),   // highlight
        RGB(255, 255, 255), // highlight text
        RGB(212, 208, 200), // button face
        RGB(128, 128, 128), // button shadow
        RGB(128, 128, 128), // grey text
        RGB(0, 0, 0),       // button text
        RGB(212, 208, 200), // inactive caption text
        RGB(255, 255, 255), // button highlight
        RGB(64, 64, 64),    // 3-D dark shadow
        RGB(212, 208, 200), // 3-D light
        RGB(0, 0, 0),       // tooltip text
        RGB(255, 255, 225), // tooltip background
        RGB(181, 181, 181), // (unused slot)
        RGB(0, 0, 128),     // hot-tracked item
        RGB(166, 202, 240), // active caption gradient end
        RGB(192, 192, 192), // inactive caption gradient end
        RGB(49, 106, 197),  // menu highlight
        RGB(212, 208, 200), // menu bar
    };
    // Runs parallel to the colours; a slot stays null until GetSysColorBrush fills it.
    std::array<HBRUSH, kColors> brushes{};
};

SysColors& Colors() {
    static SysColors colors;
    return colors;
}

} // namespace

DWORD GetSysColor(int nIndex) {
    GdiGuard guard(GdiLock());
    if (nIndex < 0 || nIndex >= kColors)
        return 0;
    return Colors().colors[static_cast<std::size_t>(nIndex)];
}

HBRUSH GetSysColorBrush(int nIndex) {
    GdiGuard guard(GdiLock());
    if (nIndex < 0 || nIndex >= kColors)
        return nullptr;
    auto& colors = Colors();
    // Taken by reference, so the assignment below stores the new handle in the table for later
    // calls.
    HBRUSH& brush = colors.brushes[static_cast<std::size_t>(nIndex)];
    if (!brush) {
        auto object = std::make_unique<BrushObject>();
        object->color = colors.colors[static_cast<std::size_t>(nIndex)];
        // Later callers get this same handle, so the brush is marked stock instead of belonging to
        // whoever asked first.
        object->stock = true;
        brush = static_cast<HBRUSH>(InsertObject(std::move(object)));
    }
    return brush;
}

BOOL SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues) {
    if (cElements < 0 || (cElements > 0 && (!lpaElements || !lpaRgbValues)))
        return FALSE;
    GdiGuard guard(GdiLock());
    // All indices are checked before anything is written, so one bad index leaves the whole table
    // unchanged. If an index is repeated, its last value wins.
    for (int i = 0; i < cElements; ++i)
        if (lpaElements[i] < 0 || lpaElements[i] >= kColors)
            return FALSE;
    auto& colors = Colors();
    for (int i = 0; i < cElements; ++i) {
        const auto index = static_cast<std::size_t>(lpaElements[i]);
        // Keeps only the three colour bytes: 0x02123456 is stored as 0x123456.
        colors.colors[index] = lpaRgbValues[i] & 0xFFFFFF;
        // Recolours the existing brush object in place; replacing it would leave callers holding a
        // handle with the old colour.
        if (auto* brush = Find<BrushObject>(colors.brushes[index]))
            brush->color = colors.colors[index];
    }
    return TRUE;
}

int GetSystemMetrics(int nIndex) {
    const SIZE screen = ScreenSize();
    switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXMAXTRACK:
        return screen.cx;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CYMAXTRACK:
        return screen.cy;
    case SM_CYFULLSCREEN:
        // Leaves out the 19-pixel caption (SM_CYCAPTION): a screen 600 high gives 581.
        return screen.cy - 19;
    case SM_CXMAXIMIZED:
        // The extra 8 is twice the 4-pixel SM_CXFRAME: a screen 800 wide gives 808.
        return screen.cx + 8;
    case SM_CYMAXIMIZED:
        return screen.cy + 8;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CYCAPTION:
    case SM_CYMENU:
        return 19;
    case SM_CXBORDER:
    case SM_CYBORDER:
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
    case SM_CMONITORS:
    case SM_CXFOCUSBORDER:
    case SM_CYFOCUSBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
    case SM_CMOUSEBUTTONS:
        return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG:
        return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXMIN:
    case SM_CXMINTRACK:
        return 112;
    case SM_CYMIN:
    case SM_CYMINTRACK:
        return 27;
    case SM_CXSIZE:
    case SM_CYSIZE:
    case SM_CXMENUSIZE:
    case SM_CYMENUSIZE:
        return 18;
    case SM_CXICONSPACING:
    case SM_CYICONSPACING:
        return 75;
    case SM_CYSMCAPTION:
        return 16;
    case SM_CXSMSIZE:
        return 12;
    case SM_CYSMSIZE:
        return 15;
    case SM_CXMINIMIZED:
        return 160;
    case SM_CYMINIMIZED:
        return 24;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
        return 13;
    case SM_TABLETPC:
    case SM_MEDIACENTER:
    case SM_STARTER:
    case SM_SERVERR2:
        return EditionMetric(nIndex);
    default:
        // An unlisted index gives 0, which callers cannot tell from a metric that really is 0.
        return 0;
    }
}
