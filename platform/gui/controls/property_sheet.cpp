// Property sheets: the sheet is a dialog with a tab control and its buttons; each page is a
// child dialog made from its template when first shown. Leaving a page asks it first
// (PSN_KILLACTIVE: a page answering TRUE keeps the focus), OK and Apply send PSN_APPLY to
// every page made, Cancel PSN_RESET.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gui/controls/prsht.h"
#include "platform/gui/dialogs/dialog_create.h"
#include "platform/gui/dialogs/dialog_modal.h"
#include "platform/gui/dialogs/dialog_state.h"
#include "platform/gui/dialogs/dialog_template.h"
#include "platform/gui/dialogs/dialog_units.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

// A page as CreatePropertySheetPageW made it: the program's description, copied whole
// (with whatever the program put after the standard fields).
struct PropSheetPage {
    // Description points into this buffer, so the buffer must not change size once the pointer has
    // been handed out. The copy is flat: strings and templates the description points to still
    // belong to the program and must outlive the page.
    std::vector<std::uint8_t> bytes;
    PROPSHEETPAGEW* Description() { return reinterpret_cast<PROPSHEETPAGEW*>(bytes.data()); }
};

namespace {

using namespace platform::gui;

struct PageSlot {
    HPROPSHEETPAGE page = nullptr;
    // Set for the handles passed in phpage as well. The sheet destroys a page so marked when the
    // page is removed or the sheet itself goes.
    bool owned = false; // made here from the header's descriptions
    HWND hwnd = nullptr;
    bool changed = false;
};

// One sheet's state, allocated by PropertySheetW and reached through DWLP_USER from WM_INITDIALOG
// on. WM_DESTROY frees the owned pages and then this object, so no pointer to it may be kept
// beyond the window's life.
struct Sheet {
    DWORD flags = 0;
    HINSTANCE instance = nullptr;
    PFNPROPSHEETCALLBACK callback = nullptr;
    std::vector<PageSlot> pages;
    // An index into pages, and the same index in the tab control; -1 while no page is active.
    int current = -1;
    HWND tab = nullptr;
    RECT display{}; // the pages' rectangle in the sheet's client coordinates
    bool ended = false;
    INT_PTR result = 0;
    // Set by the first successful apply and not cleared again: a later Cancel then still reports
    // that something was changed.
    bool applied = false;
};

// Gives null before WM_INITDIALOG has stored the pointer and after WM_DESTROY has cleared it.
Sheet* SheetOf(HWND sheet) {
    return reinterpret_cast<Sheet*>(GetWindowLongPtrW(sheet, DWLP_USER));
}

std::span<const std::uint8_t> PageTemplate(PROPSHEETPAGEW* p) {
    if (p->dwFlags & PSP_DLGINDIRECT)
        return dialogs::TemplateBytes(p->hInstance, p->pResource);
    return dialogs::TemplateBytes(p->hInstance, p->pszTemplate);
}

// The page answers in DWLP_MSGRESULT.
LRESULT NotifyPage(HWND sheet, HWND page, UINT code, LPARAM lParam = 0) {
    // A page not yet made answers 0, which each caller here takes as consent. So the loops over
    // all pages need not leave out those never shown.
    if (page == nullptr)
        return 0;
    PSHNOTIFY notify{NMHDR{sheet, 0, code}, lParam};
    // DefDlgProcW hands back what the page's procedure left in DWLP_MSGRESULT.
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
}

bool MakePage(HWND sheet, Sheet& s, int index) {
    PageSlot& slot = s.pages[static_cast<std::size_t>(index)];
    // Made once and then kept hidden or shown, so a page holds its input while the user visits
    // others.
    if (slot.hwnd != nullptr)
        return true;
    PROPSHEETPAGEW* p = slot.page->Description();
    // A callback answering 0 refuses the page. The slot stays without a window, so the next
    // attempt to show the page asks again.
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback != nullptr &&
        p->pfnCallback(nullptr, PSPCB_CREATE, p) == 0)
        return false;
    // The page's procedure gets the copied description with its WM_INITDIALOG, and with it any
    // fields the program added after the standard ones.
    slot.hwnd = dialogs::CreateFromTemplate(p->hInstance, PageTemplate(p), sheet, p->pfnDlgProc,
                                            reinterpret_cast<LPARAM>(p), false, true);
    if (slot.hwnd == nullptr)
        return false;
    // Uses the rectangle MakeSheet works out, which therefore has to be set before the first page
    // is activated.
    SetWindowPos(slot.hwnd, HWND_TOP, s.display.left, s.display.top,
                 s.display.right - s.display.left, s.display.bottom - s.display.top,
                 SWP_NOACTIVATE);
    return true;
}

