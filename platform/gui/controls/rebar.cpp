// The rebar's bands: kept by index (every index and record size checked), laid out in rows,
// their children placed in them; the rebar along its parent's top edge.
#include "platform/gui/controls/rebar.h"

#include <algorithm>

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

// Room a gripper takes at the left of a band's header. Paint draws the grip itself only 3 pixels
// wide, from 2 to 5, and the rest is the gap before the text.
constexpr int kGripperWidth = 10;
// One thickness for three things: the divider above the first row, the gaps between bands and rows
// under RBS_BANDBORDERS, and the edge above and below a child under RBBS_CHILDEDGE. Layout
// reserves these strips and Paint draws into the first two, so both must use the same value.
constexpr int kBorder = 2;
// RB_INSERTBANDW refuses a further band once this many are held.
constexpr std::size_t kMaxBands = 256;

bool Visible(const RebarBand& band) {
    return !(band.style & RBBS_HIDDEN);
}

// The styles that forbid a gripper win over RBBS_GRIPPERALWAYS, since they are tested first.
// Without either, the answer depends on the other bands: a lone visible band has no gripper, so
// hiding or adding a band can change the header width of its neighbours, and a layout is due after
// either.
bool ShowsGripper(const RebarData& data, const RebarBand& band) {
    if (band.style & (RBBS_NOGRIPPER | RBBS_FIXEDSIZE))
        return false;
    if (band.style & RBBS_GRIPPERALWAYS)
        return true;
    return std::count_if(data.bands.begin(), data.bands.end(), Visible) > 1;
}

// Width from the band's left edge to its child. A width set through RBBIM_HEADERSIZE wins, even
// when it is 0, which is why headerSet is kept apart from cxHeader. Otherwise it is summed: with a
// gripper and a text 30 wide, 10 + 30 + 4 = 44. Layout, Paint and Read share this result, so the
// child starts where the painted header ends.
int HeaderWidth(const RebarData& data, const RebarBand& band) {
    if (band.headerSet)
        return static_cast<int>(band.cxHeader);
    int width = ShowsGripper(data, band) ? kGripperWidth : 0;
    if (!band.text.empty() && !(band.style & RBBS_HIDETITLE))
        width += CommonTextWidth(data.font, band.text) + 4;
    return width;
}

int EdgeOf(const RebarBand& band) {
    return (band.style & RBBS_CHILDEDGE) ? kBorder : 0;
}

// The least height the band needs: a child of at least 22 with RBBS_CHILDEDGE asks for 22 + 2 * 2
// = 26. The row may be taller.
int BandHeight(const RebarBand& band) {
    return static_cast<int>(band.cyMinChild) + 2 * EdgeOf(band);
}

