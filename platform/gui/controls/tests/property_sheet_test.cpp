// Property sheets: pages made when first shown, the PSN_* notifications in order, a page
// that refuses to be left keeping the sheet on it, Apply and OK, and modal answers.
#include <gtest/gtest.h>

#include "platform/gui/controls/prsht.h"
#include "platform/gui/controls/tests/controls_fixture.h"

// Declared outside the unnamed namespace so that it refers to the function defined in another
// source file; inside, it would name a separate function local to this one.
std::span<const unsigned char> ControlsTestResources();

namespace {

using platform::gui::capture::InputScript;

// (page, what): WM_INITDIALOG as 0, else the PSN code; with the PSHNOTIFY lParam for PSN_APPLY.
struct Event {
    int page;
    UINT what;
    // Kept at 0 for everything but PSN_APPLY, where TRUE means that the sheet is closing by OK and
    // FALSE that only Apply was pressed.
    LPARAM lParam;
    bool operator==(const Event&) const = default;
};
std::vector<Event> events;
// Makes page 1 refuse PSN_KILLACTIVE; page 0 lets itself be left regardless.
bool keepPage1 = false;
UINT pressOnInit = 0; // a button the first page presses when made

// Shared by both pages. The page's number arrives with WM_INITDIALOG and is kept in the window, so
// the later notifications can be told apart.
INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // For a property page this lParam points to the page's own description, whose lParam is
        // the number set in Pages.
        const auto* description = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        SetWindowLongPtrW(page, DWLP_USER, description->lParam);
        events.push_back(Event{static_cast<int>(description->lParam), 0, 0});
        // Posted, not sent, so the button is pressed once the sheet runs its message loop and not
        // in the middle of making the page.
        if (pressOnInit != 0)
            PostMessageW(GetParent(page), PSM_PRESSBUTTON, pressOnInit, 0);
        return TRUE;
    }
    if (message != WM_NOTIFY)
        return FALSE;
    const auto* notify = reinterpret_cast<const PSHNOTIFY*>(lParam);
    const int id = static_cast<int>(GetWindowLongPtrW(page, DWLP_USER));
    events.push_back(
        Event{id, notify->hdr.code, notify->hdr.code == PSN_APPLY ? notify->lParam : 0});
    // A dialog procedure's return value says only that the message was handled; the answer itself
    // goes through DWLP_MSGRESULT. Nonzero keeps the page, zero lets it go.
    if (notify->hdr.code == PSN_KILLACTIVE)
        SetWindowLongPtrW(page, DWLP_MSGRESULT, id == 1 && keepPage1);
    return TRUE;
}

class PropertySheetTest : public dialog_test::DialogTest {
protected:
    // Registers the image that the test bodies run as, with its dialog resources, and clears the
    // shared variables so that no test sees another's events or flags.
    void SetUp() override {
        DialogTest::SetUp();
        platform::win32::Image image;
        image.path = u"C:\\Test\\sheets.exe";
        image.resources = ControlsTestResources();
        win32_.Images().Register(image);
        events.clear();
        keepPage1 = false;
        pressOnInit = 0;
    }
};

// Two pages from templates 200 and 201. Their lParam, 0 and 1, is the page number that appears in
// the recorded events.
std::vector<PROPSHEETPAGEW> Pages() {
    std::vector<PROPSHEETPAGEW> pages(2);
    for (int i = 0; i < 2; ++i) {
        PROPSHEETPAGEW& p = pages[static_cast<std::size_t>(i)];
        p = PROPSHEETPAGEW{};
        p.dwSize = sizeof(PROPSHEETPAGEW);
        p.hInstance = GetModuleHandleW(nullptr);
        p.pszTemplate = MAKEINTRESOURCEW(200 + i);
        p.pfnDlgProc = PageProc;
        p.lParam = i;
    }
    return pages;
}

// The header points into the vector without copying it, so the caller must keep `pages` alive and
// unchanged as long as the header is used.
PROPSHEETHEADERW Header(const std::vector<PROPSHEETPAGEW>& pages, DWORD flags) {
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    // Says that `ppsp` holds an array of page descriptions and not of page handles; the caller's
    // flags are added to it.
    h.dwFlags = PSH_PROPSHEETPAGE | flags;
    h.hInstance = GetModuleHandleW(nullptr);
    h.pszCaption = u"Quintara USB";
    h.nPages = static_cast<UINT>(pages.size());
    h.ppsp = pages.data();
    return h;
}

// Switches pages as a user would, through real mouse input, so the page being left is asked first.
void ClickTab(HWND sheet, int index) {
    HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    RECT r{};
    SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The tab's rectangle is relative to the tab control, while the click is given relative to the
    // sheet.
    MapWindowPoints(tab, sheet, &p, 1);
    InputScript(sheet).Click(p);
}