// Shows page `index` (made when first shown), after PSN_SETACTIVE.
bool Activate(HWND sheet, Sheet& s, int index) {
    // Also turns away -1, which PSM_REMOVEPAGE passes after the last page has gone.
    if (index < 0 || index >= static_cast<int>(s.pages.size()) || !MakePage(sheet, s, index))
        return false;
    HWND page = s.pages[static_cast<std::size_t>(index)].hwnd;
    // Any answer but 0 refuses. Nothing has been switched yet, so the old page stays current.
    if (NotifyPage(sheet, page, PSN_SETACTIVE) != 0)
        return false;
    const int old = s.current;
    // Set before the page is shown and the old one hidden; the old index is kept for that. The
    // comparison below keeps a page activated twice from hiding itself.
    s.current = index;
    SendMessageW(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    ShowWindow(page, SW_SHOW);
    if (old >= 0 && old != index && s.pages[static_cast<std::size_t>(old)].hwnd != nullptr)
        ShowWindow(s.pages[static_cast<std::size_t>(old)].hwnd, SW_HIDE);
    HWND first = GetNextDlgTabItem(page, nullptr, FALSE);
    // Someone stepping through the tabs with the keyboard keeps the focus on the tab control;
    // otherwise it goes to the page's first tab stop.
    if (first != nullptr && GetFocus() != s.tab)
        SetFocus(first);
    return true;
}

// May the current page be left? PSN_KILLACTIVE: TRUE in DWLP_MSGRESULT keeps it.
bool MayLeave(HWND sheet, Sheet& s) {
    // Without a current page there is nobody to ask.
    if (s.current < 0)
        return true;
    return NotifyPage(sheet, s.pages[static_cast<std::size_t>(s.current)].hwnd, PSN_KILLACTIVE) ==
           0;
}

// PSN_APPLY to every page made; false when one refuses (it is shown, unless it asked not).
bool ApplyAll(HWND sheet, Sheet& s, bool closing) {
    // The current page has to let go first; if it refuses, no page gets PSN_APPLY.
    if (!MayLeave(sheet, s))
        return false;
    for (std::size_t i = 0; i < s.pages.size(); ++i) {
        // The flag tells a page whether the sheet is about to close (OK) or stays open (Apply).
        const LRESULT answer = NotifyPage(sheet, s.pages[i].hwnd, PSN_APPLY, closing);
        if (answer == PSNRET_INVALID || answer == PSNRET_INVALID_NOCHANGEPAGE) {
            // With three pages made and the second answering PSNRET_INVALID, the first has already
            // applied, the second is brought to the front and the third is not asked. The changed
            // marks stay as they are, so a later try goes through all the pages again.
            if (answer == PSNRET_INVALID && static_cast<int>(i) != s.current)
                Activate(sheet, s, static_cast<int>(i));
            return false;
        }
    }
    for (auto& slot : s.pages)
        slot.changed = false;
    s.applied = true;
    EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), FALSE);
    return true;
}

// Ends the sheet in one of two ways. A modal sheet leaves its loop with the result; a modeless one
// is only hidden, and the program reads ended and result through PSM_GETCURRENTPAGEHWND and
// PSM_GETRESULT and destroys the window itself.
void End(HWND sheet, Sheet& s, INT_PTR result) {
    s.ended = true;
    s.result = result;
    if (dialogs::DialogState* state = dialogs::StateOf(sheet); state != nullptr && state->modal)
        EndDialog(sheet, result);
    else
        ShowWindow(sheet, SW_HIDE);
}

// Apply is enabled as long as at least one page is marked as changed, so one page taking its mark
// back does not disable it for the others.
void UpdateApply(HWND sheet, Sheet& s) {
    const bool any =
        std::any_of(s.pages.begin(), s.pages.end(), [](const PageSlot& p) { return p.changed; });
    EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), any);
}

int IndexOfPage(const Sheet& s, HWND page) {
    for (std::size_t i = 0; i < s.pages.size(); ++i)
        if (s.pages[i].hwnd == page)
            return static_cast<int>(i);
    return -1;
}

