// The WTL control wrappers the diagnostics tool uses: a window handle of the control's class
// with the control's messages as members (tree view, list view, image list, status bar,
// static, button, toolbar, rebar).
#pragma once

#include <cstring>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/wtl/atlwin.h"

// The control's own class for CWindow::Create.
#define QX_CONTROL_CREATE                                                                          \
    HWND Create(HWND hWndParent, ATL::_U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr,      \
                DWORD dwStyle = 0, DWORD dwExStyle = 0, ATL::_U_MENUorID MenuOrID = 0U,            \
                LPVOID lpCreateParam = nullptr) {                                                  \
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle,           \
                             dwExStyle, MenuOrID, lpCreateParam);                                  \
    }

namespace WTL {

// A thin holder of an image list handle. It has no destructor and copies share the same handle, so
// exactly one holder must call Destroy, and only when no control still uses the list.
class CImageList {
public:
    HIMAGELIST m_hImageList = nullptr;

    // Not explicit, so a bare HIMAGELIST converts to a wrapper; the conversion below lets the
    // wrapper go wherever the handle is expected.
    CImageList(HIMAGELIST hImageList = nullptr) : m_hImageList(hImageList) {}
    operator HIMAGELIST() const { return m_hImageList; }
    bool IsNull() const { return m_hImageList == nullptr; }
    // Overwrites the stored handle without destroying the list it named, so an owner calls Destroy
    // before creating again. On failure the handle is left null and IsNull answers true.
    BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
        m_hImageList = ::ImageList_Create(cx, cy, nFlags, nInitial, nGrow);
        return m_hImageList != nullptr;
    }
    BOOL Destroy() {
        if (m_hImageList == nullptr)
            return FALSE;
        const BOOL done = ::ImageList_Destroy(m_hImageList);
        // Cleared whether or not the call succeeded, so a second Destroy on this object answers
        // FALSE. Copies of the wrapper keep the old handle value.
        m_hImageList = nullptr;
        return done;
    }
    int AddIcon(HICON hIcon) { return ::ImageList_AddIcon(m_hImageList, hIcon); }
    // The optional mask is a second bitmap; the overload below instead derives the mask from one
    // colour of the image. Both answer the index of the first new image, or -1 on failure.
    int Add(HBITMAP hBitmap, HBITMAP hBitmapMask = nullptr) {
        return ::ImageList_Add(m_hImageList, hBitmap, hBitmapMask);
    }
    int Add(HBITMAP hBitmap, COLORREF crMask) {
        return ::ImageList_AddMasked(m_hImageList, hBitmap, crMask);
    }
    int GetImageCount() const { return ::ImageList_GetImageCount(m_hImageList); }
    BOOL Draw(HDC hDC, int nImage, int x, int y, UINT nStyle) {
        // The image index comes before the device context here, the reverse of this method's own
        // parameter order.
        return ::ImageList_Draw(m_hImageList, nImage, hDC, x, y, nStyle);
    }
};

// Tree view messages as members. The class adds no data of its own: the window handle, SendMessage
// and the general Create come from TBase, so a wrapper can be made over an existing control at no
// cost.
template <class TBase>
class CTreeViewCtrlT : public TBase {
public:
    CTreeViewCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CTreeViewCtrlT& operator=(HWND hWnd) {
        // Only the handle is replaced; the window it named before is left as it was. The "this->"
        // is required because m_hWnd belongs to a base that depends on the template parameter,
        // where a bare name would not be found.
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return WC_TREEVIEWW; }
    // Expands to a Create that supplies GetWndClassName() as the window class and hides the Create
    // of TBase. The macro body names TBase, so the template parameter must keep that name.
    QX_CONTROL_CREATE

