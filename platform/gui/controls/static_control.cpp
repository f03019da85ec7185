/*
 * Implements the static control, which shows text, an icon or bitmap, a plain rectangle, frame or
 * etched line, or whatever its parent draws for it. The window procedure attaches a StaticData to
 * the window at WM_NCCREATE, and later messages read or change that state; until it exists,
 * messages get default handling. Images come from the creation text or from STM_SETICON and
 * STM_SETIMAGE, all through one setter that may resize the window and asks for a repaint. Painting
 * picks its path from the type bits of the window style and fills the background itself, since
 * erasing is turned off.
 */
#include "platform/gui/controls/static_control.h"

#include "platform/gui/controls/control_paint.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

// The type is a number in the style's low bits, not a set of flags, so it must be masked out and
// compared as a whole.
UINT TypeOf(DWORD style) {
    return style & SS_TYPEMASK;
}

bool IsImage(UINT type) {
    return type == SS_ICON || type == SS_BITMAP;
}

// Takes an IMAGE_ type, not an SS_ one, and returns 0 by 0 when there is no image or it cannot be
// read.
SIZE ImageSize(HANDLE image, UINT type) {
    SIZE size{};
    if (type == IMAGE_ICON) {
        ICONINFO info{};
        if (GetIconInfo(static_cast<HICON>(image), &info)) {
            BITMAP bm{};
            // An icon without a colour bitmap keeps its two masks stacked in one bitmap, so a 32
            // by 64 mask means a 32 by 32 icon.
            GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
            size = SIZE{bm.bmWidth, info.hbmColor != nullptr ? bm.bmHeight : bm.bmHeight / 2};
            // GetIconInfo hands out new bitmaps that the caller must delete, or each size query
            // would leak them.
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
    } else if (image != nullptr) {
        BITMAP bm{};
        if (GetObjectW(image, sizeof bm, &bm))
            size = SIZE{bm.bmWidth, bm.bmHeight};
    }
    return size;
}

// Takes a new image; unless told to keep its size or centre the image, the control takes
// the image's size.
HANDLE SetImage(HWND hwnd, StaticData& data, HANDLE image, UINT type) {
    // The previous image is handed back and not deleted, so its release is left to whoever sent
    // the message.
    HANDLE old = data.image;
    data.image = image;
    data.imageType = type;
    const DWORD style = StyleOf(hwnd);
    if (image != nullptr && !(style & (SS_CENTERIMAGE | SS_REALSIZECONTROL))) {
        const SIZE size = ImageSize(image, type);
        if (size.cx > 0)
            SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Repaints even when the new image is null, so that the old picture disappears.
    InvalidateRect(hwnd, nullptr, TRUE);
    return old;
}

// A static's image named by its creation text: 0xFFFF and a resource number, or a name.
void LoadCreationImage(HWND hwnd, StaticData& data, const CREATESTRUCTW& cs) {
    const UINT type = TypeOf(static_cast<DWORD>(cs.style));
    // Without a name the control starts empty and waits for an image message.
    if (!IsImage(type) || cs.lpszName == nullptr || cs.lpszName[0] == 0)
        return;
    // After the 0xFFFF marker the next unit is the resource number: { 0xFFFF, 101 } loads resource
    // 101.
    LPCWSTR name = cs.lpszName[0] == 0xFFFF ? MAKEINTRESOURCEW(cs.lpszName[1]) : cs.lpszName;
    HANDLE image = type == SS_ICON ? static_cast<HANDLE>(LoadIconW(cs.hInstance, name))
                                   : static_cast<HANDLE>(LoadBitmapW(cs.hInstance, name));
    if (image != nullptr)
        SetImage(hwnd, data, image, type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP);
}

// Turns the style into DrawTextW flags in three steps: alignment and wrapping from the type, then
// the prefix and centring flags, then the ellipsis.
UINT TextFormat(DWORD style) {
    UINT format = DT_EXPANDTABS;
    switch (TypeOf(style)) {
    case SS_CENTER:
        format |= DT_CENTER | DT_WORDBREAK;
        break;
    case SS_RIGHT:
        format |= DT_RIGHT | DT_WORDBREAK;
        break;
    case SS_SIMPLE:
        format |= DT_SINGLELINE;
        break;
    case SS_LEFTNOWORDWRAP:
        break;
    default:
        format |= DT_WORDBREAK;
        break;
    }
    if (style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    // DT_VCENTER works only on single-line text, so the word break set above has to go. SS_CENTER
    // with SS_CENTERIMAGE ends up centred both ways on one line.
    if (style & SS_CENTERIMAGE)
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    // The ellipsis kinds share a two-bit field, and SS_WORDELLIPSIS has both bits set, so testing
    // single bits would confuse them.
    switch (style & SS_ELLIPSISMASK) {
    case SS_ENDELLIPSIS:
        format |= DT_END_ELLIPSIS;
        break;
    case SS_PATHELLIPSIS:
        format |= DT_PATH_ELLIPSIS;
        break;
    case SS_WORDELLIPSIS:
        format |= DT_WORD_ELLIPSIS;
        break;
    default:
        break;
    }
    return format;
}

void Paint(HWND hwnd, HDC dc, StaticData& data) {
    RECT r;
    GetClientRect(hwnd, &r);
    const DWORD style = StyleOf(hwnd);
    const UINT type = TypeOf(style);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    // BF_ADJUST shrinks the rectangle, so everything drawn afterwards stays inside the sunken
    // edge.
    if (style & SS_SUNKEN)
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    switch (type) {
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME: {
        static const int kColours[] = {COLOR_3DDKSHADOW, COLOR_3DSHADOW, COLOR_3DHILIGHT};
        const bool frame = type >= SS_BLACKFRAME;
        // The three frame types follow the three filled ones in the same black, grey, white order,
        // so the distance from the group's first type is the colour index: SS_GRAYFRAME gives 1,
        // COLOR_3DSHADOW. The table's order must match.
        HBRUSH brush = GetSysColorBrush(kColours[(type - (frame ? SS_BLACKFRAME : SS_BLACKRECT))]);
        if (frame)
            FrameRect(dc, &r, brush);
        else
            FillRect(dc, &r, brush);
        return;
    }
    case SS_ETCHEDHORZ:
        DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP);
        return;
    case SS_ETCHEDVERT:
        DrawEdge(dc, &r, EDGE_ETCHED, BF_LEFT);
        return;
    case SS_ETCHEDFRAME:
        DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
        return;
    case SS_OWNERDRAW: {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_STATIC;
        item.CtlID = static_cast<UINT>(GetWindowLongPtrW(hwnd, GWLP_ID));
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = enabled ? 0 : ODS_DISABLED;
        item.hwndItem = hwnd;
        item.hDC = dc;
        item.rcItem = r;
        // Sent rather than posted, because the item is on the stack and the device context lasts
        // only for this paint.
        SendMessageW(GetParent(hwnd), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
        return;
    }
    default:
        break;
    }
    // This fill is what clears old content, as WM_ERASEBKGND paints nothing. Shapes and
    // owner-drawn statics have returned before this point.
    HBRUSH brush = ParentColour(hwnd, dc, WM_CTLCOLORSTATIC);
    if (brush != nullptr)
        FillRect(dc, &r, brush);
    if (IsImage(type)) {
        if (style & SS_CENTERIMAGE) {
            DrawImageCentred(dc, data.image, data.imageType, r);
        } else if (data.imageType == IMAGE_ICON && data.image != nullptr) {
            // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size.
            DrawIconEx(dc, r.left, r.top, static_cast<HICON>(data.image), 0, 0, 0, nullptr,
                       DI_NORMAL);
        } else {
            // A rectangle of exactly the bitmap's size makes the centring routine place it at the
            // top left.
            const SIZE size = ImageSize(data.image, data.imageType);
            DrawImageCentred(dc, data.image, data.imageType,
                             RECT{r.left, r.top, r.left + size.cx, r.top + size.cy});
        }
        return;
    }
    const std::u16string text = TextOf(hwnd);
    if (text.empty())
        return;
    HGDIOBJ old = SelectControlFont(dc, data.font);
    if (enabled) {
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, TextFormat(style));
    } else {
        DrawControlText(dc, text, r, TextFormat(style), false, 0);
    }
    // Takes the control's font out again, so the device context goes back as it came.
    SelectObject(dc, old);
}

} // namespace

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        AttachData(hwnd, std::make_unique<StaticData>());
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // An image's name is no text to keep.
        if (IsImage(TypeOf(static_cast<DWORD>(cs->style)))) {
            // Default handling gets a copy with an empty name, so the resource name does not
            // become the window text; the original structure is still needed to load the image.
            // Other types fall through and keep their text by default handling.
            CREATESTRUCTW copy = *cs;
            copy.lpszName = u"";
            DefWindowProcW(hwnd, message, wParam, reinterpret_cast<LPARAM>(&copy));
            if (StaticData* data = DataOf<StaticData>(hwnd))
                LoadCreationImage(hwnd, *data, *cs);
            return TRUE;
        }
    }
    StaticData* data = DataOf<StaticData>(hwnd);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    const DWORD style = StyleOf(hwnd);
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    // HTTRANSPARENT lets the mouse reach the window beneath, so a label does not block what it
    // covers.
    case WM_NCHITTEST:
        // Only a notifying static takes the mouse.
        return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
        if (style & SS_NOTIFY)
            NotifyParent(hwnd, STN_CLICKED);
        return 0;
    case WM_LBUTTONDBLCLK:
        if (style & SS_NOTIFY)
            NotifyParent(hwnd, STN_DBLCLK);
        return 0;
    case WM_ENABLE:
        if (style & SS_NOTIFY)
            NotifyParent(hwnd, wParam ? STN_ENABLE : STN_DISABLE);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_SETTEXT: {
        // The new text must be stored before the repaint is requested, as painting reads it from
        // the window.
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return result;
    }
    case WM_SETFONT:
        return KeepFont(hwnd, data->font, wParam, lParam);
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(data->font);
    case WM_ERASEBKGND:
        // Claims the background is erased, which avoids a flicker before WM_PAINT fills it.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc != nullptr)
            Paint(hwnd, dc, *data);
        // Called even without a device context, to close what BeginPaint started.
        EndPaint(hwnd, &ps);
        return 0;
    }
    // The icon comes in wParam here, while STM_SETIMAGE has the type in wParam and the image in
    // lParam.
    case STM_SETICON:
        return reinterpret_cast<LRESULT>(
            SetImage(hwnd, *data, reinterpret_cast<HANDLE>(wParam), IMAGE_ICON));
    case STM_GETICON:
        return data->imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(data->image) : 0;
    case STM_SETIMAGE:
        // Other image types are refused with 0, and the current image stays.
        if (wParam != IMAGE_ICON && wParam != IMAGE_BITMAP)
            return 0;
        return reinterpret_cast<LRESULT>(
            SetImage(hwnd, *data, reinterpret_cast<HANDLE>(lParam), static_cast<UINT>(wParam)));
    case STM_GETIMAGE:
        // Returns the image only if the type asked for is the one held, so a bitmap is not handed
        // out as an icon.
        return data->imageType == wParam ? reinterpret_cast<LRESULT>(data->image) : 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
