// The class library's control classes: a CWnd of the control's class with the control's
// messages as members (standard controls, the common controls the panel uses, rich edit).
#pragma once

#include "platform/gui/controls/richedit.h"
#include "platform/gui/mfc/afxwin.h"

// Each control class makes a window of its own class.
#define AFX_CONTROL_CREATE(className)                                                              \
    using CWnd::Create;                                                                            \
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {                     \
        return CWnd::Create(className, nullptr, dwStyle, rect, pParentWnd, nID);                   \
    }

class CButton : public CWnd {
public:
    AFX_CONTROL_CREATE(u"Button")
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    void SetState(BOOL bHighlight) { SendMessage(BM_SETSTATE, bHighlight); }
    UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
    void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) {
        SendMessage(BM_SETSTYLE, nStyle, bRedraw);
    }
    HBITMAP SetBitmap(HBITMAP hBitmap) {
        return reinterpret_cast<HBITMAP>(
            SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
    }
    HBITMAP GetBitmap() const {
        return reinterpret_cast<HBITMAP>(SendMessage(BM_GETIMAGE, IMAGE_BITMAP));
    }
    HICON SetIcon(HICON hIcon) {
        return reinterpret_cast<HICON>(
            SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(hIcon)));
    }
};

class CStatic : public CWnd {
public:
    AFX_CONTROL_CREATE(u"Static")
    HICON SetIcon(HICON hIcon) {
        return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(hIcon)));
    }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
    HBITMAP SetBitmap(HBITMAP hBitmap) {
        return reinterpret_cast<HBITMAP>(
            SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
    }
    HBITMAP GetBitmap() const {
        return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP));
    }
};

class CEdit : public CWnd {
public:
    AFX_CONTROL_CREATE(u"Edit")
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE) {
        (void)bNoScroll;
        SendMessage(EM_SETSEL, static_cast<WPARAM>(nStartChar), nEndChar);
    }
    void GetSel(int& nStartChar, int& nEndChar) const {
        DWORD start = 0, end = 0;
        SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        nStartChar = static_cast<int>(start);
        nEndChar = static_cast<int>(end);
    }
    void ReplaceSel(LPCWSTR lpszNewText, BOOL bCanUndo = FALSE) {
        SendMessage(EM_REPLACESEL, bCanUndo, reinterpret_cast<LPARAM>(lpszNewText));
    }
    void LimitText(int nChars = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(nChars)); }
    BOOL SetReadOnly(BOOL bReadOnly = TRUE) {
        return static_cast<BOOL>(SendMessage(EM_SETREADONLY, bReadOnly));
    }
};

// The list messages the list box and the combo box share, under their own numbers.
template <UINT Add, UINT Insert, UINT Delete, UINT Reset, UINT Count, UINT GetSelection,
          UINT SetSelection, UINT GetText, UINT GetTextLength, UINT FindExact, UINT SetData,
          UINT GetData, UINT SelectByText>
class CListOf : public CWnd {
public:
    int AddString(LPCWSTR lpszItem) { return Send(Add, 0, lpszItem); }
    int InsertString(int nIndex, LPCWSTR lpszItem) { return Send(Insert, nIndex, lpszItem); }
    int DeleteString(UINT nIndex) { return static_cast<int>(SendMessage(Delete, nIndex)); }
    void ResetContent() { SendMessage(Reset); }
    int GetCount() const { return static_cast<int>(SendMessage(Count)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(GetSelection)); }
    int SetCurSel(int nSelect) {
        return static_cast<int>(SendMessage(SetSelection, static_cast<WPARAM>(nSelect)));
    }
    int GetTextLen(int nIndex) const {
        return static_cast<int>(SendMessage(GetTextLength, static_cast<WPARAM>(nIndex)));
    }
    int FindStringExact(int nIndexStart, LPCWSTR lpszFind) const {
        return Send(FindExact, nIndexStart, lpszFind);
    }
    int SelectString(int nStartAfter, LPCWSTR lpszItem) {
        return Send(SelectByText, nStartAfter, lpszItem);
    }
    int SetItemData(int nIndex, DWORD_PTR dwItemData) {
        return static_cast<int>(
            SendMessage(SetData, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwItemData)));
    }
    DWORD_PTR GetItemData(int nIndex) const {
        return static_cast<DWORD_PTR>(SendMessage(GetData, static_cast<WPARAM>(nIndex)));
    }