INT_PTR CALLBACK SheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_INITDIALOG brings the pointer along, as DWLP_USER is not filled yet. Messages that arrive
    // without any state get the default handling.
    Sheet* s = message == WM_INITDIALOG ? reinterpret_cast<Sheet*>(lParam) : SheetOf(sheet);
    if (s == nullptr)
        return FALSE;
    // A dialog procedure's return value only says whether the message was handled; the sender's
    // result has to travel in DWLP_MSGRESULT.
    auto answer = [&](LRESULT value) {
        SetWindowLongPtrW(sheet, DWLP_MSGRESULT, value);
        return TRUE;
    };
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(sheet, DWLP_USER, lParam);
        // FALSE keeps the dialog manager from choosing the focus, which Activate sets when the
        // first page is shown.
        return FALSE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->hwndFrom != s->tab)
            return FALSE;
        // The tab control reads TRUE as "do not change", the opposite of what MayLeave returns.
        if (header->code == TCN_SELCHANGING)
            return answer(MayLeave(sheet, *s) ? FALSE : TRUE);
        if (header->code == TCN_SELCHANGE) {
            const int chosen = static_cast<int>(SendMessageW(s->tab, TCM_GETCURSEL, 0, 0));
            // The tab control has already moved its selection by now. If the new page refuses, the
            // selection is put back; TCM_SETCURSEL sends no TCN_SELCHANGING or TCN_SELCHANGE, so
            // this does not come round again.
            if (!Activate(sheet, *s, chosen))
                SendMessageW(s->tab, TCM_SETCURSEL, static_cast<WPARAM>(s->current), 0);
            return TRUE;
        }
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // When a page refuses, the sheet stays open and the user can correct the input.
            if (ApplyAll(sheet, *s, true))
                End(sheet, *s, 1);
            return TRUE;
        case ID_APPLY_NOW:
            ApplyAll(sheet, *s, false);
            return TRUE;
        case IDCANCEL:
            // Only the current page can object to cancelling. Once it agrees, every page made is
            // told to reset, with no further say.
            if (s->current >= 0 &&
                NotifyPage(sheet, s->pages[static_cast<std::size_t>(s->current)].hwnd,
                           PSN_QUERYCANCEL) != 0)
                return TRUE;
            for (const auto& slot : s->pages)
                NotifyPage(sheet, slot.hwnd, PSN_RESET);
            // Cancel after a successful Apply still returns 1, since the applied changes remain.
            End(sheet, *s, s->applied ? 1 : 0);
            return TRUE;
        case IDHELP:
            if (s->current >= 0)
                NotifyPage(sheet, s->pages[static_cast<std::size_t>(s->current)].hwnd, PSN_HELP);
            return TRUE;
        default:
            return FALSE;
        }
    case PSM_SETCURSEL: {
        int index = static_cast<int>(wParam);
        // A page handle takes precedence over the index in wParam; a handle that is not found
        // leaves that index in force.
        if (lParam != 0)
            for (std::size_t i = 0; i < s->pages.size(); ++i)
                if (s->pages[i].page == reinterpret_cast<HPROPSHEETPAGE>(lParam))
                    index = static_cast<int>(i);
        // Choosing the current page again succeeds without any notification to it.
        if (index == s->current)
            return answer(TRUE);
        // The page has to be asked here, because a selection set by message does not raise the
        // TCN_SELCHANGING that asks it after a click.
        return answer(MayLeave(sheet, *s) && Activate(sheet, *s, index));
    }
    case PSM_GETCURRENTPAGEHWND:
        // Answering 0 once the sheet has ended is how the message loop of a modeless sheet's
        // program learns that it can destroy the window.
        return answer(
            s->ended || s->current < 0
                ? 0
                : reinterpret_cast<LRESULT>(s->pages[static_cast<std::size_t>(s->current)].hwnd));
    case PSM_GETTABCONTROL:
        return answer(reinterpret_cast<LRESULT>(s->tab));
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
        const int index = IndexOfPage(*s, reinterpret_cast<HWND>(wParam));
        if (index >= 0)
            s->pages[static_cast<std::size_t>(index)].changed = message == PSM_CHANGED;
        // Computed from all the pages again, since another one may still hold unsaved changes.
        UpdateApply(sheet, *s);
        return answer(0);
    }
    case PSM_APPLY:
        return answer(ApplyAll(sheet, *s, false));
    case PSM_PRESSBUTTON: {
        // Indexed by the button number in wParam: 3 presses OK, 4 Apply, 5 Cancel and 6 Help. The
        // zeros are numbers without a button here and do nothing.
        static const int kIds[] = {0, 0, 0, IDOK, ID_APPLY_NOW, IDCANCEL, IDHELP};
        if (wParam < 7 && kIds[wParam] != 0)
            PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(kIds[wParam], BN_CLICKED), 0);
        return answer(0);
    }
    case PSM_CANCELTOCLOSE:
        SetDlgItemTextW(sheet, IDCANCEL, u"Close");
        EnableWindow(GetDlgItem(sheet, IDOK), FALSE);
        return answer(0);
    case PSM_ISDIALOGMESSAGE:
        return answer(IsDialogMessageW(sheet, reinterpret_cast<LPMSG>(lParam)));
    case PSM_SETTITLEW:
        // A resource identifier in place of a string is passed over and the title stays.
        if (lParam != 0 && !IS_INTRESOURCE(reinterpret_cast<LPCWSTR>(lParam)))
            SetWindowTextW(sheet, reinterpret_cast<LPCWSTR>(lParam));
        return answer(0);
    case PSM_HWNDTOINDEX:
        return answer(IndexOfPage(*s, reinterpret_cast<HWND>(wParam)));
    case PSM_INDEXTOHWND:
        // Gives 0 for an index out of range and also for a page that has not been shown yet.
        return answer(wParam < s->pages.size() ? reinterpret_cast<LRESULT>(s->pages[wParam].hwnd)
                                               : 0);
    case PSM_GETRESULT:
        // -1 while the sheet is still open, so that it cannot be taken for the 0 of a cancelled
        // sheet.
        return answer(s->ended ? s->result : -1);
    case PSM_ADDPAGE: {
        auto* page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
        if (page == nullptr)
            return answer(FALSE);
        // The slot and its tab are both appended, so page and tab indexes stay equal: with three
        // pages there already, both get index 3. The page's window is made only when it is first
        // shown.
        s->pages.push_back(PageSlot{page, false, nullptr, false});
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        const PROPSHEETPAGEW* p = page->Description();
        item.pszText = const_cast<LPWSTR>((p->dwFlags & PSP_USETITLE) && p->pszTitle != nullptr &&
                                                  !IS_INTRESOURCE(p->pszTitle)
                                              ? p->pszTitle
                                              : u"");
        SendMessageW(s->tab, TCM_INSERTITEMW, s->pages.size() - 1, reinterpret_cast<LPARAM>(&item));
        return answer(TRUE);
    }
    case PSM_REMOVEPAGE: {
        int index = static_cast<int>(wParam);
        if (lParam != 0)
            for (std::size_t i = 0; i < s->pages.size(); ++i)
                if (s->pages[i].page == reinterpret_cast<HPROPSHEETPAGE>(lParam))
                    index = static_cast<int>(i);
        if (index < 0 || index >= static_cast<int>(s->pages.size()))
            return answer(0);
        // Copied out first, because the window and the description are still needed after the slot
        // has been erased.
        PageSlot slot = s->pages[static_cast<std::size_t>(index)];
        // The slot and the tab go together; the index of every later page drops by one in both.
        s->pages.erase(s->pages.begin() + index);
        SendMessageW(s->tab, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
        // The window goes before the description, which the page's procedure was given at creation
        // and may still use while it is being destroyed.
        if (slot.hwnd != nullptr)
            DestroyWindow(slot.hwnd);
        if (slot.owned)
            DestroyPropertySheetPage(slot.page);
        if (s->current == index) {
            // The old index no longer names this page, so it is cleared before Activate could hide
            // the wrong one.
            s->current = -1;
            // The next page moves up into the gap, or the one before it if the last was removed:
            // taking index 2 of three pages gives min(2, 1) = 1. With no page left this is -1,
            // Activate refuses and current stays -1.
            Activate(sheet, *s, std::min(index, static_cast<int>(s->pages.size()) - 1));
        } else if (s->current > index) {
            // The current page itself has not changed, only its position.
            --s->current;
        }
        return answer(0);
    }
    case WM_DESTROY:
        for (auto& slot : s->pages)
            if (slot.owned)
                DestroyPropertySheetPage(slot.page);
        s->pages.clear();
        // Messages that still reach the window after this find no state and get the default
        // handling.
        SetWindowLongPtrW(sheet, DWLP_USER, 0);
        delete s;
        return FALSE;
    default:
        return FALSE;
    }
}