    HTREEITEM InsertItem(LPTVINSERTSTRUCTW lpInsertStruct) {
        // The answer of the message is the new item's handle, or null when the insertion failed.
        return reinterpret_cast<HTREEITEM>(
            this->SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(lpInsertStruct)));
    }
    HTREEITEM InsertItem(UINT nMask, LPCWSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                         UINT nStateMask, LPARAM lParam, HTREEITEM hParent,
                         HTREEITEM hInsertAfter) {
        // Zero-initialised, so members that are not set below reach the control as 0 rather than
        // as stack contents.
        TVINSERTSTRUCTW insert{};
        insert.hParent = hParent;
        insert.hInsertAfter = hInsertAfter;
        // The mask decides which of the following members the control takes: an image index or
        // lParam passed without its TVIF_ bit has no effect.
        insert.item.mask = nMask;
        // The structure is shared with messages that write text, hence the non-const pointer; an
        // insertion only reads it.
        insert.item.pszText = const_cast<LPWSTR>(lpszItem);
        insert.item.iImage = nImage;
        insert.item.iSelectedImage = nSelectedImage;
        insert.item.state = nState;
        insert.item.stateMask = nStateMask;
        insert.item.lParam = lParam;
        return InsertItem(&insert);
    }
    HTREEITEM InsertItem(LPCWSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
        // With TVIF_TEXT alone in the mask, the five zeros are placeholders that the control
        // ignores.
        return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
    }
    BOOL DeleteItem(HTREEITEM hItem) {
        return static_cast<BOOL>(
            this->SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(hItem)));
    }
    BOOL DeleteAllItems() {
        // TVI_ROOT stands for the invisible root, so deleting it empties the whole tree.
        return static_cast<BOOL>(
            this->SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
    }
    BOOL Expand(HTREEITEM hItem, UINT nCode = TVE_EXPAND) {
        return static_cast<BOOL>(
            this->SendMessage(TVM_EXPAND, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    // The common step for moving through the tree: nCode picks the relation, and the helpers below
    // each fix one. Null is answered when there is no such item, which ends a walk such as
    // GetChildItem followed by repeated GetNextSiblingItem.
    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const {
        return reinterpret_cast<HTREEITEM>(
            this->SendMessage(TVM_GETNEXTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    // The root and the caret are properties of the whole tree, so no starting item is needed and
    // null is passed.
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
    HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
    BOOL SelectItem(HTREEITEM hItem) {
        // TVGN_CARET makes this a change of selection; the same message with other codes would set
        // the drop highlight or the first visible item.
        return static_cast<BOOL>(
            this->SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(hItem)));
    }
    DWORD_PTR GetItemData(HTREEITEM hItem) const {
        TVITEMW item{};
        item.hItem = hItem;
        item.mask = TVIF_PARAM;
        // 0 is answered both when the message fails and when the stored value is 0, so a caller
        // that must tell them apart cannot use 0 as data.
        return this->SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))
                   ? static_cast<DWORD_PTR>(item.lParam)
                   : 0;
    }
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
        TVITEMW item{};
        item.hItem = hItem;
        // Only the lParam is marked as valid, so the item's text, images and state stay unchanged.
        item.mask = TVIF_PARAM;
        item.lParam = static_cast<LPARAM>(dwData);
        return static_cast<BOOL>(
            this->SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    BOOL GetItemText(HTREEITEM hItem, LPWSTR lpstrText, int nLen) const {
        TVITEMW item{};
        item.hItem = hItem;
        item.mask = TVIF_TEXT;
        item.pszText = lpstrText;
        // The size is in characters, with the terminating null included: a buffer of 64 characters
        // takes 63 characters of text.
        item.cchTextMax = nLen;
        return static_cast<BOOL>(
            this->SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    UINT GetCount() const { return static_cast<UINT>(this->SendMessage(TVM_GETCOUNT)); }
    // Answers the list that was set before, or null if there was none; nImageListType chooses
    // between the normal and the state images.
    HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageListType = TVSIL_NORMAL) {
        return reinterpret_cast<HIMAGELIST>(
            this->SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType),
                              reinterpret_cast<LPARAM>(hImageList)));
    }
    BOOL GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const {
        // TVM_GETITEMRECT takes its item handle from the start of the rectangle it later fills, so
        // lpRect is both input and output and must not be null. Copying the bytes avoids writing a
        // handle through a RECT pointer; an 8-byte handle fits in the 16 bytes of a RECT. When
        // FALSE is answered, the rectangle must not be used, as it may still hold the handle.
        std::memcpy(lpRect, &hItem, sizeof hItem);
        return static_cast<BOOL>(
            this->SendMessage(TVM_GETITEMRECT, bTextOnly, reinterpret_cast<LPARAM>(lpRect)));
    }
};
using CTreeViewCtrl = CTreeViewCtrlT<ATL::CWindow>;

// List view messages as members, over the same handle-only base as the tree view. Rows are
// addressed by zero-based index, not by a lasting handle, so an index held by a caller goes stale
// when rows before it are inserted or deleted.
template <class TBase>
class CListViewCtrlT : public TBase {
public:
    CListViewCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CListViewCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return WC_LISTVIEWW; }
    QX_CONTROL_CREATE

    DWORD SetExtendedListViewStyle(DWORD dwExStyle, DWORD dwExMask = 0) {
        // The mask travels in wParam and the style bits in lParam, the reverse of the parameter
        // order. By the message's rules a mask of 0 replaces the whole set of extended styles,
        // while a non-zero mask limits the change to its bits.
        return static_cast<DWORD>(
            this->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, dwExMask, dwExStyle));
    }
    DWORD GetExtendedListViewStyle() const {
        return static_cast<DWORD>(this->SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
    }
    int InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT,
                     int nWidth = -1, int nSubItem = -1) {
        LVCOLUMNW column{};
        // Text and format are always sent; width and subitem join the mask only when the caller
        // gives a value other than -1, so the control applies its own defaults otherwise.
        column.mask = LVCF_TEXT | LVCF_FMT;
        column.pszText = const_cast<LPWSTR>(lpszColumnHeading);
        column.fmt = nFormat;
        if (nWidth != -1) {
            column.mask |= LVCF_WIDTH;
            column.cx = nWidth;
        }
        if (nSubItem != -1) {
            column.mask |= LVCF_SUBITEM;
            column.iSubItem = nSubItem;
        }
        return static_cast<int>(this->SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(nCol),
                                                  reinterpret_cast<LPARAM>(&column)));
    }
    BOOL SetColumnWidth(int nCol, int cx) {
        // Only the low 16 bits of the width are sent: 120 travels as 0x0078, and the special width
        // -1 as 0xFFFF.
        return static_cast<BOOL>(
            this->SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nCol), MAKELPARAM(cx, 0)));
    }
    int GetColumnWidth(int nCol) const {
        return static_cast<int>(this->SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nCol)));
    }
    int InsertItem(const LVITEMW* pItem) {
        return static_cast<int>(
            this->SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    int InsertItem(int nItem, LPCWSTR lpszItem) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = nItem;
        item.pszText = const_cast<LPWSTR>(lpszItem);
        // The answer is the index the row really got, which can differ from nItem, for instance in
        // a sorted list; use the answer for later calls.
        return InsertItem(&item);
    }
    // Fills a row cell by cell: column 0 creates the row, and the other columns set text in a row
    // that must already exist. For row 3, call it with subitem 0 first, then 1, 2 and so on. Both
    // paths answer a row index, or -1 on failure.
    int AddItem(int nItem, int nSubItem, LPCWSTR strItem) {
        if (nSubItem == 0)
            return InsertItem(nItem, strItem);
        return SetItemText(nItem, nSubItem, strItem) ? nItem : -1;
    }
    BOOL SetItemText(int nItem, int nSubItem, LPCWSTR lpszText) {
        LVITEMW item{};
        item.iSubItem = nSubItem;
        item.pszText = const_cast<LPWSTR>(lpszText);
        // The row goes in wParam, so iItem stays unset; this message needs no mask because it
        // deals with text alone.
        return static_cast<BOOL>(this->SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(nItem),
                                                   reinterpret_cast<LPARAM>(&item)));
    }
    int GetItemText(int nItem, int nSubItem, LPWSTR lpszText, int nLen) const {
        LVITEMW item{};
        item.iSubItem = nSubItem;
        item.pszText = lpszText;
        item.cchTextMax = nLen;
        // Answers the number of characters copied, without the terminating null. nLen counts the
        // whole buffer, terminator included.
        return static_cast<int>(this->SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem),
                                                  reinterpret_cast<LPARAM>(&item)));
    }
    DWORD_PTR GetItemData(int nItem) const {
        LVITEMW item{};
        item.iItem = nItem;
        item.mask = LVIF_PARAM;
        // As with the tree view, a failed read and a stored 0 both come back as 0.
        return this->SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))
                   ? static_cast<DWORD_PTR>(item.lParam)
                   : 0;
    }
    BOOL SetItemData(int nItem, DWORD_PTR dwData) {
        LVITEMW item{};
        item.iItem = nItem;
        item.mask = LVIF_PARAM;
        item.lParam = static_cast<LPARAM>(dwData);
        return static_cast<BOOL>(
            this->SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    // Answers only the state bits selected by nMask; the rest come back as 0.
    UINT GetItemState(int nItem, UINT nMask) const {
        return static_cast<UINT>(
            this->SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), nMask));
    }
    BOOL SetItemState(int nItem, UINT nState, UINT nStateMask) {
        LVITEMW item{};
        item.state = nState;
        item.stateMask = nStateMask;
        // Bits outside nStateMask keep their value: a state of 0 with LVIS_SELECTED in the mask
        // clears the selection and nothing else. By the message's rules an index of -1 applies the
        // change to every row.
        return static_cast<BOOL>(this->SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem),
                                                   reinterpret_cast<LPARAM>(&item)));
    }
    BOOL GetCheckState(int nIndex) const {
        // A check box is kept as a state image index in bits 12 to 15: 1 is unchecked, 2 is
        // checked. So 0x2000 >> 12 is 2 and gives 1, and 0x1000 gives 0. A row without a state
        // image gives -1, which is also non-zero, so compare with TRUE where such rows can occur.
        return (GetItemState(nIndex, LVIS_STATEIMAGEMASK) >> 12) - 1;
    }
    BOOL SetCheckState(int nItem, BOOL bCheck) {
        // The inverse of GetCheckState: image 2 becomes 0x2000 and image 1 becomes 0x1000. The
        // mask keeps selection and focus as they are.
        return SetItemState(nItem, INDEXTOSTATEIMAGEMASK(bCheck ? 2u : 1u), LVIS_STATEIMAGEMASK);
    }
    int GetItemCount() const { return static_cast<int>(this->SendMessage(LVM_GETITEMCOUNT)); }
    int GetSelectedIndex() const {
        // A start of -1 means before the first row, so row 0 is searched too. The answer is the
        // first selected row, or -1 when none is selected.
        return static_cast<int>(this->SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                  MAKELPARAM(LVNI_ALL | LVNI_SELECTED, 0)));
    }
    // The search leaves out nItem itself, so feeding each answer back in visits every match once,
    // until -1 ends the loop.
    int GetNextItem(int nItem, int nFlags) const {
        return static_cast<int>(
            this->SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(nItem), MAKELPARAM(nFlags, 0)));
    }
    // Later rows move up by one, so a loop that deletes several rows should run from the highest
    // index down.
    BOOL DeleteItem(int nItem) {
        return static_cast<BOOL>(this->SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(nItem)));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(this->SendMessage(LVM_DELETEALLITEMS)); }
    HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageListType) {
        return reinterpret_cast<HIMAGELIST>(
            this->SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType),
                              reinterpret_cast<LPARAM>(hImageList)));
    }
};
using CListViewCtrl = CListViewCtrlT<ATL::CWindow>;

