// The buttons' default look, as the classic desktop draws them.
#include "platform/gui/controls/button.h"
#include "platform/gui/controls/control_paint.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

// DrawText flags of the text alignment styles (centred unless given).
UINT TextFormat(DWORD style, bool pushType) {
    UINT format = (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
    // BS_CENTER is BS_LEFT and BS_RIGHT together, so it serves as the mask as well as one of the
    // values. With neither bit set, push buttons are centred and check boxes and radio buttons
    // start at the left.
    switch (style & BS_CENTER) {
    case BS_LEFT:
        format |= DT_LEFT;
        break;
    case BS_RIGHT:
        format |= DT_RIGHT;
        break;
    case BS_CENTER:
        format |= DT_CENTER;
        break;
    default:
        format |= pushType ? DT_CENTER : DT_LEFT;
        break;
    }
    // DrawText honours vertical centring and bottom alignment for single lines alone, so wrapped
    // text gets no vertical flag.
    if (!(style & BS_MULTILINE)) {
        switch (style & BS_VCENTER) {
        case BS_TOP:
            format |= DT_TOP;
            break;
        case BS_BOTTOM:
            format |= DT_BOTTOM;
            break;
        default:
            format |= DT_VCENTER;
            break;
        }
    }
    return format;
}

// Draws from the outside in: r shrinks past each frame, and the face, content and focus rectangle
// are placed inside what remains.
void PaintPush(HWND hwnd, HDC dc, const ButtonData& data, DWORD style, const RECT& client) {
    // Lets the parent set up the device context's colours. The brush it returns isn't used, as the
    // face is filled with system colours.
    ParentColour(hwnd, dc, WM_CTLCOLORBTN);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const bool checkedLike = (style & BS_PUSHLIKE) && data.check != 0;
    RECT r = client;
    // The default button gives up its outermost pixel on each side to a dark frame; the rest is
    // drawn as usual inside it.
    if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    // Being pressed takes precedence over being checked, so a checked push-like button still shows
    // the press.
    if (data.pushed) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_3DSHADOW));
        InflateRect(&r, -1, -1);
        FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
    } else if (checkedLike) {
        // BF_ADJUST moves r to the inside of the edge; without it the fill that follows would
        // paint over the edge.
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        FillRect(dc, &r, GetSysColorBrush(COLOR_3DLIGHT));
    } else {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_SOFT | BF_ADJUST);
        FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
    }
    RECT content = r;
    InflateRect(&content, -1, -1);
    // Shifting the content makes the button look sunk. For a pushed 100 by 30 button without the
    // default frame, r is (1,1,99,29), the content shrinks to (2,2,98,28) and moves to
    // (3,3,99,29). The focus rectangle is based on r and stays put.
    if (data.pushed || checkedLike)
        OffsetRect(&content, 1, 1);
    // An image needs both the style and a handle; an image button that has been given none yet
    // shows its text instead.
    if ((style & (BS_BITMAP | BS_ICON)) && data.image != nullptr) {
        DrawImageCentred(dc, data.image, data.imageType, content);
    } else {
        HGDIOBJ old = SelectControlFont(dc, data.font);
        DrawControlText(dc, TextOf(hwnd), content, TextFormat(style, true), enabled,
                        GetSysColor(COLOR_BTNTEXT));
        SelectObject(dc, old);
    }
    if (data.focus) {
        RECT focus = r;
        InflateRect(&focus, -2, -2);
        DrawFocusRect(dc, &focus);
    }
}