// The title of a page's tab: its own title, or its template's caption.
std::u16string TitleOf(PROPSHEETPAGEW* p) {
    if ((p->dwFlags & PSP_USETITLE) && p->pszTitle != nullptr) {
        if (!IS_INTRESOURCE(p->pszTitle))
            return p->pszTitle;
        // The title is a string resource's number here. If it cannot be loaded, the template's
        // caption is used after all.
        WCHAR text[256];
        if (LoadStringW(p->hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(p->pszTitle)),
                        text, 256) > 0)
            return text;
    }
    auto t = dialogs::ParseDialogTemplate(PageTemplate(p));
    return t ? t->title : u"";
}

// The sheet's own template: caption and frame, its font; the controls are added after.
std::vector<std::uint8_t> SheetTemplate(const PROPSHEETHEADERW& h) {
    // Put together byte by byte, as the dialog template is a packed layout with strings of varying
    // length in the middle.
    std::vector<std::uint8_t> t;
    auto w16 = [&](std::uint32_t v) {
        // Low byte first: 400 is 0x0190 and goes in as 0x90, 0x01.
        t.push_back(static_cast<std::uint8_t>(v));
        t.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto w32 = [&](std::uint32_t v) {
        w16(v & 0xFFFF);
        w16(v >> 16);
    };
    auto str = [&](std::u16string_view s) {
        for (char16_t c : s)
            w16(c);
        w16(0);
    };
    const DWORD style = DS_SETFONT | DS_MODALFRAME | DS_3DLOOK | WS_POPUP | WS_CAPTION |
                        WS_SYSMENU | ((h.dwFlags & PSH_MODELESS) ? WS_VISIBLE : 0);
    // 1 and 0xFFFF mark the extended template layout, in which the extended style stands before
    // the style.
    w16(1);
    w16(0xFFFF);
    w32(0);
    w32(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT);
    w32(style);
    w16(0); // no controls in the template
    // Position and size stay 0; MakeSheet sets them once it knows the pages and buttons.
    for (int i = 0; i < 4; ++i)
        w16(0);
    w16(0); // menu
    w16(0); // class
    std::u16string caption =
        h.pszCaption != nullptr && !IS_INTRESOURCE(h.pszCaption) ? h.pszCaption : u"";
    if (h.dwFlags & PSH_PROPTITLE)
        caption = u"Properties for " + caption;
    str(caption);
    // The font fields follow the caption because the style has DS_SETFONT; without that flag they
    // must not be there.
    w16(8);
    w16(400);
    t.push_back(0);
    t.push_back(1);
    str(u"MS Shell Dlg");
    return t;
}

HWND Button(HWND sheet, int id, LPCWSTR text, RECT r, DWORD style) {
    // A child window takes its identifier in the place of the menu handle, and GetDlgItem finds
    // the button by it later.
    HWND b = CreateWindowExW(0, u"Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, r.left,
                             r.top, r.right - r.left, r.bottom - r.top, sheet,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A new control starts with the system font, so the sheet's own is handed on to it.
    SendMessageW(b, WM_SETFONT, SendMessageW(sheet, WM_GETFONT, 0, 0), FALSE);
    return b;
}

// Builds the sheet: pages sized to the largest template, the tab control, the buttons.
HWND MakeSheet(const PROPSHEETHEADERW& h, Sheet* s, bool modal) {
    std::vector<std::uint8_t> bytes = SheetTemplate(h);
    // The program may change the template in place before the window is made from it, but it
    // cannot make it longer.
    if ((h.dwFlags & PSH_USECALLBACK) && h.pfnCallback != nullptr)
        h.pfnCallback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(bytes.data()));
    HWND sheet = dialogs::CreateFromTemplate(h.hInstance, bytes, h.hwndParent, SheetProc,
                                             reinterpret_cast<LPARAM>(s), modal);
    if (sheet == nullptr)
        return nullptr;
    // The units depend on the sheet's font, so nothing can be converted to pixels before the sheet
    // exists.
    dialogs::DialogState* state = dialogs::StateOf(sheet);
    const dialogs::BaseUnits units{state->baseX, state->baseY};
    int cx = 0, cy = 0; // the largest page, in dialog units
    for (auto& slot : s->pages)
        if (auto t = dialogs::ParseDialogTemplate(PageTemplate(slot.page->Description()))) {
            cx = std::max<int>(cx, t->cx);
            cy = std::max<int>(cy, t->cy);
        }
    // These rectangles start at 0, so right and bottom serve as plain widths and heights below.
    const RECT margin = dialogs::ToPixels(RECT{0, 0, 7, 7}, units);
    const RECT pagePixels = dialogs::ToPixels(RECT{0, 0, cx, cy}, units);
    const RECT button = dialogs::ToPixels(RECT{0, 0, 50, 14}, units);
    const RECT gap = dialogs::ToPixels(RECT{0, 0, 4, 4}, units);
    // The size is only provisional; the real one follows once the tabs are in and the control can
    // say how much room they take.
    s->tab = CreateWindowExW(
        0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, margin.right,
        margin.bottom, 10, 10, sheet,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDD_PROPSHEET_TAB)), nullptr, nullptr);
    if (s->tab == nullptr) {
        DestroyWindow(sheet);
        return nullptr;
    }
    SendMessageW(s->tab, WM_SETFONT, SendMessageW(sheet, WM_GETFONT, 0, 0), FALSE);
    for (std::size_t i = 0; i < s->pages.size(); ++i) {
        const std::u16string title = TitleOf(s->pages[i].page->Description());
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(title.c_str());
        SendMessageW(s->tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    RECT tabRect{0, 0, pagePixels.right, pagePixels.bottom};
    // TRUE goes from the page area to the control size needed around it. The call with FALSE goes
    // back from that size to the area inside, which is then shifted by the margin into the sheet's
    // coordinates.
    SendMessageW(s->tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&tabRect));
    const int tabWidth = tabRect.right - tabRect.left;
    const int tabHeight = tabRect.bottom - tabRect.top;
    SetWindowPos(s->tab, nullptr, margin.right, margin.bottom, tabWidth, tabHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    s->display = RECT{0, 0, tabWidth, tabHeight};
    SendMessageW(s->tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&s->display));
    OffsetRect(&s->display, margin.right, margin.bottom);

    const int clientWidth = tabWidth + 2 * margin.right;
    const int buttonsTop = margin.bottom + tabHeight + margin.bottom;
    // With a margin of 11, a tab control 300 high and buttons of 23, the buttons start at 322 and
    // the client area is 356 high.
    const int clientHeight = buttonsTop + button.bottom + margin.bottom;
    std::vector<std::pair<int, LPCWSTR>> buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    if (!(h.dwFlags & PSH_NOAPPLYNOW))
        buttons.emplace_back(ID_APPLY_NOW, u"&Apply");
    if (h.dwFlags & PSH_HASHELP)
        buttons.emplace_back(IDHELP, u"Help");
    // Places the row against the right margin; the last gap is added back because no button
    // follows it. A client width of 400, a margin of 10 and three buttons of 75 with gaps of 6
    // start at 153, and the last one ends at 390.
    int x = clientWidth - margin.right -
            static_cast<int>(buttons.size()) * (button.right + gap.right) + gap.right;
    for (const auto& [id, text] : buttons) {
        HWND b = Button(sheet, id, text,
                        RECT{x, buttonsTop, x + button.right, buttonsTop + button.bottom},
                        id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (id == ID_APPLY_NOW)
            EnableWindow(b, FALSE);
        x += button.right + gap.right;
    }
    RECT frame{0, 0, clientWidth, clientHeight};
    // The styles are read from the window and not from SheetTemplate, as the callback may have
    // altered them before creation.
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(sheet, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(sheet, GWL_EXSTYLE)));
    RECT screen;
    GetWindowRect(GetDesktopWindow(), &screen);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    SetWindowPos(sheet, nullptr, (screen.right - width) / 2, (screen.bottom - height) / 2, width,
                 height, SWP_NOZORDER | SWP_NOACTIVATE);

    int start = (h.dwFlags & PSH_USEPSTARTPAGE) ? 0 : static_cast<int>(h.nStartPage);
    // PSH_USEPSTARTPAGE picks the page by its title instead of its number. Without a match the
    // first page is taken; of several matches, the last.
    if (h.dwFlags & PSH_USEPSTARTPAGE)
        for (std::size_t i = 0; i < s->pages.size(); ++i)
            if (h.pStartPage != nullptr && !IS_INTRESOURCE(h.pStartPage) &&
                TitleOf(s->pages[i].page->Description()) == h.pStartPage)
                start = static_cast<int>(i);
    if (start < 0 || start >= static_cast<int>(s->pages.size()))
        start = 0;
    // A start page that refuses or cannot be made is replaced by the first other page that
    // accepts. If none does, the sheet still opens, without a current page.
    if (!Activate(sheet, *s, start)) {
        for (int i = 0; i < static_cast<int>(s->pages.size()); ++i)
            if (i != start && Activate(sheet, *s, i))
                break;
    }
    // Called last, so the program finds the tabs, the buttons and the first page in place.
    if ((h.dwFlags & PSH_USECALLBACK) && h.pfnCallback != nullptr)
        h.pfnCallback(sheet, PSCB_INITIALIZED, 0);
    return sheet;
}

} // namespace

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW description) {
    // A size below the oldest layout would lack standard fields. The size also says how many bytes
    // are read from the program's memory, so it has an upper bound.
    if (description == nullptr || description->dwSize < PROPSHEETPAGEW_V1_SIZE ||
        description->dwSize > 64 * 1024) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto page = new PropSheetPage;
    const auto* start = reinterpret_cast<const std::uint8_t*>(description);
    page->bytes.assign(start, start + description->dwSize);
    // Room for every standard field, whatever layout the program used.
    if (page->bytes.size() < sizeof(PROPSHEETPAGEW))
        page->bytes.resize(sizeof(PROPSHEETPAGEW), 0);
    PROPSHEETPAGEW* p = page->Description();
    // The callback gets the copy, not the caller's structure, and is called after the resize so
    // that the address stays good until DestroyPropertySheetPage makes the matching PSPCB_RELEASE
    // call.
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback != nullptr)
        p->pfnCallback(nullptr, PSPCB_ADDREF, p);
    return page;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    if (page == nullptr)
        return FALSE;
    PROPSHEETPAGEW* p = page->Description();
    // Runs before the delete, because the pointer it gets lies inside the page.
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback != nullptr)
        p->pfnCallback(nullptr, PSPCB_RELEASE, p);
    delete page;
    return TRUE;
}

INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header) {
    if (header == nullptr || header->nPages == 0 || header->nPages > 1000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto* s = new Sheet;
    s->flags = header->dwFlags;
    s->instance = header->hInstance;
    for (UINT i = 0; i < header->nPages; ++i) {
        if (header->dwFlags & PSH_PROPSHEETPAGE) {
            // Descriptions laid one after the other, each as long as it says.
            const auto* base = reinterpret_cast<const std::uint8_t*>(header->ppsp);
            std::size_t offset = 0;
            // Each description can have its own length, so the array cannot be indexed: after
            // sizes of 96 and 112 the third one starts at byte 208.
            for (UINT j = 0; j < i; ++j)
                offset += reinterpret_cast<const PROPSHEETPAGEW*>(base + offset)->dwSize;
            HPROPSHEETPAGE page =
                CreatePropertySheetPageW(reinterpret_cast<const PROPSHEETPAGEW*>(base + offset));
            if (page != nullptr)
                s->pages.push_back(PageSlot{page, true, nullptr, false});
        } else if (header->phpage[i] != nullptr) {
            // The sheet takes the handle over, so the program must not destroy it or use it again
            // afterwards. Null handles are left out.
            s->pages.push_back(PageSlot{header->phpage[i], true, nullptr, false});
        }
    }
    const bool modeless = (header->dwFlags & PSH_MODELESS) != 0;
    HWND owner = modeless ? nullptr : dialogs::ModalOwner(header->hwndParent);
    // The caller's header is const, so the owner is replaced in a copy.
    PROPSHEETHEADERW h = *header;
    if (owner != nullptr)
        h.hwndParent = owner;
    HWND sheet = MakeSheet(h, s, !modeless);
    if (sheet == nullptr) {
        for (auto& slot : s->pages)
            DestroyPropertySheetPage(slot.page);
        delete s;
        if (owner != nullptr)
            EnableWindow(owner, TRUE);
        return -1;
    }
    // A modeless sheet returns its window at once and lives on under the program's own message
    // loop; a modal one returns only after End has closed it.
    if (modeless)
        return reinterpret_cast<INT_PTR>(sheet);
    return dialogs::RunModal(sheet, owner);
}
