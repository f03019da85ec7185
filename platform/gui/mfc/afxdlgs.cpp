/*
 * Puts dialog pages into the common controls' property sheet and binds C++ objects to the windows
 * it makes. Build copies the page records into one array and calls PropertySheetW; callbacks then
 * tie the sheet's window to its object and each page's window to its own, after which the sheet's
 * notifications reach a page's virtual members through OnNotify. The sheet is built modeless in
 * both modes, and DoModal adds the loop, reads the result and destroys the window. Pages are held
 * as plain pointers, so they must outlive the sheet's window.
 */
#include "platform/gui/mfc/afxdlgs.h"

namespace {
// The callback receives a window handle but no object, so Build leaves its sheet here for the
// length of PropertySheetW. One slot per thread keeps sheets built on different threads apart.
thread_local CPropertySheet* creatingSheet = nullptr;
} // namespace

// ---- CPropertyPage ----

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption) : CDialog(nIDTemplate) {
    m_psp.dwSize = sizeof m_psp;
    m_psp.dwFlags = PSP_DEFAULT;
    m_psp.hInstance = AfxGetResourceHandle();
    m_psp.pszTemplate = MAKEINTRESOURCEW(nIDTemplate);
    m_psp.pfnDlgProc = PageProc;
    // Build copies this record, and the copy still points to this object; PageProc reads the
    // pointer back.
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    // Without PSP_USETITLE the tab takes its title from the caption in the dialog template.
    if (nIDCaption != 0) {
        m_psp.dwFlags |= PSP_USETITLE;
        m_psp.pszTitle = MAKEINTRESOURCEW(nIDCaption);
    }
}

// The page's first dialog message with its record: the object takes the page's window over.
INT_PTR CALLBACK CPropertyPage::PageProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG)
        return FALSE;
    const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* page = record != nullptr ? reinterpret_cast<CPropertyPage*>(record->lParam) : nullptr;
    if (page == nullptr)
        return TRUE;
    // Both sides must still be unbound. Swapping the procedure a second time would save AfxWndProc
    // as the procedure to fall back on.
    if (CWnd::FromHandlePermanent(hWnd) == nullptr && page->m_hWnd == nullptr) {
        page->Attach(hWnd);
        page->m_pfnSuper = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
    }
    return page->OnInitDialog();
}

BOOL CPropertyPage::OnSetActive() {
    // Build sets the flag, so the first activation after it skips the transfer, OnInitDialog
    // having just run. Later activations refill the controls from the members, which another page
    // may have changed meanwhile.
    if (m_bFirstSetActive)
        m_bFirstSetActive = false;
    else
        UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::OnKillActive() {
    // Reads the controls into the members. A failed transfer gives FALSE, which OnNotify turns
    // into TRUE so that the page stays in front.
    return UpdateData(TRUE);
}

BOOL CPropertyPage::OnApply() {
    // No data is read here: the sheet sends PSN_KILLACTIVE to the current page before PSN_APPLY,
    // so OnKillActive has already done it.
    OnOK();
    return TRUE;
}

void CPropertyPage::SetModified(BOOL bChanged) {
    HWND sheet = ::GetParent(m_hWnd);
    if (sheet != nullptr)
        ::SendMessageW(sheet, bChanged ? PSM_CHANGED : PSM_UNCHANGED,
                       reinterpret_cast<WPARAM>(m_hWnd), 0);
}

BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // The virtual members answer TRUE for "go on", while each notification has its own code for
    // that, so every case translates. For PSN_SETACTIVE, 0 accepts and -1 sends the sheet on to
    // another page.
    switch (header->code) {
    case PSN_SETACTIVE:
        *pResult = OnSetActive() ? 0 : -1;
        return TRUE;
    case PSN_KILLACTIVE:
        *pResult = OnKillActive() ? FALSE : TRUE; // TRUE keeps the page
        return TRUE;
    // A refusal keeps the sheet open, on the page that was current when the button was pressed.
    case PSN_APPLY:
        *pResult = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
        return TRUE;
    case PSN_RESET:
        OnReset();
        return TRUE;
    case PSN_QUERYCANCEL:
        *pResult = OnQueryCancel() ? FALSE : TRUE;
        return TRUE;
    default:
        return CDialog::OnNotify(wParam, lParam, pResult);
    }
}

// ---- CPropertySheet ----

CPropertySheet::CPropertySheet(LPCWSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage)
    : m_caption(pszCaption != nullptr ? pszCaption : u""), m_pParentWnd(pParentWnd),
      m_nStartPage(iSelectPage) {
    m_psh.dwSize = sizeof m_psh;
}

CPropertySheet::CPropertySheet(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage)
    : m_pParentWnd(pParentWnd), m_nStartPage(iSelectPage) {
    m_psh.dwSize = sizeof m_psh;
    // Zeroed first, so a string that can't be loaded leaves an empty caption. At most 255
    // characters fit before the terminator.
    WCHAR text[256] = {};
    ::LoadStringW(AfxGetResourceHandle(), nIDCaption, text, 256);
    m_caption = text;
}

void CPropertySheet::AddPage(CPropertyPage* pPage) {
    if (pPage == nullptr)
        return;
    // Duplicates are not filtered out. Before the window exists this is all that happens, and
    // Build makes the pages from the list.
    m_pages.push_back(pPage);
    // A sheet already made takes the page at once.
    if (m_hWnd != nullptr) {
        HPROPSHEETPAGE handle = ::CreatePropertySheetPageW(&pPage->m_psp);
        if (handle != nullptr)
            ::SendMessageW(m_hWnd, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(handle));
    }
}

