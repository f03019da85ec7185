// The WTL control wrappers the diagnostics tool uses: a window handle of the control's class
// with the control's messages as members (tree view, list view, image list, status bar,
// static, button).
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

class CImageList {
public:
    HIMAGELIST m_hImageList = nullptr;

    CImageList(HIMAGELIST hImageList = nullptr) : m_hImageList(hImageList) {}
    operator HIMAGELIST() const { return m_hImageList; }
    bool IsNull() const { return m_hImageList == nullptr; }
    BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
        m_hImageList = ::ImageList_Create(cx, cy, nFlags, nInitial, nGrow);
        return m_hImageList != nullptr;
    }
    BOOL Destroy() {
        if (m_hImageList == nullptr)
            return FALSE;
        const BOOL done = ::ImageList_Destroy(m_hImageList);
        m_hImageList = nullptr;
        return done;
    }
    int AddIcon(HICON hIcon) { return ::ImageList_AddIcon(m_hImageList, hIcon); }
    int Add(HBITMAP hBitmap, HBITMAP hBitmapMask = nullptr) {
        return ::ImageList_Add(m_hImageList, hBitmap, hBitmapMask);
    }
    int Add(HBITMAP hBitmap, COLORREF crMask) {
        return ::ImageList_AddMasked(m_hImageList, hBitmap, crMask);
    }
    int GetImageCount() const { return ::ImageList_GetImageCount(m_hImageList); }
    BOOL Draw(HDC hDC, int nImage, int x, int y, UINT nStyle) {
        return ::ImageList_Draw(m_hImageList, nImage, hDC, x, y, nStyle);
    }
};