protected:
    int Text(int nIndex, LPWSTR lpszText) const {
        return static_cast<int>(
            SendMessage(GetText, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszText)));
    }
    // An item's text, as long as the list says it is (empty for an index it has not).
    void Text(int nIndex, CString& rString) const {
        const int length = GetTextLen(nIndex);
        if (length < 0) {
            rString.Empty();
            return;
        }
        const int copied = Text(nIndex, rString.GetBuffer(length));
        rString.ReleaseBuffer(copied < 0 ? 0 : copied);
    }

private:
    int Send(UINT message, int index, LPCWSTR text) const {
        return static_cast<int>(
            SendMessage(message, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
};

class CListBox
    : public CListOf<LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT, LB_GETCOUNT,
                     LB_GETCURSEL, LB_SETCURSEL, LB_GETTEXT, LB_GETTEXTLEN, LB_FINDSTRINGEXACT,
                     LB_SETITEMDATA, LB_GETITEMDATA, LB_SELECTSTRING> {
public:
    AFX_CONTROL_CREATE(u"ListBox")
    int GetText(int nIndex, LPWSTR lpszBuffer) const { return Text(nIndex, lpszBuffer); }
    void GetText(int nIndex, CString& rString) const { Text(nIndex, rString); }
};

class CComboBox
    : public CListOf<CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT, CB_GETCOUNT,
                     CB_GETCURSEL, CB_SETCURSEL, CB_GETLBTEXT, CB_GETLBTEXTLEN, CB_FINDSTRINGEXACT,
                     CB_SETITEMDATA, CB_GETITEMDATA, CB_SELECTSTRING> {
public:
    AFX_CONTROL_CREATE(u"ComboBox")
    int GetLBText(int nIndex, LPWSTR lpszText) const { return Text(nIndex, lpszText); }
    void GetLBText(int nIndex, CString& rString) const { Text(nIndex, rString); }
    int GetLBTextLen(int nIndex) const { return GetTextLen(nIndex); }
    void ShowDropDown(BOOL bShowIt = TRUE) { SendMessage(CB_SHOWDROPDOWN, bShowIt); }
    BOOL GetDroppedState() const { return static_cast<BOOL>(SendMessage(CB_GETDROPPEDSTATE)); }
};

class CSliderCtrl : public CWnd {
public:
    AFX_CONTROL_CREATE(TRACKBAR_CLASSW)
    void SetRange(int nMin, int nMax, BOOL bRedraw = FALSE) {
        SendMessage(TBM_SETRANGEMIN, FALSE, nMin);
        SendMessage(TBM_SETRANGEMAX, bRedraw, nMax);
    }
    void GetRange(int& nMin, int& nMax) const {
        nMin = GetRangeMin();
        nMax = GetRangeMax();
    }
    int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN)); }
    int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX)); }
    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
    void SetPos(int nPos) { SendMessage(TBM_SETPOS, TRUE, nPos); }
    void SetTicFreq(int nFreq) { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(nFreq)); }
    BOOL SetTic(int nTic) { return static_cast<BOOL>(SendMessage(TBM_SETTIC, 0, nTic)); }
    void ClearTics(BOOL bRedraw = FALSE) { SendMessage(TBM_CLEARTICS, bRedraw); }
    int GetNumTics() const { return static_cast<int>(SendMessage(TBM_GETNUMTICS)); }
    int GetTic(int nTic) const {
        return static_cast<int>(SendMessage(TBM_GETTIC, static_cast<WPARAM>(nTic)));
    }
    int GetTicPos(int nTic) const {
        return static_cast<int>(SendMessage(TBM_GETTICPOS, static_cast<WPARAM>(nTic)));
    }
    int SetPageSize(int nSize) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, nSize)); }
    int SetLineSize(int nSize) { return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, nSize)); }
    void GetThumbRect(LPRECT lprc) const {
        SendMessage(TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(lprc));
    }
    void GetChannelRect(LPRECT lprc) const {
        SendMessage(TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(lprc));
    }
    void SetSelection(int nMin, int nMax) { SendMessage(TBM_SETSEL, TRUE, MAKELPARAM(nMin, nMax)); }
};