HWND CurrentPage(HWND sheet) {
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

TEST_F(PropertySheetTest, PagesAreMadeWhenShownAndAskedBeforeTheyAreLeft) {
    RunBody(u"sheets.exe", [] {
        const auto pages = Pages();
        // With PSH_MODELESS the call returns the sheet's window at once; without it, it would
        // block until the sheet closes and return a result.
        const auto header = Header(pages, PSH_MODELESS);
        HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
        ASSERT_NE(sheet, nullptr);
        dialog_test::Pump(sheet);
        EXPECT_NE(SendMessageW(sheet, PSM_INDEXTOHWND, 0, 0), 0);
        EXPECT_EQ(SendMessageW(sheet, PSM_INDEXTOHWND, 1, 0), 0) << "not shown yet, not made";
        EXPECT_EQ(events, (std::vector<Event>{{0, 0, 0}, {0, PSN_SETACTIVE, 0}}));

        events.clear();
        ClickTab(sheet, 1);
        // The order matters: the old page is asked first, then the new one is made, and only then
        // is it told that it is active.
        EXPECT_EQ(events,
                  (std::vector<Event>{{0, PSN_KILLACTIVE, 0}, {1, 0, 0}, {1, PSN_SETACTIVE, 0}}));
        HWND page1 = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, 1, 0));
        EXPECT_EQ(CurrentPage(sheet), page1);

        // The page refuses to be left: the sheet stays on it.
        events.clear();
        keepPage1 = true;
        ClickTab(sheet, 0);
        // The refusal stops the switch right there, so page 0 hears no PSN_SETACTIVE.
        EXPECT_EQ(events, (std::vector<Event>{{1, PSN_KILLACTIVE, 0}}));
        EXPECT_EQ(CurrentPage(sheet), page1);
        EXPECT_EQ(SendMessageW(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)),
                               TCM_GETCURSEL, 0, 0),
                  1);
        // Apply and OK ask the current page with PSN_KILLACTIVE as well, so a page that went on
        // refusing would block the steps below.
        keepPage1 = false;
        dialog_test::ExpectLooksLike(sheet, "property_sheet.png");

        // A change enables Apply; Apply asks every page made, and disables it again.
        HWND apply = GetDlgItem(sheet, ID_APPLY_NOW);
        EXPECT_FALSE(IsWindowEnabled(apply));
        SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page1), 0);
        EXPECT_TRUE(IsWindowEnabled(apply));
        events.clear();
        SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
        dialog_test::Pump(sheet);
        // Only the current page is asked whether it may be left. Then each page made so far gets
        // PSN_APPLY in page order, not starting from the current one.
        EXPECT_EQ(events,
                  (std::vector<Event>{
                      {1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, FALSE}, {1, PSN_APPLY, FALSE}}));
        EXPECT_FALSE(IsWindowEnabled(apply));

        // OK: the same with the closing flag; the sheet then has no current page.
        events.clear();
        SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        dialog_test::Pump(sheet);
        EXPECT_EQ(events, (std::vector<Event>{
                              {1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}, {1, PSN_APPLY, TRUE}}));
        // A null current page is how a modeless sheet tells its owner that it is done. It does not
        // destroy itself, so the owner does so next.
        EXPECT_EQ(CurrentPage(sheet), nullptr);
        DestroyWindow(sheet);
    });
}

TEST_F(PropertySheetTest, AModalSheetAnswersOkOrCancel) {
    RunBody(u"sheets.exe", [] {
        const auto pages = Pages();
        const auto header = Header(pages, 0);
        // Has to be set before the call, which does not return until the sheet closes: page 0
        // posts the button press while it is being made.
        pressOnInit = PSBTN_CANCEL;
        EXPECT_EQ(PropertySheetW(&header), 0);
        // Page 1 was never shown, so it was never made and hears nothing of the cancelling.
        EXPECT_EQ(
            events,
            (std::vector<Event>{
                {0, 0, 0}, {0, PSN_SETACTIVE, 0}, {0, PSN_QUERYCANCEL, 0}, {0, PSN_RESET, 0}}));
        events.clear();
        // The same header and pages serve for a second sheet; page 0 is made anew and starts the
        // event list with its creation again.
        pressOnInit = PSBTN_OK;
        EXPECT_EQ(PropertySheetW(&header), 1);
        EXPECT_EQ(
            events,
            (std::vector<Event>{
                {0, 0, 0}, {0, PSN_SETACTIVE, 0}, {0, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}}));
    });
}

} // namespace