// Rows, widths and the children's places; answers the rebar's height.
int Layout(HWND hwnd, RebarData& data) {
    const DWORD style = StyleOf(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    // The width comes from the client area as it is now, so Update brings the window to its
    // parent's width before it calls this.
    const int width = std::max<int>(client.right, 0);
    const int borders = (style & RBS_BANDBORDERS) ? kBorder : 0;

    // Rows: a band with RBBS_BREAK starts a new one.
    int row = -1;
    // The first visible band opens row 0 with or without RBBS_BREAK. Hidden bands are passed over
    // and keep the row and rectangle of an earlier layout, so code that reads either must test
    // Visible first.
    for (auto& band : data.bands) {
        if (!Visible(band))
            continue;
        if (row < 0 || (band.style & RBBS_BREAK))
            ++row;
        band.row = row;
    }
    const int rows = row + 1;
    // Sized to the new row count before heights are gathered, so the row of each visible band is a
    // valid index here and later in RB_GETROWHEIGHT.
    data.rowHeights.assign(static_cast<std::size_t>(rows), 0);
    int tallest = 0;
    for (const auto& band : data.bands)
        if (Visible(band)) {
            int& h = data.rowHeights[static_cast<std::size_t>(band.row)];
            h = std::max(h, BandHeight(band));
            tallest = std::max(tallest, BandHeight(band));
        }
    if (!(style & RBS_VARHEIGHT))
        std::fill(data.rowHeights.begin(), data.rowHeights.end(), tallest);

    // The divider's strip is kept free above the first row. With the divider, border gaps and two
    // rows of 24, y runs 2, 26, 28, 52, and 52 is the height answered; no gap follows the last
    // row.
    int y = (style & CCS_NODIVIDER) ? 0 : kBorder;
    for (int r = 0; r < rows; ++r) {
        const int h = data.rowHeights[static_cast<std::size_t>(r)];
        // The bands of this row, left to right; the last takes what is left.
        std::vector<RebarBand*> members;
        for (auto& band : data.bands)
            if (Visible(band) && band.row == r)
                members.push_back(&band);
        int x = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            RebarBand& band = *members[i];
            if (i > 0)
                x += borders;
            // A band is never narrower than its header plus the child's least width, whatever cx
            // asks for.
            const int least = HeaderWidth(data, band) + static_cast<int>(band.cxMinChild);
            int w = std::max<int>(least, static_cast<int>(band.cx));
            // In a client area 400 wide, a first band of 150 and a gap of 2 leave the last band x
            // = 152 and 400 - 152 = 248. When less is left than it needs, it keeps its least width
            // and runs past the right edge.
            if (i + 1 == members.size())
                w = std::max(least, width - x);
            band.rect = RECT{x, y, x + w, y + h};
            x += w;
        }
        y += h + (r + 1 < rows ? borders : 0);
    }
    // Children are moved only after the rectangles of the visible bands are known. The IsWindow
    // test passes over a child that was destroyed while its band still names it.
    for (const auto& band : data.bands) {
        if (band.child == nullptr || !IsWindow(band.child))
            continue;
        if (!Visible(band)) {
            ShowWindow(band.child, SW_HIDE);
            continue;
        }
        const int left = band.rect.left + HeaderWidth(data, band);
        const int edge = EdgeOf(band);
        const int room = static_cast<int>(band.rect.bottom - band.rect.top) - 2 * edge;
        // With RBBS_VARIABLEHEIGHT the child fills the row inside its edges; otherwise it keeps
        // cyMinChild and is centred. In a row of 30 without edges, a child of 22 starts (30 - 22)
        // / 2 = 4 below the top.
        const int childHeight = (band.style & RBBS_VARIABLEHEIGHT)
                                    ? room
                                    : std::min(room, static_cast<int>(band.cyMinChild));
        const int top = band.rect.top + edge + (room - childHeight) / 2;
        SetWindowPos(band.child, nullptr, left, top, std::max<int>(band.rect.right - left, 0),
                     childHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Without a visible band the height is 0, leaving out even the divider's strip.
    return rows > 0 ? y : 0;
}

// Fills the header and sends it to the notify window, answering 0 when there is none. The address
// of the header is what goes out as lParam, so a larger record passes its own NMHDR, which must be
// its first member for the receiver to reach the rest. The header must live until the send
// returns.
LRESULT Notify(HWND hwnd, const RebarData& data, NMHDR& header, UINT code) {
    header = NMHDR{hwnd, static_cast<UINT_PTR>(GetWindowLongPtrW(hwnd, GWLP_ID)), code};
    return data.notify != nullptr ? SendMessageW(data.notify, WM_NOTIFY, header.idFrom,
                                                 reinterpret_cast<LPARAM>(&header))
                                  : 0;
}

// Lays the bands out and, unless the styles say otherwise, takes the parent's width at its
// top edge; a changed height is told with RBN_HEIGHTCHANGE.
void Update(HWND hwnd, bool sized) {
    RebarData* data = DataOf<RebarData>(hwnd);
    if (data == nullptr)
        return;
    const DWORD style = StyleOf(hwnd);
    HWND parent = GetParent(hwnd);
    if (parent != nullptr && !(style & (CCS_NORESIZE | CCS_NOPARENTALIGN))) {
        RECT client;
        GetClientRect(parent, &client);
        RECT mine;
        GetClientRect(hwnd, &mine);
        // The width is set first because Layout gives the last band of each row what is left of
        // it. The old height is kept for now, at least 1.
        if (mine.right != client.right)
            SetWindowPos(hwnd, nullptr, 0, 0, client.right, std::max<int>(mine.bottom, 1),
                         SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // SetWindowPos sends messages before it returns, and their handlers may have destroyed the
    // window, so the data is looked up again.
    data = DataOf<RebarData>(hwnd);
    if (data == nullptr)
        return;
    const int height = Layout(hwnd, *data);
    const int before = data->height;
    // Stored before the window is resized below: the nested call that WM_SIZE causes then finds
    // the height unchanged, and RBN_HEIGHTCHANGE goes out from this call alone.
    data->height = height;
    // With CCS_NORESIZE or CCS_NOPARENTALIGN the window keeps its size and place; the new height
    // is only stored and told.
    if (parent != nullptr && !(style & (CCS_NORESIZE | CCS_NOPARENTALIGN))) {
        RECT client;
        GetClientRect(parent, &client);
        SetWindowPos(hwnd, nullptr, 0, 0, client.right, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    if (height != before) {
        NMHDR header{};
        Notify(hwnd, *data, header, RBN_HEIGHTCHANGE);
    }
    // The receiver of RBN_HEIGHTCHANGE may have destroyed the rebar, hence another lookup before
    // the data is used.
    data = DataOf<RebarData>(hwnd);
    if (sized && data != nullptr && (style & RBS_AUTOSIZE)) {
        NMRBAUTOSIZE autosize{};
        GetClientRect(hwnd, &autosize.rcTarget);
        autosize.rcActual = autosize.rcTarget;
        autosize.fChanged = height != before;
        Notify(hwnd, *data, autosize.hdr, RBN_AUTOSIZE);
    }
}

// Accepts the two record sizes the rebar knows. Callers test this before reading another field,
// since cbSize tells how much memory the record really has.
bool RecordSizeOk(const REBARBANDINFOW* info) {
    return info != nullptr &&
           (info->cbSize == REBARBANDINFOW_V3_SIZE || info->cbSize == sizeof(REBARBANDINFOW));
}

// Copies the fields named in fMask into the band and leaves the others alone, so the same code
// serves a new band and a partial change. Fields that lie beyond the shorter record are read only
// when the size says they are there. It may hide or reparent windows, which sends messages, so
// callers apply to a band of their own and store it afterwards.
void Apply(HWND hwnd, RebarBand& band, const REBARBANDINFOW& info) {
    const UINT mask = info.fMask;
    const bool full = info.cbSize == sizeof(REBARBANDINFOW);
    if (mask & RBBIM_STYLE)
        band.style = info.fStyle;
    if (mask & RBBIM_COLORS) {
        band.fore = info.clrFore;
        band.back = info.clrBack;
    }
    if (mask & RBBIM_TEXT)
        band.text = info.lpText != nullptr ? info.lpText : u"";
    if (mask & RBBIM_IMAGE)
        band.image = info.iImage;
    // Nothing happens when the same child is given again. A replaced child is hidden, not
    // destroyed, and stays a child of the rebar.
    if ((mask & RBBIM_CHILD) && band.child != info.hwndChild) {
        if (band.child != nullptr && IsWindow(band.child))
            ShowWindow(band.child, SW_HIDE);
        band.child = info.hwndChild;
        // The band's child becomes the rebar's.
        if (band.child != nullptr && IsWindow(band.child) && GetParent(band.child) != hwnd)
            SetParent(band.child, hwnd);
    }
    if (mask & RBBIM_CHILDSIZE) {
        band.cxMinChild = info.cxMinChild;
        band.cyMinChild = info.cyMinChild;
        if (full) {
            band.cyChild = info.cyChild;
            band.cyMaxChild = info.cyMaxChild;
            band.cyIntegral = info.cyIntegral;
        }
    }
    if (mask & RBBIM_SIZE)
        band.cx = info.cx;
    if (mask & RBBIM_ID)
        band.id = info.wID;
    if (full && (mask & RBBIM_IDEALSIZE))
        band.cxIdeal = info.cxIdeal;
    if (full && (mask & RBBIM_LPARAM))
        band.param = info.lParam;
    // From here on HeaderWidth answers this width and no longer looks at gripper or text.
    if (full && (mask & RBBIM_HEADERSIZE)) {
        band.cxHeader = info.cxHeader;
        band.headerSet = true;
    }
}

// The counterpart of Apply: fills the fields asked for in fMask, again within the record's size.
// Two of them are not the stored values: the width and the header size are answered as laid out.
void Read(const RebarData& data, const RebarBand& band, REBARBANDINFOW& info) {
    const UINT mask = info.fMask;
    const bool full = info.cbSize == sizeof(REBARBANDINFOW);
    if (mask & RBBIM_STYLE)
        info.fStyle = band.style;
    if (mask & RBBIM_COLORS) {
        info.clrFore = band.fore;
        info.clrBack = band.back;
    }
    // The caller supplies the buffer, and cch counts the terminator. With cch 5, a text "Toolbar"
    // comes back as "Tool" and a zero. The test for cch above 0 also keeps cch - 1 from wrapping
    // round.
    if ((mask & RBBIM_TEXT) && info.lpText != nullptr && info.cch > 0) {
        const std::size_t n = std::min<std::size_t>(band.text.size(), info.cch - 1);
        band.text.copy(info.lpText, n);
        info.lpText[n] = 0;
    }
    if (mask & RBBIM_IMAGE)
        info.iImage = band.image;
    if (mask & RBBIM_CHILD)
        info.hwndChild = band.child;
    if (mask & RBBIM_CHILDSIZE) {
        info.cxMinChild = band.cxMinChild;
        info.cyMinChild = band.cyMinChild;
        if (full) {
            info.cyChild = band.cyChild;
            info.cyMaxChild = band.cyMaxChild;
            info.cyIntegral = band.cyIntegral;
        }
    }
    // The width from the last layout, not the cx that was asked for; for the last band of a row it
    // includes the space that band was given.
    if (mask & RBBIM_SIZE)
        info.cx = static_cast<UINT>(band.rect.right - band.rect.left);
    if (mask & RBBIM_ID)
        info.wID = band.id;
    if (full && (mask & RBBIM_IDEALSIZE))
        info.cxIdeal = band.cxIdeal;
    if (full && (mask & RBBIM_LPARAM))
        info.lParam = band.param;
    if (full && (mask & RBBIM_HEADERSIZE))
        info.cxHeader = static_cast<UINT>(HeaderWidth(data, band));
}

// Draws from the rectangles of the last layout and computes no places of its own, so a change to
// the bands needs Update before it shows properly. The children paint themselves.
void Paint(HWND hwnd, HDC dc, const RebarData& data) {
    const DWORD style = StyleOf(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    if (data.background == CLR_DEFAULT || data.background == CLR_NONE) {
        FillRect(dc, &client, GetSysColorBrush(COLOR_3DFACE));
    } else {
        // The brush made for a colour belongs to this function and is deleted after use; the
        // system brush in the other branch is not.
        HBRUSH brush = CreateSolidBrush(data.background);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
    }
    if (!(style & CCS_NODIVIDER)) {
        RECT line{0, 0, client.right, kBorder};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    }
    HGDIOBJ oldFont = SelectCommonControlFont(dc, data.font);
    for (std::size_t i = 0; i < data.bands.size(); ++i) {
        const RebarBand& band = data.bands[i];
        if (!Visible(band))
            continue;
        RECT r = band.rect;
        // The line goes into the gap Layout left before this band, outside its rectangle. A band
        // at the left edge has no such gap.
        if ((style & RBS_BANDBORDERS) && r.left > 0) {
            RECT line{r.left - kBorder, r.top, r.left, r.bottom};
            DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
        }
        if ((style & RBS_BANDBORDERS) && band.row > 0) {
            RECT line{r.left, r.top - kBorder, r.right, r.top};
            DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
        }
        int x = r.left;
        if (ShowsGripper(data, band)) {
            RECT grip{x + 2, r.top + 2, x + 5, r.bottom - 2};
            DrawEdge(dc, &grip, BDR_RAISEDINNER, BF_RECT);
            x += kGripperWidth;
        }
        if (!band.text.empty() && !(band.style & RBBS_HIDETITLE)) {
            // The text ends where the header does, so a header width set by the program may cut it
            // short.
            RECT text{x, r.top, r.left + HeaderWidth(data, band), r.bottom};
            const int mode = SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, band.fore == CLR_DEFAULT ? GetSysColor(COLOR_BTNTEXT) : band.fore);
            DrawTextW(dc, band.text.c_str(), static_cast<int>(band.text.size()), &text,
                      DT_SINGLELINE | DT_VCENTER);
            SetBkMode(dc, mode);
        }
    }
    SelectObject(dc, oldFont);
}

} // namespace

LRESULT RebarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    RebarData* data = ControlData<RebarData>(hwnd, message);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    LRESULT drawn = 0;
    // When this answers true the message is finished and drawn holds its result. A change that
    // needs a new layout comes back through the first callback, painting through the second.
    if (DrawnControlMessage(
            hwnd, message, wParam, data->font, [&] { Update(hwnd, false); },
            [&](HDC dc) { Paint(hwnd, dc, *data); }, &drawn))
        return drawn;
    // Only the messages that take a band index in wParam use these two. A negative index turns
    // into a huge number here and fails the same test as one past the end.
    const auto index = static_cast<std::size_t>(wParam);
    const bool valid = index < data->bands.size();
    switch (message) {
    case WM_CREATE:
        // The parent hears the notifications until RB_SETPARENT names another window.
        data->notify = reinterpret_cast<const CREATESTRUCTW*>(lParam)->hwndParent;
        Update(hwnd, false);
        return 0;
    case WM_SIZE:
        Update(hwnd, true);
        return 0;
    case WM_COMMAND:
    case WM_NOTIFY:
        // The children's notifications go on to the rebar's notify window.
        return data->notify != nullptr ? SendMessageW(data->notify, message, wParam, lParam) : 0;
    case RB_INSERTBANDW: {
        const auto* info = reinterpret_cast<const REBARBANDINFOW*>(lParam);
        if (!RecordSizeOk(info) || data->bands.size() >= kMaxBands)
            return FALSE;
        // -1 appends and anything below it is refused. An index past the end is drawn back to it:
        // with 3 bands, 7 inserts at 3.
        const auto at = static_cast<INT_PTR>(wParam);
        if (at < -1)
            return FALSE;
        const std::size_t place =
            at == -1 ? data->bands.size() : std::min<std::size_t>(index, data->bands.size());
        RebarBand band;
        Apply(hwnd, band, *info);
        // Apply may have reparented a window and so run other handlers; the data is looked up
        // again before the finished band goes in.
        data = DataOf<RebarData>(hwnd);
        if (data == nullptr)
            return FALSE;
        data->bands.insert(data->bands.begin() + static_cast<std::ptrdiff_t>(place), band);
        Update(hwnd, false);
        return TRUE;
    }
    case RB_DELETEBAND:
        if (!valid)
            return FALSE;
        // The bands behind it move down by one, so indices a program holds for them change; ids
        // found through RB_IDTOINDEX do not.
        data->bands.erase(data->bands.begin() + static_cast<std::ptrdiff_t>(index));
        Update(hwnd, false);
        return TRUE;
    case RB_SETBANDINFOW: {
        const auto* info = reinterpret_cast<const REBARBANDINFOW*>(lParam);
        if (!valid || !RecordSizeOk(info))
            return FALSE;
        // The change is made on a copy. While Apply sends messages the list may shrink or go away,
        // so both the data and the index are tested again before the copy is stored.
        RebarBand band = data->bands[index];
        Apply(hwnd, band, *info);
        data = DataOf<RebarData>(hwnd);
        if (data == nullptr || index >= data->bands.size())
            return FALSE;
        data->bands[index] = band;
        Update(hwnd, false);
        return TRUE;
    }
    case RB_GETBANDINFOW: {
        auto* info = reinterpret_cast<REBARBANDINFOW*>(lParam);
        if (!valid || !RecordSizeOk(info))
            return FALSE;
        Read(*data, data->bands[index], *info);
        return TRUE;
    }
    case RB_GETBANDCOUNT:
        return static_cast<LRESULT>(data->bands.size());
    case RB_GETROWCOUNT:
        return static_cast<LRESULT>(data->rowHeights.size());
    // wParam is the index of a band, not of a row. A hidden band answers 0, because its row number
    // may come from an earlier layout and lie outside rowHeights.
    case RB_GETROWHEIGHT:
        return valid && Visible(data->bands[index])
                   ? data->rowHeights[static_cast<std::size_t>(data->bands[index].row)]
                   : 0;
    case RB_GETBARHEIGHT:
        return data->height;
    case RB_GETRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!valid || out == nullptr)
            return FALSE;
        *out = data->bands[index].rect;
        return TRUE;
    }
    case RB_GETBANDBORDERS: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!valid || out == nullptr)
            return 0;
        // Left is the whole header, top and bottom the child's edge; the right side has no border.
        const RebarBand& band = data->bands[index];
        *out = RECT{HeaderWidth(*data, band), EdgeOf(band), 0, EdgeOf(band)};
        return 0;
    }
    // With duplicate ids the band with the lowest index is found; -1 tells that there is none.
    case RB_IDTOINDEX:
        for (std::size_t i = 0; i < data->bands.size(); ++i)
            if (data->bands[i].id == static_cast<UINT>(wParam))
                return static_cast<LRESULT>(i);
        return -1;
    case RB_SETBKCOLOR: {
        const COLORREF old = data->background;
        data->background = static_cast<COLORREF>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    case RB_GETBKCOLOR:
        return static_cast<LRESULT>(data->background);
    case RB_SETPARENT: {
        // Only the receiver of notifications changes. The window keeps its real parent, and Update
        // goes on aligning to that one.
        HWND old = data->notify;
        data->notify = reinterpret_cast<HWND>(wParam);
        return reinterpret_cast<LRESULT>(old);
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
