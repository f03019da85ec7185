// Tree views: the item messages, what the parent hears when a person selects, expands and
// collapses items with the mouse and keys (and when a program does), deleting items, image
// lists, and the default look.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/tests/controls_fixture.h"
#include "platform/gui/text/text_api.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using platform::gui::capture::InputScript;

// What the parent heard: a WM_NOTIFY code with, for tree notifications, the action and the
// old and new items.
struct Heard {
    UINT code;
    UINT action = 0;
    HTREEITEM before = nullptr, after = nullptr;
    bool operator==(const Heard&) const = default;
};
std::vector<Heard> heard;
UINT refuse = 0; // a notification the parent answers TRUE

LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        Heard h{header->code};
        if (header->code == TVN_SELCHANGINGW || header->code == TVN_SELCHANGEDW ||
            header->code == TVN_ITEMEXPANDINGW || header->code == TVN_ITEMEXPANDEDW ||
            header->code == TVN_DELETEITEMW) {
            const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
            h.action = nm->action;
            h.before = nm->itemOld.hItem;
            h.after = nm->itemNew.hItem;
        }
        if (header->code != NM_CUSTOMDRAW && header->code != NM_SETFOCUS &&
            header->code != NM_KILLFOCUS && header->code != TVN_KEYDOWN)
            heard.push_back(h);
        return header->code == refuse ? TRUE : FALSE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeTreeParent() {
    HWND parent = controls_test::MakeParentWith(u"QxTreeParent", ParentProc, u"Tree", 300, 260);
    heard.clear();
    refuse = 0;
    return parent;
}

HTREEITEM Add(HWND tree, HTREEITEM parent, LPCWSTR text, LPARAM param = 0, int image = 0,
              HTREEITEM after = TVI_LAST) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = const_cast<LPWSTR>(text);
    insert.item.lParam = param;
    insert.item.iImage = insert.item.iSelectedImage = image;
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

HTREEITEM Next(HWND tree, UINT code, HTREEITEM item = nullptr) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

std::u16string TextOf(HWND tree, HTREEITEM item) {
    char16_t buffer[8] = {};
    TVITEMW get{};
    get.mask = TVIF_TEXT;
    get.hItem = item;
    get.pszText = buffer;
    get.cchTextMax = 8;
    if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)))
        return u"<none>";
    return buffer;
}

// TVM_GETITEMRECT: the item's handle goes in where the rectangle comes out.
RECT ItemRect(HWND tree, HTREEITEM item, BOOL textOnly) {
    RECT r{};
    std::memcpy(&r, &item, sizeof item);
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(&r)));
    return r;
}

// The centre of an item's text, in the parent's client coordinates.
POINT LabelOf(HWND tree, HTREEITEM item, POINT offset) {
    const RECT r = ItemRect(tree, item, TRUE);
    return POINT{offset.x + (r.left + r.right) / 2, offset.y + (r.top + r.bottom) / 2};
}

// A 16 x 16 icon: a square of `colour` with transparent corners.
HICON SquareIcon(COLORREF colour) {
    HBITMAP image = CreateBitmap(16, 16, 1, 32, nullptr);
    HBITMAP mask = CreateBitmap(16, 16, 1, 1, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, image);
    const RECT all{0, 0, 16, 16}, inner{2, 2, 14, 14};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &inner, brush);
    DeleteObject(brush);
    SelectObject(dc, mask);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FillRect(dc, &inner, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(dc, old);
    DeleteDC(dc);
    ICONINFO info{TRUE, 0, 0, mask, image};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(image);
    DeleteObject(mask);
    return icon;
}