void PaintCheck(HWND hwnd, HDC dc, const ButtonData& data, DWORD style, const RECT& client) {
    // The whole client area is filled first, because the button answers WM_ERASEBKGND without
    // erasing.
    FillRect(dc, &client, ParentColour(hwnd, dc, WM_CTLCOLORSTATIC));
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const UINT type = style & BS_TYPEMASK;
    const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    const int size = radio ? 12 : kCheckSize;
    const bool right = (style & BS_LEFTTEXT) != 0;
    // The mark is centred vertically and stands at the right with BS_LEFTTEXT. In a 100 by 20
    // client area a 12-pixel radio mark is then at (88, 4), and the text ends at 100 - 16 = 84,
    // which leaves a gap of 4.
    const POINT at{right ? client.right - size : client.left,
                   client.top + (client.bottom - client.top - size) / 2};
    if (radio)
        DrawRadio(dc, at, data.check != 0, data.pushed, enabled);
    else
        DrawCheckBox(dc, at, data.check, data.pushed, enabled);
    RECT text = client;
    if (right)
        text.right -= size + 4;
    else
        text.left += size + 4;
    HGDIOBJ old = SelectControlFont(dc, data.font);
    const std::u16string caption = TextOf(hwnd);
    const UINT format = TextFormat(style, false);
    DrawControlText(dc, caption, text, format, enabled, GetSysColor(COLOR_BTNTEXT));
    // The focus rectangle surrounds the caption, not the mark, so an empty caption gets none.
    if (data.focus && !caption.empty()) {
        // Measuring starts from the text area, because DT_CALCRECT needs its width to know where
        // to wrap.
        RECT measured = text;
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &measured,
                  format | DT_CALCRECT);
        // DT_CALCRECT keeps the top: centre the measured box as the text was.
        const int height = measured.bottom - measured.top;
        // For a text area from 0 to 20 and a measured height of 13, the top becomes (20 - 13) / 2
        // = 3 and the bottom 16.
        measured.top = text.top + (text.bottom - text.top - height) / 2;
        measured.bottom = measured.top + height;
        InflateRect(&measured, 1, 1);
        // The box was just widened by a pixel on each side and could reach past the client area,
        // where part of it would be cut off.
        IntersectRect(&measured, &measured, &client);
        DrawFocusRect(dc, &measured);
    }
    SelectObject(dc, old);
}

// The etched frame runs through the middle of the text's line; the text sits on the frame at
// the left, with the background behind it.
void PaintGroup(HWND hwnd, HDC dc, const ButtonData& data, const RECT& client) {
    HBRUSH brush = ParentColour(hwnd, dc, WM_CTLCOLORSTATIC);
    // The font must be selected before the metrics are read, since the frame's position depends on
    // its height.
    HGDIOBJ old = SelectControlFont(dc, data.font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    RECT frame = client;
    // With a text height of 16 the frame starts 8 pixels down, level with the middle of the
    // caption.
    frame.top += metrics.tmHeight / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    const std::u16string caption = TextOf(hwnd);
    if (!caption.empty()) {
        RECT text{client.left + 8, client.top, client.right - 8, client.top + metrics.tmHeight};
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
                  DT_SINGLELINE | DT_LEFT | DT_CALCRECT);
        // Two pixels more on either side leave a gap between frame and caption. The order matters:
        // the fill has to cover the frame already drawn, and the text goes on top.
        RECT back{text.left - 2, text.top, text.right + 2, text.bottom};
        FillRect(dc, &back, brush);
        DrawControlText(dc, caption, text, DT_SINGLELINE | DT_LEFT, IsWindowEnabled(hwnd) != FALSE,
                        GetSysColor(COLOR_BTNTEXT));
    }
    // The earlier font goes back into the device context, so the control's own font isn't left
    // selected there.
    SelectObject(dc, old);
}

// Leaves the drawing to the parent. SendMessage returns after the parent has handled the message,
// so the structure can live on the stack.
void PaintOwnerDrawn(HWND hwnd, HDC dc, const ButtonData& data, const RECT& client) {
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(GetWindowLongPtrW(hwnd, GWLP_ID));
    // Each paint asks for the whole item, with pressed, focus and disabled passed as state;
    // separate actions for focus or selection changes aren't sent.
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = (data.pushed ? ODS_SELECTED : 0) | (data.focus ? ODS_FOCUS : 0) |
                     (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED);
    item.hwndItem = hwnd;
    item.hDC = dc;
    item.rcItem = client;
    ParentColour(hwnd, dc, WM_CTLCOLORBTN);
    SendMessageW(GetParent(hwnd), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
}

} // namespace

// Picks the painter by type. Push-like check boxes and radio buttons share the push button's look,
// and types not named here fall to it as well.
void PaintButton(HWND hwnd, HDC dc, const ButtonData& data) {
    RECT client;
    GetClientRect(hwnd, &client);
    const DWORD style = StyleOf(hwnd);
    switch (style & BS_TYPEMASK) {
    case BS_GROUPBOX:
        PaintGroup(hwnd, dc, data, client);
        break;
    case BS_OWNERDRAW:
        PaintOwnerDrawn(hwnd, dc, data, client);
        break;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        if (style & BS_PUSHLIKE)
            PaintPush(hwnd, dc, data, style, client);
        else
            PaintCheck(hwnd, dc, data, style, client);
        break;
    default:
        PaintPush(hwnd, dc, data, style, client);
        break;
    }
}

} // namespace platform::gui::controls