CPropertyPage* CPropertySheet::GetPage(int nPage) const {
    // Indexes run from 0 to the count less one; others give null, including the -1 that
    // GetActiveIndex may return.
    return nPage >= 0 && nPage < GetPageCount() ? m_pages[static_cast<std::size_t>(nPage)]
                                                : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* pPage) const {
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i] == pPage)
            return static_cast<int>(i);
    return -1;
}

int CPropertySheet::GetActiveIndex() const {
    // Before the window exists the answer is the page asked for as the start. Afterwards the sheet
    // itself is asked, and -1 means it has no current page, as after OK or Cancel.
    if (m_hWnd == nullptr)
        return static_cast<int>(m_nStartPage);
    HWND current = reinterpret_cast<HWND>(::SendMessageW(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0));
    return current != nullptr ? static_cast<int>(::SendMessageW(
                                    m_hWnd, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(current), 0))
                              : -1;
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    return GetPage(GetActiveIndex());
}

BOOL CPropertySheet::SetActivePage(int nPage) {
    if (nPage < 0 || nPage >= GetPageCount())
        return FALSE;
    // Without a window the choice is only stored for Build. With one, the sheet changes page
    // itself, and the page being left can refuse through OnKillActive.
    if (m_hWnd == nullptr) {
        m_nStartPage = static_cast<UINT>(nPage);
        return TRUE;
    }
    return static_cast<BOOL>(::SendMessageW(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(nPage), 0));
}

CWnd* CPropertySheet::GetTabControl() const {
    return CWnd::FromHandle(
        reinterpret_cast<HWND>(::SendMessageW(m_hWnd, PSM_GETTABCONTROL, 0, 0)));
}

// The sheet's window is taken over as soon as it exists.
int CALLBACK CPropertySheet::SheetCallback(HWND hwnd, UINT message, LPARAM) {
    if (message == PSCB_INITIALIZED && creatingSheet != nullptr) {
        CPropertySheet* sheet = creatingSheet;
        // Cleared before subclassing, so that the pointer serves one window and is free again for
        // another sheet.
        creatingSheet = nullptr;
        sheet->SubclassWindow(hwnd);
    }
    return 0;
}

HWND CPropertySheet::Build(bool modal) {
    // One object drives one window at a time, and a sheet without pages is never made.
    if (m_hWnd != nullptr || m_pages.empty())
        return nullptr;
    m_built.clear();
    for (CPropertyPage* page : m_pages) {
        page->m_bFirstSetActive = true;
        // A copy of the record as it is now: changes to m_psp made before this point count, later
        // ones don't reach the sheet being built.
        m_built.push_back(page->m_psp);
    }
    m_psh.dwSize = sizeof m_psh;
    // PSH_MODELESS makes PropertySheetW return the window at once instead of running its own loop,
    // and PSH_PROPSHEETPAGE makes it read the ppsp array rather than page handles.
    m_psh.dwFlags |= PSH_PROPSHEETPAGE | PSH_USECALLBACK | PSH_MODELESS;
    m_psh.hInstance = AfxGetResourceHandle();
    // The given parent comes first; failing that, a modal sheet takes the main window and a
    // modeless one has no owner.
    m_psh.hwndParent = m_pParentWnd != nullptr               ? m_pParentWnd->m_hWnd
                       : AfxGetMainWnd() != nullptr && modal ? AfxGetMainWnd()->m_hWnd
                                                             : nullptr;
    m_psh.pszCaption = m_caption.c_str();
    m_psh.nPages = static_cast<UINT>(m_built.size());
    // A start page out of range falls back to the first: 5 with three pages gives 0.
    m_psh.nStartPage = m_nStartPage < m_psh.nPages ? m_nStartPage : 0;
    m_psh.ppsp = m_built.data();
    m_psh.pfnCallback = SheetCallback;
    creatingSheet = this;
    const INT_PTR made = ::PropertySheetW(&m_psh);
    // If creation failed before the callback ran, the pointer would otherwise be left for the next
    // sheet's window to pick up.
    if (creatingSheet == this)
        creatingSheet = nullptr;
    // PropertySheetW reports failure as -1, which must not be taken for a handle.
    return made > 0 ? reinterpret_cast<HWND>(made) : nullptr;
}

BOOL CPropertySheet::Create(CWnd* pParentWnd, DWORD, DWORD) {
    // A null parent keeps the one given to the constructor. The two style arguments are ignored.
    if (pParentWnd != nullptr)
        m_pParentWnd = pParentWnd;
    return Build(false) != nullptr;
}

INT_PTR CPropertySheet::DoModal() {
    HWND owner = AfxModalOwner(m_pParentWnd);
    HWND sheet = Build(true);
    if (sheet == nullptr)
        return -1;
    // Until OK, Cancel or Close leave no current page.
    AfxRunModalLoop(
        owner,
        [](void* window) {
            return ::SendMessageW(static_cast<HWND>(window), PSM_GETCURRENTPAGEHWND, 0, 0) != 0;
        },
        sheet);
    // The result has to be read while the window still exists. A positive value gives IDOK and 0
    // gives IDCANCEL; -1 was returned above if no sheet could be made.
    const LRESULT result = ::SendMessageW(sheet, PSM_GETRESULT, 0, 0);
    ::DestroyWindow(sheet);
    return result > 0 ? IDOK : IDCANCEL;
}

// Keys of the sheet and its pages go through the sheet's dialog manager.
BOOL CPropertySheet::PreTranslateMessage(MSG* pMsg) {
    // Only keys aimed at the sheet or a window inside it are offered. TRUE means the sheet has
    // already handled the message, so it must not be dispatched again.
    if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hWnd != nullptr &&
        (pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd)))
        return static_cast<BOOL>(
            ::SendMessageW(m_hWnd, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(pMsg)));
    return FALSE;
}