TEST_F(ControlsTest, TreeItemsAreFoundByTheirRelations) {
    RunBody(u"treeitems.exe", [] {
        HWND parent = MakeTreeParent();
        HWND tree = MakeControl(parent, WC_TREEVIEWW, u"", TVS_HASBUTTONS | TVS_HASLINES,
                                RECT{0, 0, 200, 200}, 1002);
        HTREEITEM a = Add(tree, TVI_ROOT, u"Alpha", 10);
        HTREEITEM c = Add(tree, nullptr, u"Gamma", 30);
        HTREEITEM b = Add(tree, TVI_ROOT, u"Beta", 20, 0, a); // after Alpha
        HTREEITEM a1 = Add(tree, a, u"zeta");
        HTREEITEM a2 = Add(tree, a, u"Eta", 0, 0, TVI_SORT);
        HTREEITEM a0 = Add(tree, a, u"first", 0, 0, TVI_FIRST);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Add(tree, reinterpret_cast<HTREEITEM>(0x7777), u"orphan"), nullptr)
            << "a parent that is no item";
        EXPECT_EQ(Add(tree, a, u"stray", 0, 0, b), nullptr) << "after an item of other siblings";
        EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 6);

        struct Row {
            UINT code;
            HTREEITEM from, expected;
        };
        const Row rows[] = {
            {TVGN_ROOT, nullptr, a},
            {TVGN_NEXT, a, b},
            {TVGN_NEXT, b, c},
            {TVGN_NEXT, c, nullptr},
            {TVGN_PREVIOUS, b, a},
            {TVGN_CHILD, a, a0},
            {TVGN_NEXT, a0, a2},
            {TVGN_NEXT, a2, a1},
            {TVGN_PARENT, a1, a},
            {TVGN_PARENT, a, nullptr},
            {TVGN_CARET, nullptr, nullptr},
            // Collapsed: the children are not shown.
            {TVGN_NEXTVISIBLE, a, b},
            {TVGN_LASTVISIBLE, nullptr, c},
        };
        for (const Row& row : rows)
            EXPECT_EQ(Next(tree, row.code, row.from), row.expected)
                << "code " << row.code << " from " << TextOf(tree, row.from).size();

        // Text is cut to the caller's buffer; the item's data and state come back.
        EXPECT_EQ(TextOf(tree, a2), u"Eta");
        EXPECT_EQ(TextOf(tree, reinterpret_cast<HTREEITEM>(0x7777)), u"<none>");
        Add(tree, b, u"A much longer text");
        EXPECT_EQ(TextOf(tree, Next(tree, TVGN_CHILD, b)), u"A much ");
        TVITEMW get{};
        get.mask = TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN;
        get.hItem = b;
        get.stateMask = TVIS_EXPANDED | TVIS_SELECTED;
        ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)));
        EXPECT_EQ(get.lParam, 20);
        EXPECT_EQ(get.state, 0u);
        EXPECT_EQ(get.cChildren, 1);

        // A program's expansion tells the parent the first time only.
        EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a)));
        EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a)));
        EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a)));
        EXPECT_FALSE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(c)))
            << "no children";
        EXPECT_EQ(heard, (std::vector<Heard>{{TVN_ITEMEXPANDINGW, TVE_EXPAND, nullptr, a},
                                             {TVN_ITEMEXPANDEDW, TVE_EXPAND, nullptr, a}}));
        EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED),
                  TVIS_EXPANDED);
        EXPECT_EQ(Next(tree, TVGN_NEXTVISIBLE, a), a0);
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, TreeSelectionAndExpansionByMouseAndKeys) {
    RunBody(u"treeclicks.exe", [] {
        HWND parent = MakeTreeParent();
        HWND tree = MakeControl(parent, WC_TREEVIEWW, u"",
                                TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                                RECT{10, 10, 210, 210}, 1002);
        HTREEITEM dev = Add(tree, TVI_ROOT, u"Device");
        HTREEITEM in = Add(tree, dev, u"IN Stream 0");
        HTREEITEM out = Add(tree, dev, u"OUT Stream 0");
        HTREEITEM host = Add(tree, TVI_ROOT, u"Asio Host 0");
        InputScript script(parent);
        script.Settle();

        // A click on the label: NM_CLICK, then the selection changes by mouse.
        script.Click(LabelOf(tree, host, POINT{10, 10}));
        EXPECT_EQ(heard, (std::vector<Heard>{{NM_CLICK},
                                             {TVN_SELCHANGINGW, TVC_BYMOUSE, nullptr, host},
                                             {TVN_SELCHANGEDW, TVC_BYMOUSE, nullptr, host}}));
        EXPECT_EQ(Next(tree, TVGN_CARET), host);

        // The button expands; the arrow keys select by keyboard.
        heard.clear();
        const RECT row = ItemRect(tree, dev, FALSE);
        TVHITTESTINFO hit{POINT{9, (row.top + row.bottom) / 2}, 0, nullptr};
        EXPECT_EQ(reinterpret_cast<HTREEITEM>(
                      SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))),
                  dev);
        EXPECT_EQ(hit.flags, static_cast<UINT>(TVHT_ONITEMBUTTON));
        script.Click(POINT{10 + hit.pt.x, 10 + hit.pt.y});
        EXPECT_EQ(heard, (std::vector<Heard>{{TVN_ITEMEXPANDINGW, TVE_EXPAND, nullptr, dev},
                                             {TVN_ITEMEXPANDEDW, TVE_EXPAND, nullptr, dev}}));
        heard.clear();
        script.Key(VK_UP).Key(VK_UP);
        EXPECT_EQ(Next(tree, TVGN_CARET), in);
        EXPECT_EQ(heard.back(), (Heard{TVN_SELCHANGEDW, TVC_BYKEYBOARD, out, in}));
        // Left goes to the parent, Left again collapses it, Right expands it again.
        script.Key(VK_LEFT);
        EXPECT_EQ(Next(tree, TVGN_CARET), dev);
        heard.clear();
        script.Key(VK_LEFT).Key(VK_RIGHT);
        EXPECT_EQ(heard, (std::vector<Heard>{{TVN_ITEMEXPANDINGW, TVE_COLLAPSE, nullptr, dev},
                                             {TVN_ITEMEXPANDEDW, TVE_COLLAPSE, nullptr, dev},
                                             {TVN_ITEMEXPANDINGW, TVE_EXPAND, nullptr, dev},
                                             {TVN_ITEMEXPANDEDW, TVE_EXPAND, nullptr, dev}}));

        // The parent may refuse a selection or an expansion.
        refuse = TVN_SELCHANGINGW;
        script.Click(LabelOf(tree, out, POINT{10, 10}));
        EXPECT_EQ(Next(tree, TVGN_CARET), dev) << "refused";
        refuse = TVN_ITEMEXPANDINGW;
        script.DoubleClick(LabelOf(tree, dev, POINT{10, 10}));
        EXPECT_TRUE(
            SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(dev), TVIS_EXPANDED))
            << "a double click toggles, unless refused";
        refuse = 0;

        // Collapsing hides the selection: it moves to the collapsed item.
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(out));
        heard.clear();
        SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(dev));
        EXPECT_EQ(Next(tree, TVGN_CARET), dev);
        EXPECT_EQ(heard.back(), (Heard{TVN_SELCHANGEDW, TVC_UNKNOWN, out, dev}));
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, DeletingTheSelectedItemMovesTheSelectionAndTellsEachItem) {
    RunBody(u"treedelete.exe", [] {
        HWND parent = MakeTreeParent();
        HWND tree =
            MakeControl(parent, WC_TREEVIEWW, u"", TVS_HASBUTTONS, RECT{0, 0, 200, 200}, 1002);
        HTREEITEM dev = Add(tree, TVI_ROOT, u"Device");
        HTREEITEM port = Add(tree, dev, u"IN I2S 0");
        HTREEITEM channel = Add(tree, port, u"IN PortChannel 0");
        HTREEITEM deframer = Add(tree, dev, u"SPDIF Deframer");
        HTREEITEM info = Add(tree, TVI_ROOT, u"DriverInfo");
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(channel));
        EXPECT_EQ(Next(tree, TVGN_PARENT, channel), port);
        EXPECT_TRUE(
            SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(dev), TVIS_EXPANDED))
            << "selecting shows the item";
        heard.clear();
        EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(port)));
        const std::vector<Heard> expected{
            {TVN_SELCHANGINGW, TVC_UNKNOWN, channel, deframer},
            {TVN_SELCHANGEDW, TVC_UNKNOWN, channel, deframer},
            {TVN_DELETEITEMW, 0, channel, nullptr},
            {TVN_DELETEITEMW, 0, port, nullptr},
        };
        EXPECT_EQ(heard, expected);
        EXPECT_EQ(Next(tree, TVGN_CARET), deframer);
        EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 3);
        EXPECT_FALSE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(channel)))
            << "gone";
        // Everything: the selection goes without a replacement.
        heard.clear();
        EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
        EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 0);
        EXPECT_EQ(Next(tree, TVGN_CARET), nullptr);
        EXPECT_EQ(heard.size(), 3u + 2u) << "one deletion each, and the selection moving to the "
                                            "next root first";
        (void)info;
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, ImageListsKeepAndDrawTheirImages) {
    RunBody(u"imagelist.exe", [] {
        HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 8, 2);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR32, 1, 1), nullptr);
        HICON red = SquareIcon(RGB(255, 0, 0));
        EXPECT_EQ(ImageList_AddIcon(list, red), 0);
        EXPECT_EQ(ImageList_AddIcon(list, red), 1);
        // A strip of two 16 x 16 images with magenta as the transparent colour.
        HBITMAP strip = CreateBitmap(32, 16, 1, 32, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, strip);
        HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255)),
               blue = CreateSolidBrush(RGB(0, 0, 255));
        const RECT all{0, 0, 32, 16}, dot{20, 4, 28, 12};
        FillRect(dc, &all, magenta);
        FillRect(dc, &dot, blue);
        SelectObject(dc, old);
        EXPECT_EQ(ImageList_AddMasked(list, strip, RGB(255, 0, 255)), 2);
        EXPECT_EQ(ImageList_GetImageCount(list), 4);
        EXPECT_EQ(ImageList_AddMasked(reinterpret_cast<HIMAGELIST>(strip), strip, 0), -1)
            << "not an image list";

        // Drawn on white: the square's corners and the magenta stay white.
        HBITMAP canvas = CreateBitmap(64, 16, 1, 32, nullptr);
        old = SelectObject(dc, canvas);
        const RECT wide{0, 0, 64, 16};
        FillRect(dc, &wide, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EXPECT_TRUE(ImageList_Draw(list, 0, dc, 0, 0, ILD_TRANSPARENT));
        EXPECT_TRUE(ImageList_Draw(list, 3, dc, 16, 0, ILD_TRANSPARENT));
        EXPECT_FALSE(ImageList_Draw(list, 4, dc, 32, 0, ILD_TRANSPARENT));
        EXPECT_EQ(GetPixel(dc, 0, 0) & 0xFFFFFF, RGB(255, 255, 255));
        EXPECT_EQ(GetPixel(dc, 8, 8) & 0xFFFFFF, RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(dc, 16 + 1, 1) & 0xFFFFFF, RGB(255, 255, 255));
        EXPECT_EQ(GetPixel(dc, 16 + 8, 8) & 0xFFFFFF, RGB(0, 0, 255));
        // Blended with the highlight colour: no longer pure red.
        ImageList_Draw(list, 0, dc, 32, 0, ILD_TRANSPARENT | ILD_BLEND50);
        EXPECT_NE(GetPixel(dc, 40, 8) & 0xFFFFFF, RGB(255, 0, 0));
        EXPECT_EQ(GetPixel(dc, 32, 0) & 0xFFFFFF, RGB(255, 255, 255));
        SelectObject(dc, old);

        EXPECT_TRUE(ImageList_Remove(list, 1));
        EXPECT_EQ(ImageList_GetImageCount(list), 3);
        EXPECT_TRUE(ImageList_RemoveAll(list));
        EXPECT_EQ(ImageList_GetImageCount(list), 0);
        EXPECT_TRUE(ImageList_Destroy(list));
        EXPECT_FALSE(ImageList_Destroy(list)) << "once";
        DeleteObject(canvas);
        DeleteObject(strip);
        DeleteObject(magenta);
        DeleteObject(blue);
        DeleteDC(dc);
        DestroyIcon(red);
    });
}

