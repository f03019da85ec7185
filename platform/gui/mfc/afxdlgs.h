// Property sheets and pages of the class library: CPropertyPage answers the sheet's PSN_
// notifications through its virtual members (OnSetActive, OnKillActive, which may keep the
// page, OnApply, OnReset, OnQueryCancel) and dialog data exchange; CPropertySheet makes the
// sheet from its pages and runs it modal in the library's own loop (so PreTranslateMessage
// sees its messages) or modeless.
#pragma once

#include <vector>

#include "platform/gui/controls/prsht.h"
#include "platform/gui/mfc/afxwin.h"

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);

    PROPSHEETPAGEW m_psp{};

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    virtual void OnReset() {}
    virtual BOOL OnQueryCancel() { return TRUE; }
    void OnOK() override {}
    void OnCancel() override {}
    // Tells the sheet that the page has (or no longer has) changes to apply.
    void SetModified(BOOL bChanged = TRUE);
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

protected:
    static INT_PTR CALLBACK PageProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool m_bFirstSetActive = true;
    friend class CPropertySheet;
};

class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(LPCWSTR pszCaption = nullptr, CWnd* pParentWnd = nullptr,
                            UINT iSelectPage = 0);
    explicit CPropertySheet(UINT nIDCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);

    PROPSHEETHEADERW m_psh{};

    void AddPage(CPropertyPage* pPage);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int nPage) const;
    int GetPageIndex(CPropertyPage* pPage) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    BOOL SetActivePage(int nPage);
    BOOL SetActivePage(CPropertyPage* pPage) { return SetActivePage(GetPageIndex(pPage)); }
    CWnd* GetTabControl() const;

    // IDOK after OK, IDCANCEL after Cancel or Close.
    virtual INT_PTR DoModal();
    using CWnd::Create;
    BOOL Create(CWnd* pParentWnd = nullptr, DWORD dwStyle = static_cast<DWORD>(-1),
                DWORD dwExStyle = 0);
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    HWND Build(bool modal);
    static int CALLBACK SheetCallback(HWND hwnd, UINT message, LPARAM lParam);
    std::vector<CPropertyPage*> m_pages;
    std::vector<PROPSHEETPAGEW> m_built;
    std::u16string m_caption;
    CWnd* m_pParentWnd = nullptr;
    UINT m_nStartPage = 0;
};