class CTabCtrl : public CWnd {
public:
    AFX_CONTROL_CREATE(WC_TABCONTROLW)
    LONG InsertItem(int nItem, LPCWSTR lpszItem) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(lpszItem);
        return static_cast<LONG>(SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(nItem),
                                             reinterpret_cast<LPARAM>(&item)));
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
    int SetCurSel(int nItem) {
        return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(nItem)));
    }
    BOOL GetItemRect(int nItem, LPRECT lpRect) const {
        return static_cast<BOOL>(SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(nItem),
                                             reinterpret_cast<LPARAM>(lpRect)));
    }
    int HitTest(TCHITTESTINFO* pHitTestInfo) const {
        return static_cast<int>(
            SendMessage(TCM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
    }
    void AdjustRect(BOOL bLarger, LPRECT lpRect) {
        SendMessage(TCM_ADJUSTRECT, bLarger, reinterpret_cast<LPARAM>(lpRect));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS)); }
};

class CToolTipCtrl : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(CWnd* pParentWnd, DWORD dwStyle = 0) {
        return CWnd::CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | dwStyle,
                              CRect(0, 0, 0, 0), pParentWnd, 0);
    }
    BOOL AddTool(CWnd* pWnd, LPCWSTR lpszText, LPCRECT lpRectTool = nullptr, UINT_PTR nIDTool = 0) {
        TOOLINFOW info = Info(pWnd, nIDTool, lpszText);
        if (lpRectTool != nullptr)
            info.rect = *lpRectTool;
        else
            ::GetClientRect(pWnd->m_hWnd, &info.rect);
        return static_cast<BOOL>(SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)));
    }
    void DelTool(CWnd* pWnd, UINT_PTR nIDTool = 0) {
        TOOLINFOW info = Info(pWnd, nIDTool, nullptr);
        SendMessage(TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    void UpdateTipText(LPCWSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool = 0) {
        TOOLINFOW info = Info(pWnd, nIDTool, lpszText);
        SendMessage(TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    }
    void RelayEvent(LPMSG lpMsg) {
        SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(lpMsg));
    }
    void Activate(BOOL bActivate) { SendMessage(TTM_ACTIVATE, bActivate); }

private:
    static TOOLINFOW Info(CWnd* pWnd, UINT_PTR id, LPCWSTR text) {
        TOOLINFOW info{};
        info.cbSize = sizeof info;
        info.hwnd = pWnd != nullptr ? pWnd->m_hWnd : nullptr;
        info.uId = id;
        info.lpszText = const_cast<LPWSTR>(text);
        return info;
    }
};

class CRichEditCtrl : public CWnd {
public:
    AFX_CONTROL_CREATE(RICHEDIT_CLASSW)
    COLORREF SetBackgroundColor(BOOL bSysColor, COLORREF cr) {
        return static_cast<COLORREF>(
            SendMessage(EM_SETBKGNDCOLOR, bSysColor, static_cast<LPARAM>(cr)));
    }
    BOOL SetDefaultCharFormat(CHARFORMAT2W& cf) {
        return static_cast<BOOL>(
            SendMessage(EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf)));
    }
    BOOL SetSelectionCharFormat(CHARFORMAT2W& cf) {
        return static_cast<BOOL>(
            SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf)));
    }
    BOOL SetParaFormat(PARAFORMAT2& pf) {
        return static_cast<BOOL>(SendMessage(EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf)));
    }
    void SetSel(LONG nStartChar, LONG nEndChar) {
        CHARRANGE range{nStartChar, nEndChar};
        SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    }
    DWORD SetEventMask(DWORD dwEventMask) {
        return static_cast<DWORD>(
            SendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(dwEventMask)));
    }
    int LineIndex(int nLine = -1) const {
        return static_cast<int>(SendMessage(EM_LINEINDEX, static_cast<WPARAM>(nLine)));
    }
    int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
};