TEST_F(ControlsTest, TheTreeLooksAsItsReference) {
    RunBody(u"treelook.exe", [] {
        HWND parent = MakeTreeParent();
        HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                 DEFAULT_QUALITY, 0, u"MS Shell Dlg");
        HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 8, 2);
        for (COLORREF c : {RGB(0, 128, 0), RGB(0, 0, 192), RGB(192, 0, 0)}) {
            HICON icon = SquareIcon(c);
            ImageList_AddIcon(images, icon);
            DestroyIcon(icon);
        }
        for (int column = 0; column < 2; ++column) {
            HWND tree = CreateWindowExW(
                WS_EX_CLIENTEDGE, WC_TREEVIEWW, u"",
                WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                    TVS_SHOWSELALWAYS | (column == 1 ? WS_DISABLED : 0),
                4 + 140 * column, 4, 136, 200, parent, nullptr, nullptr, nullptr);
            SendMessageW(tree, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
            HTREEITEM dev = Add(tree, TVI_ROOT, u"QX0001", 0, 0);
            Add(tree, dev, u"IN Stream 0", 0, 1);
            HTREEITEM port = Add(tree, dev, u"IN I2S 0", 0, 1);
            Add(tree, port, u"IN PortChannel 0", 0, 0);
            Add(tree, dev, u"Sound Devices IN", 0, 1);
            HTREEITEM host = Add(tree, TVI_ROOT, u"Asio Host 0", 0, 2);
            Add(tree, host, u"hidden", 0, 2);
            Add(tree, TVI_ROOT, u"DriverInfo", 0, 2);
            SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(dev));
            SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(port));
            SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(port));
            if (column == 0)
                SetFocus(tree);
        }
        InputScript(parent).Settle();
        dialog_test::ExpectLooksLike(parent, "tree_view.png");
        DestroyWindow(parent);
        ImageList_Destroy(images);
        DeleteObject(font);
    });
}

} // namespace