template <class TBase>
class CTreeViewCtrlT : public TBase {
public:
    CTreeViewCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CTreeViewCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return WC_TREEVIEWW; }
    QX_CONTROL_CREATE

    HTREEITEM InsertItem(LPTVINSERTSTRUCTW lpInsertStruct) {
        return reinterpret_cast<HTREEITEM>(
            this->SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(lpInsertStruct)));
    }
    HTREEITEM InsertItem(UINT nMask, LPCWSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                         UINT nStateMask, LPARAM lParam, HTREEITEM hParent,
                         HTREEITEM hInsertAfter) {
        TVINSERTSTRUCTW insert{};
        insert.hParent = hParent;
        insert.hInsertAfter = hInsertAfter;
        insert.item.mask = nMask;
        insert.item.pszText = const_cast<LPWSTR>(lpszItem);
        insert.item.iImage = nImage;
        insert.item.iSelectedImage = nSelectedImage;
        insert.item.state = nState;
        insert.item.stateMask = nStateMask;
        insert.item.lParam = lParam;
        return InsertItem(&insert);
    }
    HTREEITEM InsertItem(LPCWSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
        return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
    }
    BOOL DeleteItem(HTREEITEM hItem) {
        return static_cast<BOOL>(
            this->SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(hItem)));
    }
    BOOL DeleteAllItems() {
        return static_cast<BOOL>(
            this->SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
    }
    BOOL Expand(HTREEITEM hItem, UINT nCode = TVE_EXPAND) {
        return static_cast<BOOL>(
            this->SendMessage(TVM_EXPAND, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const {
        return reinterpret_cast<HTREEITEM>(
            this->SendMessage(TVM_GETNEXTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
    HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
    BOOL SelectItem(HTREEITEM hItem) {
        return static_cast<BOOL>(
            this->SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(hItem)));
    }
    DWORD_PTR GetItemData(HTREEITEM hItem) const {
        TVITEMW item{};
        item.hItem = hItem;
        item.mask = TVIF_PARAM;
        return this->SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))
                   ? static_cast<DWORD_PTR>(item.lParam)
                   : 0;
    }
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
        TVITEMW item{};
        item.hItem = hItem;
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
        item.cchTextMax = nLen;
        return static_cast<BOOL>(
            this->SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    UINT GetCount() const { return static_cast<UINT>(this->SendMessage(TVM_GETCOUNT)); }
    HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageListType = TVSIL_NORMAL) {
        return reinterpret_cast<HIMAGELIST>(
            this->SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType),
                              reinterpret_cast<LPARAM>(hImageList)));
    }
    BOOL GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const {
        std::memcpy(lpRect, &hItem, sizeof hItem);
        return static_cast<BOOL>(
            this->SendMessage(TVM_GETITEMRECT, bTextOnly, reinterpret_cast<LPARAM>(lpRect)));
    }
};
using CTreeViewCtrl = CTreeViewCtrlT<ATL::CWindow>;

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
        return static_cast<DWORD>(
            this->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, dwExMask, dwExStyle));
    }
    DWORD GetExtendedListViewStyle() const {
        return static_cast<DWORD>(this->SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
    }
    int InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT,
                     int nWidth = -1, int nSubItem = -1) {
        LVCOLUMNW column{};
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
        return InsertItem(&item);
    }
    int AddItem(int nItem, int nSubItem, LPCWSTR strItem) {
        if (nSubItem == 0)
            return InsertItem(nItem, strItem);
        return SetItemText(nItem, nSubItem, strItem) ? nItem : -1;
    }
    BOOL SetItemText(int nItem, int nSubItem, LPCWSTR lpszText) {
        LVITEMW item{};
        item.iSubItem = nSubItem;
        item.pszText = const_cast<LPWSTR>(lpszText);
        return static_cast<BOOL>(this->SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(nItem),
                                                   reinterpret_cast<LPARAM>(&item)));
    }
    int GetItemText(int nItem, int nSubItem, LPWSTR lpszText, int nLen) const {
        LVITEMW item{};
        item.iSubItem = nSubItem;
        item.pszText = lpszText;
        item.cchTextMax = nLen;
        return static_cast<int>(this->SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem),
                                                  reinterpret_cast<LPARAM>(&item)));
    }
    DWORD_PTR GetItemData(int nItem) const {
        LVITEMW item{};
        item.iItem = nItem;
        item.mask = LVIF_PARAM;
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
    UINT GetItemState(int nItem, UINT nMask) const {
        return static_cast<UINT>(
            this->SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), nMask));
    }
    BOOL SetItemState(int nItem, UINT nState, UINT nStateMask) {
        LVITEMW item{};
        item.state = nState;
        item.stateMask = nStateMask;
        return static_cast<BOOL>(this->SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem),
                                                   reinterpret_cast<LPARAM>(&item)));
    }
    BOOL GetCheckState(int nIndex) const {
        return (GetItemState(nIndex, LVIS_STATEIMAGEMASK) >> 12) - 1;
    }
    BOOL SetCheckState(int nItem, BOOL bCheck) {
        return SetItemState(nItem, INDEXTOSTATEIMAGEMASK(bCheck ? 2u : 1u), LVIS_STATEIMAGEMASK);
    }
    int GetItemCount() const { return static_cast<int>(this->SendMessage(LVM_GETITEMCOUNT)); }
    int GetSelectedIndex() const {
        return static_cast<int>(this->SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                  MAKELPARAM(LVNI_ALL | LVNI_SELECTED, 0)));
    }
    int GetNextItem(int nItem, int nFlags) const {
        return static_cast<int>(
            this->SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(nItem), MAKELPARAM(nFlags, 0)));
    }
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
        return static_cast<BOOL>(this->SendMessage(SB_SETPARTS, static_cast<WPARAM>(nParts),
                                                   reinterpret_cast<LPARAM>(pWidths)));
    }
    int GetParts(int nParts, int* pParts) const {
        return static_cast<int>(this->SendMessage(SB_GETPARTS, static_cast<WPARAM>(nParts),
                                                  reinterpret_cast<LPARAM>(pParts)));
    }
    BOOL SetText(int nPane, LPCWSTR lpszText, int nType = 0) {
        return static_cast<BOOL>(this->SendMessage(SB_SETTEXTW, static_cast<WPARAM>(nPane | nType),
                                                   reinterpret_cast<LPARAM>(lpszText)));
    }
    int GetText(int nPane, LPWSTR lpszText) const {
        return LOWORD(this->SendMessage(SB_GETTEXTW, static_cast<WPARAM>(nPane),
                                        reinterpret_cast<LPARAM>(lpszText)));
    }
    BOOL SetSimple(BOOL bSimple = TRUE) {
        return static_cast<BOOL>(this->SendMessage(SB_SIMPLE, bSimple));
    }
};
using CStatusBarCtrl = CStatusBarCtrlT<ATL::CWindow>;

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

} // namespace WTL

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif
