// List views in report view: columns and items, state changes with what the parent hears
// (selection by mouse and keys, check boxes by click, Space and program), the parent's
// custom drawing per sub-item, deletion, and the default look.
#include <gtest/gtest.h>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/tests/controls_fixture.h"
#include "platform/gui/text/text_api.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using platform::gui::capture::InputScript;

// LVN_ITEMCHANGING/LVN_ITEMCHANGED and the clicks as the parent hears them.
struct Heard {
    // The first two members suffice for clicks and deletions, so an expected entry such as
    // {NM_CLICK, 2} leaves the rest at their defaults.
    UINT code;
    int item = -1;
    // Zero unless the entry is LVN_ITEMCHANGING or LVN_ITEMCHANGED: ParentProc copies the states
    // and the change mask for those two codes alone.
    UINT oldState = 0, newState = 0, changed = 0;
    // Memberwise equality lets a test compare whole vectors, so a missing, extra or reordered
    // notification fails as surely as a wrong state.
    bool operator==(const Heard&) const = default;
};
// At namespace scope because ParentProc, a plain window procedure, has to reach it. Tests clear it
// right before the step they look at, or set-up notifications would be counted in.
std::vector<Heard> heard;
// While true, ParentProc answers LVN_ITEMCHANGING with a nonzero value, which vetoes the change.
bool refuseChanges = false;
// CLR_NONE also serves as the off switch: with it ParentProc answers NM_CUSTOMDRAW with
// CDRF_DODEFAULT and never calls CustomDraw.
COLORREF valueColour = CLR_NONE; // custom draw: column 1's text colour
HWND drawn = nullptr;            // ... of this list only, when set

// Custom draw is negotiated step by step. The answer at the control's prepaint asks for a call per
// item, the answer at the item's prepaint asks for one per sub-item, and only that last stage sets
// a colour. Drop either answer and the list never asks about single cells.
LRESULT CustomDraw(NMLVCUSTOMDRAW* nm) {
    switch (nm->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    // The sub-item stage is the item stage with one more bit set, so it is a value of its own and
    // does not match the case above.
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
        // Column 0 is set to black outright, so its colour does not depend on what the structure
        // holds on arrival.
        nm->clrText = nm->iSubItem == 1 ? valueColour : 0;
        // This answer makes the control take up the changed colour from the structure; it is
        // needed for colours as well as for fonts.
        return CDRF_NEWFONT;
    default:
        return CDRF_DODEFAULT;
    }
}

// Records the list's notifications in `heard` and gives the answers that steer it: whether a
// change may go ahead and how cells are drawn.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        // Every WM_NOTIFY record begins with an NMHDR, so the code can be read first and the
        // larger type chosen from it.
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // Handled before the recording below and not recorded itself, so the number of repaints
        // has no effect on what a test finds in `heard`.
        if (header->code == NM_CUSTOMDRAW)
            return valueColour != CLR_NONE && (drawn == nullptr || drawn == header->hwndFrom)
                       ? CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam))
                       : CDRF_DODEFAULT;
        if (header->code == LVN_ITEMCHANGING || header->code == LVN_ITEMCHANGED) {
            const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
            // Recorded before the answer is given, so a refused change still leaves its
            // LVN_ITEMCHANGING entry behind.
            heard.push_back(
                Heard{header->code, nm->iItem, nm->uOldState, nm->uNewState, nm->uChanged});
            // Nonzero only for a refused LVN_ITEMCHANGING. LVN_ITEMCHANGED comes after the fact,
            // and here it gets 0 whatever the flag says.
            return header->code == LVN_ITEMCHANGING && refuseChanges;
        }
        if (header->code == NM_CLICK || header->code == NM_DBLCLK ||
            header->code == LVN_ITEMACTIVATE || header->code == LVN_DELETEITEM ||
            header->code == LVN_DELETEALLITEMS || header->code == LVN_COLUMNCLICK) {
            // The click and activate codes carry an NMITEMACTIVATE instead, but its row number
            // sits in the same place, right after the header, so reading it through NMLISTVIEW
            // gives the same value.
            const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
            heard.push_back(Heard{header->code, nm->iItem});
        }
        // Zero is the permissive answer. For LVN_DELETEALLITEMS it means that the parent still
        // wants an LVN_DELETEITEM for each row.
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Each list view test starts here. The shared variables are reset after the window is made, so
// neither an earlier test's leftovers nor anything heard during creation reaches the new test.
HWND MakeListParent() {
    HWND parent =
        controls_test::MakeParentWith(u"QxListParent", ParentProc, u"List view", 520, 300);
    heard.clear();
    refuseChanges = false;
    // Custom drawing starts switched off; a test that wants it sets the colour after this call.
    valueColour = CLR_NONE;
    drawn = nullptr;
    return parent;
}