// Status bar messages as members. The bar is divided into panes by SetParts, and SetText and
// GetText then address a pane by its zero-based index.
template <class TBase>
class CStatusBarCtrlT : public TBase {
public:
    CStatusBarCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CStatusBarCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return STATUSCLASSNAMEW; }
    QX_CONTROL_CREATE
    BOOL SetParts(int nParts, int* pWidths) {
        // The array holds right edges in client coordinates, not widths, despite the parameter's
        // name; an edge of -1 extends the pane to the end of the bar. Edges of 100, 250 and -1
        // make panes of 100 and 150 pixels and one with the rest.
        return static_cast<BOOL>(this->SendMessage(SB_SETPARTS, static_cast<WPARAM>(nParts),
                                                   reinterpret_cast<LPARAM>(pWidths)));
    }
    int GetParts(int nParts, int* pParts) const {
        // Copies at most nParts right edges into the array, while the answer is the number of
        // panes the bar has.
        return static_cast<int>(this->SendMessage(SB_GETPARTS, static_cast<WPARAM>(nParts),
                                                  reinterpret_cast<LPARAM>(pParts)));
    }
    BOOL SetText(int nPane, LPCWSTR lpszText, int nType = 0) {
        // The pane index and the drawing type share wParam: the index fills the low byte and the
        // type lies above it, so pane 2 with type 0x0100 is sent as 0x0102.
        return static_cast<BOOL>(this->SendMessage(SB_SETTEXTW, static_cast<WPARAM>(nPane | nType),
                                                   reinterpret_cast<LPARAM>(lpszText)));
    }
    int GetText(int nPane, LPWSTR lpszText) const {
        // The low word of the answer is the text length and the high word the drawing type, which
        // is dropped here. The message carries no buffer size, so lpszText must have room for the
        // pane's whole text and its null.
        return LOWORD(this->SendMessage(SB_GETTEXTW, static_cast<WPARAM>(nPane),
                                        reinterpret_cast<LPARAM>(lpszText)));
    }
    BOOL SetSimple(BOOL bSimple = TRUE) {
        // Simple mode shows a single text across the bar in place of the panes; FALSE brings the
        // panes back.
        return static_cast<BOOL>(this->SendMessage(SB_SIMPLE, bSimple));
    }
};
using CStatusBarCtrl = CStatusBarCtrlT<ATL::CWindow>;

// The static control, with its icon message. SetIcon answers the icon that was shown before, so
// the caller can release it if it owns it.
template <class TBase>
class CStaticT : public TBase {
public:
    CStaticT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CStaticT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return u"Static"; }
    QX_CONTROL_CREATE
    HICON SetIcon(HICON hIcon) {
        return reinterpret_cast<HICON>(
            this->SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(hIcon)));
    }
};
using CStatic = CStaticT<ATL::CWindow>;

// The button control, with its check state. GetCheck can answer a third value, BST_INDETERMINATE,
// for three-state buttons, so it is not a plain yes or no.
template <class TBase>
class CButtonT : public TBase {
public:
    CButtonT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CButtonT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return u"Button"; }
    QX_CONTROL_CREATE
    int GetCheck() const { return static_cast<int>(this->SendMessage(BM_GETCHECK)); }
    void SetCheck(int nCheck) { this->SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }
};
using CButton = CButtonT<ATL::CWindow>;

// Toolbar messages as members. Buttons are named in two ways: by zero-based position (parameters
// called nIndex) and by command identifier (nID). The two are not interchangeable; CommandToIndex
// turns an identifier into a position.
template <class TBase>
class CToolBarCtrlT : public TBase {
public:
    CToolBarCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CToolBarCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return TOOLBARCLASSNAMEW; }
    QX_CONTROL_CREATE

    void SetButtonStructSize(int nSize = sizeof(TBBUTTON)) {
        // Tells the control which TBBUTTON layout the program uses. It must be sent before bitmaps
        // or buttons are added to a toolbar made through Create.
        this->SendMessage(TB_BUTTONSTRUCTSIZE, static_cast<WPARAM>(nSize));
    }
    int AddBitmap(int nNumButtons, HBITMAP hBitmap) {
        // With a null instance the second member is read as a bitmap handle; with a module
        // instance it would be a resource identifier.
        TBADDBITMAP add{nullptr, reinterpret_cast<UINT_PTR>(hBitmap)};
        return static_cast<int>(this->SendMessage(TB_ADDBITMAP, static_cast<WPARAM>(nNumButtons),
                                                  reinterpret_cast<LPARAM>(&add)));
    }
    BOOL AddButtons(int nNumButtons, LPCTBBUTTON lpButtons) {
        // lpButtons must point to at least nNumButtons consecutive records.
        return static_cast<BOOL>(this->SendMessage(TB_ADDBUTTONSW, static_cast<WPARAM>(nNumButtons),
                                                   reinterpret_cast<LPARAM>(lpButtons)));
    }
    BOOL InsertButton(int nIndex, LPCTBBUTTON lpButton) {
        return static_cast<BOOL>(this->SendMessage(TB_INSERTBUTTONW, static_cast<WPARAM>(nIndex),
                                                   reinterpret_cast<LPARAM>(lpButton)));
    }
    BOOL DeleteButton(int nIndex) {
        return static_cast<BOOL>(this->SendMessage(TB_DELETEBUTTON, static_cast<WPARAM>(nIndex)));
    }
    int GetButtonCount() const {
        return static_cast<int>(::SendMessageW(this->m_hWnd, TB_BUTTONCOUNT, 0, 0));
    }
    BOOL GetButton(int nIndex, LPTBBUTTON lpButton) const {
        return static_cast<BOOL>(::SendMessageW(this->m_hWnd, TB_GETBUTTON,
                                                static_cast<WPARAM>(nIndex),
                                                reinterpret_cast<LPARAM>(lpButton)));
    }
    // Takes a position, whereas GetRect below takes a command identifier; both fill a rectangle in
    // the toolbar's client coordinates.
    BOOL GetItemRect(int nIndex, LPRECT lpRect) const {
        return static_cast<BOOL>(::SendMessageW(this->m_hWnd, TB_GETITEMRECT,
                                                static_cast<WPARAM>(nIndex),
                                                reinterpret_cast<LPARAM>(lpRect)));
    }
    BOOL GetRect(int nID, LPRECT lpRect) const {
        return static_cast<BOOL>(::SendMessageW(this->m_hWnd, TB_GETRECT, static_cast<WPARAM>(nID),
                                                reinterpret_cast<LPARAM>(lpRect)));
    }
    int CommandToIndex(UINT nID) const {
        // Answers -1 when no button has this command identifier, so check it before using it as a
        // position.
        return static_cast<int>(::SendMessageW(this->m_hWnd, TB_COMMANDTOINDEX, nID, 0));
    }
    BOOL EnableButton(int nID, BOOL bEnable = TRUE) {
        return static_cast<BOOL>(
            this->SendMessage(TB_ENABLEBUTTON, static_cast<WPARAM>(nID), MAKELPARAM(bEnable, 0)));
    }
    BOOL CheckButton(int nID, BOOL bCheck = TRUE) {
        return static_cast<BOOL>(
            this->SendMessage(TB_CHECKBUTTON, static_cast<WPARAM>(nID), MAKELPARAM(bCheck, 0)));
    }
    BOOL PressButton(int nID, BOOL bPress = TRUE) {
        return static_cast<BOOL>(
            this->SendMessage(TB_PRESSBUTTON, static_cast<WPARAM>(nID), MAKELPARAM(bPress, 0)));
    }
    BOOL IsButtonEnabled(int nID) const {
        return static_cast<BOOL>(
            ::SendMessageW(this->m_hWnd, TB_ISBUTTONENABLED, static_cast<WPARAM>(nID), 0));
    }
    BOOL IsButtonChecked(int nID) const {
        return static_cast<BOOL>(
            ::SendMessageW(this->m_hWnd, TB_ISBUTTONCHECKED, static_cast<WPARAM>(nID), 0));
    }
    BOOL IsButtonPressed(int nID) const {
        return static_cast<BOOL>(
            ::SendMessageW(this->m_hWnd, TB_ISBUTTONPRESSED, static_cast<WPARAM>(nID), 0));
    }
    int GetState(int nID) const {
        return static_cast<int>(
            ::SendMessageW(this->m_hWnd, TB_GETSTATE, static_cast<WPARAM>(nID), 0));
    }
    BOOL SetState(int nID, UINT nState) {
        return static_cast<BOOL>(
            this->SendMessage(TB_SETSTATE, static_cast<WPARAM>(nID), MAKELPARAM(nState, 0)));
    }
    int GetHotItem() const {
        return static_cast<int>(::SendMessageW(this->m_hWnd, TB_GETHOTITEM, 0, 0));
    }
    int SetHotItem(int nItem) {
        return static_cast<int>(this->SendMessage(TB_SETHOTITEM, static_cast<WPARAM>(nItem)));
    }
    int HitTest(LPPOINT lpPoint) const {
        return static_cast<int>(
            ::SendMessageW(this->m_hWnd, TB_HITTEST, 0, reinterpret_cast<LPARAM>(lpPoint)));
    }
    BOOL SetButtonInfo(int nID, LPTBBUTTONINFOW lptbbi) {
        return static_cast<BOOL>(this->SendMessage(TB_SETBUTTONINFOW, static_cast<WPARAM>(nID),
                                                   reinterpret_cast<LPARAM>(lptbbi)));
    }
    int GetButtonInfo(int nID, LPTBBUTTONINFOW lptbbi) const {
        return static_cast<int>(::SendMessageW(this->m_hWnd, TB_GETBUTTONINFOW,
                                               static_cast<WPARAM>(nID),
                                               reinterpret_cast<LPARAM>(lptbbi)));
    }
    HIMAGELIST SetImageList(HIMAGELIST hImageList) {
        return reinterpret_cast<HIMAGELIST>(
            this->SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(hImageList)));
    }
    HIMAGELIST GetImageList() const {
        return reinterpret_cast<HIMAGELIST>(::SendMessageW(this->m_hWnd, TB_GETIMAGELIST, 0, 0));
    }
    BOOL SetBitmapSize(int cx, int cy) {
        return static_cast<BOOL>(this->SendMessage(TB_SETBITMAPSIZE, 0, MAKELPARAM(cx, cy)));
    }
    BOOL SetButtonSize(int cx, int cy) {
        return static_cast<BOOL>(this->SendMessage(TB_SETBUTTONSIZE, 0, MAKELPARAM(cx, cy)));
    }
    DWORD GetButtonSize() const {
        return static_cast<DWORD>(::SendMessageW(this->m_hWnd, TB_GETBUTTONSIZE, 0, 0));
    }
    DWORD SetExtendedStyle(DWORD dwStyle) {
        return static_cast<DWORD>(this->SendMessage(TB_SETEXTENDEDSTYLE, 0, dwStyle));
    }
    BOOL GetMaxSize(LPSIZE lpSize) const {
        return static_cast<BOOL>(
            ::SendMessageW(this->m_hWnd, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(lpSize)));
    }
    void AutoSize() { this->SendMessage(TB_AUTOSIZE); }
};