// Inserts one column and checks that it landed where asked, since later calls address columns by
// that number.
void AddColumn(HWND list, int index, LPCWSTR text, int width, int format = LVCFMT_LEFT) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    // The record's text pointer is not const because the same structure is used to read text back;
    // inserting only reads from it.
    column.pszText = const_cast<LPWSTR>(text);
    column.cx = width;
    column.fmt = format;
    // The message returns the new column's index, or -1 on failure, so one comparison covers both
    // the success and the position.
    EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column)),
              index);
}

// Returns the index the row really got, which can differ from the one asked for: index 5 in a list
// of one row gives 1. A failed insertion gives -1.
int AddRow(HWND list, int index, LPCWSTR text, LPARAM param = 0) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = const_cast<LPWSTR>(text);
    item.lParam = param;
    return static_cast<int>(
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

// The row travels in wParam and the column in the record. LVM_SETITEMTEXTW needs no mask, unlike
// the general item messages.
void SetText(HWND list, int row, int sub, LPCWSTR text) {
    LVITEMW item{};
    item.iSubItem = sub;
    item.pszText = const_cast<LPWSTR>(text);
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

// `capacity` counts the terminating null, so a capacity of 5 yields at most four characters. A row
// that does not exist gives an empty string, not a failure.
std::u16string Text(HWND list, int row, int sub, int capacity = 64) {
    std::u16string buffer(static_cast<std::size_t>(capacity), u'\0');
    LVITEMW item{};
    item.iSubItem = sub;
    item.pszText = buffer.data();
    item.cchTextMax = capacity;
    const auto n = SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    // The message returns the number of characters copied without the null, and the string is cut
    // to that, which drops the unused zeros at its end.
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// A check box is a state image index held in bits 12 to 15 of the item state: 1 is cleared, 2 is
// ticked. Ticking therefore sends 0x2000 and clearing 0x1000.
void SetCheck(HWND list, int row, bool on) {
    LVITEMW item{};
    // Limits the change to the image bits, so a row's selection and focus survive being ticked.
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(on ? 2u : 1u);
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

// Shifts the masked state down to the image index: 0x2000 >> 12 is 2, ticked. Index 0, a row with
// no check box at all, also reads as unchecked, so a test that needs the box to exist must compare
// with kClear.
bool Checked(HWND list, int row) {
    return (SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK) >> 12) == 2;
}

// The middle of a sub-item of a row, in the parent's client coordinates.
POINT CellOf(HWND list, int row, int sub, POINT offset) {
    // The rectangle carries input too: `left` says which part is wanted and `top` holds the column
    // number. The message then overwrites it with the result.
    RECT r{LVIR_LABEL, sub, 0, 0};
    EXPECT_TRUE(SendMessageW(list, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&r)));
    // The rectangle is relative to the list, so the caller passes the list's position in its
    // parent as the offset. For a list at 10, 10 that is POINT{10, 10}.
    return POINT{offset.x + (r.left + r.right) / 2, offset.y + (r.top + r.bottom) / 2};
}

// The two check box states as they appear in item states, 0x1000 and 0x2000, ready to be combined
// with the focus and selection bits.
constexpr UINT kClear = INDEXTOSTATEIMAGEMASK(1u), kTicked = INDEXTOSTATEIMAGEMASK(2u);

TEST_F(ControlsTest, ListViewColumnsItemsAndTexts) {
    RunBody(u"listitems.exe", [] {
        HWND parent = MakeListParent();
        HWND list = MakeControl(parent, WC_LISTVIEWW, u"", LVS_REPORT | LVS_SINGLESEL,
                                RECT{0, 0, 300, 200}, 1012);
        AddColumn(list, 0, u"Counter", 180);
        AddColumn(list, 1, u"Value", 120, LVCFMT_RIGHT);
        EXPECT_EQ(AddRow(list, 0, u" DataPackets", 11), 0);
        EXPECT_EQ(AddRow(list, 5, u" EmptyPackets", 12), 1) << "past the end: appended";
        // Goes in at the front and pushes the others down, so " DataPackets" is row 1 and "
        // EmptyPackets" row 2 from here on.
        EXPECT_EQ(AddRow(list, 0, u"", 10), 0) << "inserted before";
        SetText(list, 1, 1, u"4711");
        EXPECT_EQ(Text(list, 1, 0), u" DataPackets");
        EXPECT_EQ(Text(list, 1, 1), u"4711");
        EXPECT_EQ(Text(list, 1, 0, 5), u" Dat") << "cut to the buffer";
        EXPECT_EQ(Text(list, 7, 0), u"") << "no such row";
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
        LVITEMW get{};
        // The mask names the members the list is to fill in; without LVIF_PARAM, lParam would not
        // be asked for.
        get.mask = LVIF_PARAM;
        get.iItem = 2;
        ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)));
        // The value follows its row: 12 was given to the row that landed at index 1 and has since
        // moved to 2.
        EXPECT_EQ(get.lParam, 12);
        EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), 120);
        // The width goes in the low word of lParam.
        EXPECT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(72, 0)));
        EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), 72);
        // Only columns 0 and 1 exist, so index 2 is refused.
        EXPECT_FALSE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(72, 0)));
        // Sub-item texts change without a word to the parent; the item's own text tells it.
        heard.clear();
        SetText(list, 0, 1, u"n/a");
        EXPECT_TRUE(heard.empty());
        SetText(list, 0, 0, u"-");
        // The change mask tells a text change from a state change; as no state is touched, both
        // state members are 0.
        EXPECT_EQ(heard, (std::vector<Heard>{{LVN_ITEMCHANGING, 0, 0, 0, LVIF_TEXT},
                                             {LVN_ITEMCHANGED, 0, 0, 0, LVIF_TEXT}}));

        // One selected and one focused row in a single-selection list.
        LVITEMW state{};
        // The mask and the value hold the same bits, so this record switches both on. It is sent
        // to two rows in turn, and the second has to take both away from the first.
        state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
        SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
        EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
        // Starting from -1 the search covers the list from its first row. It begins after the row
        // given, which is why the same question from row 2 below finds nothing and gives -1.
        EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, -1, LVNI_SELECTED), 2);
        EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, -1, LVNI_FOCUSED), 2);
        EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 2, LVNI_SELECTED), -1);

        // Deleting tells of each row, or only once when the parent says so.
        heard.clear();
        EXPECT_TRUE(SendMessageW(list, LVM_DELETEITEM, 1, 0));
        EXPECT_FALSE(SendMessageW(list, LVM_DELETEITEM, 9, 0));
        // The former row 2 has moved up to index 1. It never had a value in column 1, so an empty
        // text shows that the old value went with its row.
        EXPECT_EQ(Text(list, 1, 1), u"");
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        // The first entry belongs to the single deletion; the refused one of row 9 leaves none.
        // Then the parent is asked once about the whole list, and as ParentProc answers 0, the two
        // rows left are told one by one, last row first.
        EXPECT_EQ(heard, (std::vector<Heard>{{LVN_DELETEITEM, 1},
                                             {LVN_DELETEALLITEMS, -1},
                                             {LVN_DELETEITEM, 1},
                                             {LVN_DELETEITEM, 0}}));
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, ListViewCheckBoxesToggleWithTheirStateBits) {
    RunBody(u"listchecks.exe", [] {
        HWND parent = MakeListParent();
        HWND list = MakeControl(parent, WC_LISTVIEWW, u"", LVS_REPORT | LVS_SINGLESEL,
                                RECT{10, 10, 310, 250}, 1004);
        // A mask of 0 means that all extended styles are replaced by those given, not just
        // selected bits.
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                     LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
        AddColumn(list, 0, u"Bit", 40, LVCFMT_RIGHT);
        AddColumn(list, 1, u"Trace Bit Description", 240);
        for (int i = 0; i < 4; ++i)
            AddRow(list, i, u"0", LPARAM{1} << i);
        EXPECT_FALSE(Checked(list, 0)) << "rows get a cleared check box";
        // Checked would also be false for a row without a box, so the state is compared with the
        // cleared image itself.
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), kClear);
        InputScript script(parent);
        script.Settle();
        // Adding columns and rows may have been heard as well; from here on the record belongs to
        // the steps.
        heard.clear();

        // One action and exactly what the parent should hear of it. The steps share one list and
        // build on each other: Space acts on the row focused by the click before it, and Up moves
        // to a row that an earlier click has ticked. They cannot be reordered or run alone.
        struct Step {
            const char* what;
            std::function<void()> act;
            std::vector<Heard> expected;
        };
        // States are given in full, so the check box bits show up in focus and selection changes
        // too. Up yields three pairs: row 3 loses its selection, then its focus, and only then
        // does row 2 gain both at once. A step with an empty list expects silence.
        const Step steps[] = {
            {"program ticks row 1",
             [&] { SetCheck(list, 1, true); },
             {{LVN_ITEMCHANGING, 1, kClear, kTicked, LVIF_STATE},
              {LVN_ITEMCHANGED, 1, kClear, kTicked, LVIF_STATE}}},
            {"ticking again changes nothing", [&] { SetCheck(list, 1, true); }, {}},
            {"a click on row 2's box ticks it without selecting",
             [&] {
                 // As with sub-items, `left` carries the wanted part in and the message returns
                 // the rectangle in its place.
                 RECT r{LVIR_BOUNDS, 0, 0, 0};
                 SendMessageW(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
                 // The list stands at 10, 10 in its parent. Horizontally the click lands 2 + 8
                 // pixels into the list, inside the 40 pixel wide first column; vertically it hits
                 // the middle of row 2.
                 script.Click(POINT{10 + 2 + 8, 10 + (r.top + r.bottom) / 2});
             },
             {{LVN_ITEMCHANGING, 2, kClear, kTicked, LVIF_STATE},
              {LVN_ITEMCHANGED, 2, kClear, kTicked, LVIF_STATE},
              {NM_CLICK, 2}}},
            {"a click on the description selects the row",
             [&] {
                 script.Click(CellOf(list, 3, 1, POINT{10, 10}));
             },
             {{LVN_ITEMCHANGING, 3, kClear, kClear | LVIS_FOCUSED | LVIS_SELECTED, LVIF_STATE},
              {LVN_ITEMCHANGED, 3, kClear, kClear | LVIS_FOCUSED | LVIS_SELECTED, LVIF_STATE},
              {NM_CLICK, 3}}},
            {"Space ticks the focused row",
             [&] { script.Key(VK_SPACE); },
             {{LVN_ITEMCHANGING, 3, kClear | LVIS_FOCUSED | LVIS_SELECTED,
               kTicked | LVIS_FOCUSED | LVIS_SELECTED, LVIF_STATE},
              {LVN_ITEMCHANGED, 3, kClear | LVIS_FOCUSED | LVIS_SELECTED,
               kTicked | LVIS_FOCUSED | LVIS_SELECTED, LVIF_STATE}}},
            {"Up moves focus and selection to row 2",
             [&] { script.Key(VK_UP); },
             {{LVN_ITEMCHANGING, 3, kTicked | LVIS_FOCUSED | LVIS_SELECTED, kTicked | LVIS_FOCUSED,
               LVIF_STATE},
              {LVN_ITEMCHANGED, 3, kTicked | LVIS_FOCUSED | LVIS_SELECTED, kTicked | LVIS_FOCUSED,
               LVIF_STATE},
              {LVN_ITEMCHANGING, 3, kTicked | LVIS_FOCUSED, kTicked, LVIF_STATE},
              {LVN_ITEMCHANGED, 3, kTicked | LVIS_FOCUSED, kTicked, LVIF_STATE},
              {LVN_ITEMCHANGING, 2, kTicked, kTicked | LVIS_FOCUSED | LVIS_SELECTED, LVIF_STATE},
              {LVN_ITEMCHANGED, 2, kTicked, kTicked | LVIS_FOCUSED | LVIS_SELECTED, LVIF_STATE}}},
        };
        for (const Step& step : steps) {
            heard.clear();
            step.act();
            // The comparison goes on after a failure, and the step's description says which action
            // went wrong.
            EXPECT_EQ(heard, step.expected) << step.what;
        }
        // Each of the three came by a different way: row 1 by program, row 2 by mouse, row 3 by
        // Space.
        EXPECT_TRUE(Checked(list, 1));
        EXPECT_TRUE(Checked(list, 2));
        EXPECT_TRUE(Checked(list, 3));
        EXPECT_FALSE(Checked(list, 0));

        // The parent refuses: the box keeps its state.
        refuseChanges = true;
        heard.clear();
        SetCheck(list, 0, true);
        EXPECT_FALSE(Checked(list, 0));
        EXPECT_EQ(heard.size(), 1u) << "asked, not told";
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, ListViewCustomDrawColoursOneColumn) {
    RunBody(u"listdraw.exe", [] {
        HWND parent = MakeListParent();
        // Without a header the first row begins at the top of the client area, where the pixel
        // count below looks for it.
        HWND list =
            MakeControl(parent, WC_LISTVIEWW, u"", LVS_REPORT | LVS_SINGLESEL | LVS_NOCOLUMNHEADER,
                        RECT{0, 0, 300, 100}, 1012);
        // A negative height asks for the character height, not the cell height. Large bold strokes
        // leave pixels of the pure text colour, which the exact comparison below relies on.
        HFONT font = CreateFontW(-24, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                 DEFAULT_QUALITY, 0, u"MS Shell Dlg");
        SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        AddColumn(list, 0, u"", 150);
        AddColumn(list, 1, u"", 150, LVCFMT_RIGHT);
        AddRow(list, 0, u"XXXX");
        SetText(list, 0, 1, u"XXXX");
        // Has to be set before the list paints, as ParentProc reads it at draw time. `drawn` stays
        // null, so the colour applies to whichever list asks.
        valueColour = RGB(250, 0, 50);
        InputScript(parent).Settle();
        // Some pixel of each column's text: black in column 0, the parent's colour in 1.
        auto count = [&](int left, int right, COLORREF colour) {
            // Counts exact matches in the first 30 pixel rows between two x positions, the right
            // one excluded. Blended edge pixels do not match, hence the modest threshold of 20.
            int n = 0;
            HDC dc = GetDC(list);
            for (int y = 0; y < 30; ++y)
                for (int x = left; x < right; ++x)
                    n += (GetPixel(dc, x, y) & 0xFFFFFF) == colour;
            ReleaseDC(list, dc);
            return n;
        };
        // The columns are 150 wide each, so they cover x from 0 to 149 and from 150 to 299. The
        // zero in between shows that the colour of column 1 does not leak into column 0.
        EXPECT_GT(count(0, 150, RGB(0, 0, 0)), 20);
        EXPECT_EQ(count(0, 150, RGB(250, 0, 50)), 0);
        EXPECT_GT(count(150, 300, RGB(250, 0, 50)), 20);
        DestroyWindow(parent);
        // WM_SETFONT does not hand the font over, so it is deleted here, and only after the window
        // using it is gone.
        DeleteObject(font);
    });
}

TEST_F(ControlsTest, TheListViewLooksAsItsReference) {
    RunBody(u"listlook.exe", [] {
        HWND parent = MakeListParent();
        HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                 DEFAULT_QUALITY, 0, u"MS Shell Dlg");
        // The trace-mask kind: header, check boxes, grid lines, full-row selection.
        for (int column = 0; column < 2; ++column) {
            // The second list is the same but disabled. They start at x = 4 and 4 + 252 = 256;
            // with a width of 248 that leaves a gap of 4 pixels.
            HWND list =
                CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, u"",
                                WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL |
                                    (column == 1 ? WS_DISABLED : 0),
                                4 + 252 * column, 4, 248, 118, parent, nullptr, nullptr, nullptr);
            SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                         LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
            AddColumn(list, 0, u"Bit", 40, LVCFMT_RIGHT);
            AddColumn(list, 1, u"Trace Bit Description", 180);
            const LPCWSTR names[] = {u"Fatal Errors, assertions", u"Warnings",
                                     u"Infos, Driver Entry/Unload", u"Extra information",
                                     u"Device and child devices PnP"};
            for (int i = 0; i < 5; ++i) {
                // Builds " 0" to " 4". The string must outlive the AddRow call that reads its
                // buffer, which a local in the loop body does.
                const std::u16string bit{u' ', static_cast<char16_t>(u'0' + i)};
                AddRow(list, i, bit.c_str());
                SetText(list, i, 1, names[i]);
                // Ticks rows 0 and 1 only, so the picture holds both kinds of box.
                SetCheck(list, i, i < 2);
            }
            LVITEMW state{};
            state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
            // Only the enabled list can take the focus, so the picture has a focused selection on
            // the left and an unfocused, disabled one on the right.
            if (column == 0)
                SetFocus(list);
        }
        // The statistics kind: no header, two columns, values in colour by custom draw.
        HWND stats = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, u"",
                                     WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL |
                                         LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER | LVS_NOSORTHEADER,
                                     4, 128, 300, 130, parent, nullptr, nullptr, nullptr);
        SendMessageW(stats, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SendMessageW(stats, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                     LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        AddColumn(stats, 0, u"", 176);
        AddColumn(stats, 1, u"", 116, LVCFMT_RIGHT);
        const LPCWSTR rows[][2] = {{u"", u""},
                                   {u" DataPackets", u"48213"},
                                   {u" EmptyPackets", u"0"},
                                   {u" IsoRequestFailed", u"3"},
                                   {u" MinRunTime", u"n/a"}};
        for (int i = 0; i < 5; ++i) {
            AddRow(stats, i, rows[i][0]);
            SetText(stats, i, 1, rows[i][1]);
        }
        LVITEMW state{};
        // Selected but not focused, unlike the rows chosen above.
        state.stateMask = state.state = LVIS_SELECTED;
        SendMessageW(stats, LVM_SETITEMSTATE, 4, reinterpret_cast<LPARAM>(&state));
        valueColour = RGB(250, 0, 50);
        // Keeps the colour to this list. Otherwise ParentProc would also colour column 1 of the
        // two check box lists.
        drawn = stats;
        InputScript(parent).Settle();
        dialog_test::ExpectLooksLike(parent, "list_view.png");
        DestroyWindow(parent);
        // All three lists use this one font, so it goes after the parent and its children have
        // been destroyed.
        DeleteObject(font);
    });
}

} // namespace