using CToolBarCtrl = CToolBarCtrlT<ATL::CWindow>;

template <class TBase>
class CReBarCtrlT : public TBase {
public:
    CReBarCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CReBarCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return REBARCLASSNAMEW; }
    QX_CONTROL_CREATE

    UINT GetBandCount() const {
        return static_cast<UINT>(::SendMessageW(this->m_hWnd, RB_GETBANDCOUNT, 0, 0));
    }
    BOOL InsertBand(int nBand, LPREBARBANDINFOW lprbbi) {
        return static_cast<BOOL>(this->SendMessage(RB_INSERTBANDW, static_cast<WPARAM>(nBand),
                                                   reinterpret_cast<LPARAM>(lprbbi)));
    }
    BOOL DeleteBand(int nBand) {
        return static_cast<BOOL>(this->SendMessage(RB_DELETEBAND, static_cast<WPARAM>(nBand)));
    }
    BOOL GetBandInfo(int nBand, LPREBARBANDINFOW lprbbi) const {
        return static_cast<BOOL>(::SendMessageW(this->m_hWnd, RB_GETBANDINFOW,
                                                static_cast<WPARAM>(nBand),
                                                reinterpret_cast<LPARAM>(lprbbi)));
    }
    BOOL SetBandInfo(int nBand, LPREBARBANDINFOW lprbbi) {
        return static_cast<BOOL>(this->SendMessage(RB_SETBANDINFOW, static_cast<WPARAM>(nBand),
                                                   reinterpret_cast<LPARAM>(lprbbi)));
    }
    UINT GetBarHeight() const {
        return static_cast<UINT>(::SendMessageW(this->m_hWnd, RB_GETBARHEIGHT, 0, 0));
    }
    UINT GetRowCount() const {
        return static_cast<UINT>(::SendMessageW(this->m_hWnd, RB_GETROWCOUNT, 0, 0));
    }
    BOOL GetRect(int nBand, LPRECT lpRect) const {
        return static_cast<BOOL>(::SendMessageW(this->m_hWnd, RB_GETRECT,
                                                static_cast<WPARAM>(nBand),
                                                reinterpret_cast<LPARAM>(lpRect)));
    }
    int IdToIndex(UINT uBandID) const {
        return static_cast<int>(::SendMessageW(this->m_hWnd, RB_IDTOINDEX, uBandID, 0));
    }
    COLORREF SetBkColor(COLORREF clrBk) {
        return static_cast<COLORREF>(this->SendMessage(RB_SETBKCOLOR, 0, clrBk));
    }
};

using CReBarCtrl = CReBarCtrlT<ATL::CWindow>;

} // namespace WTL

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif
