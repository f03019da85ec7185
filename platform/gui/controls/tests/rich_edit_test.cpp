// The rich-edit subset: text in paragraphs addressed by character position, character and
// paragraph formats over the selection, everything or the default, the background colour,
// links found in the text, malformed format records, and the look of an information text.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gui/controls/rich_edit.h"
#include "platform/gui/controls/tests/controls_fixture.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using controls_test::MakeParent;
using platform::gui::capture::InputScript;

// The mask decides what is touched. An effect named in the mask but missing from `effects` is
// switched off, and one missing from the mask stays as it is.
CHARFORMAT2W CharFormat(DWORD mask, DWORD effects, COLORREF colour = 0) {
    CHARFORMAT2W f{};
    f.cbSize = sizeof f;
    f.dwMask = mask;
    f.dwEffects = effects;
    f.crTextColor = colour;
    return f;
}

// The end is exclusive; 0 and -1 together select the whole text.
void Select(HWND edit, LONG from, LONG to) {
    CHARRANGE range{from, to};
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// Selects line `line` from its start to the next line's start.
void SelectLine(HWND edit, int line) {
    // The range takes in the line's end but nothing of the next line, so a paragraph format set on
    // it stops at this paragraph.
    Select(edit, static_cast<LONG>(SendMessageW(edit, EM_LINEINDEX, line, 0)),
           static_cast<LONG>(SendMessageW(edit, EM_LINEINDEX, line + 1, 0)));
}

// Reads the format by moving the selection to an empty one at `at`. The earlier selection is lost,
// so a caller that still needs it must select again.
CHARFORMAT2W FormatAt(HWND edit, LONG at) {
    Select(edit, at, at);
    CHARFORMAT2W f{};
    f.cbSize = sizeof f;
    SendMessageW(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
    return f;
}

// Moves the selection just as FormatAt does.
PARAFORMAT2 ParaAt(HWND edit, LONG at) {
    Select(edit, at, at);
    PARAFORMAT2 p{};
    p.cbSize = sizeof p;
    SendMessageW(edit, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&p));
    return p;
}

// Fills a rich edit as an information page does: default format, tabs and indent for all,
// then two centred, bold, coloured headings.
void FillInfo(HWND edit) {
    SendMessageW(edit, EM_AUTOURLDETECT, TRUE, 0);
    SetWindowTextW(
        edit, u"\r\nQuintara USB\r\n            Control Panel:\t 1.35.16\t(QUINTARAUSB.EXE)\r\n"
              u"            Driver:\t\t 1.35.16\r\n\r\n            System Information\r\n"
              u"            Web:\thttp://www.example.invalid/support\r\n");
    // A paragraph format applies to the selected paragraphs, so the whole text must be selected
    // before EM_SETPARAFORMAT. The character format does not need this, as it is sent with
    // SCF_ALL.
    Select(edit, 0, -1);
    SendMessageW(edit, EM_SETBKGNDCOLOR, 0, RGB(24, 32, 48));
    // The effects are in the mask but their values are 0, which clears bold, italic, underline and
    // strikeout wherever they were set.
    CHARFORMAT2W all = CharFormat(CFM_FACE | CFM_SIZE | CFM_COLOR | CFM_BOLD | CFM_ITALIC |
                                      CFM_UNDERLINE | CFM_STRIKEOUT,
                                  0, RGB(200, 200, 200));
    // Twelve bytes are the five letters and the terminating null at two bytes each.
    std::memcpy(all.szFaceName, u"Arial", 12);
    // Heights are in twips, twentieths of a point, so 180 is 9 points. The indent and the tab
    // stops below use the same unit.
    all.yHeight = 180;
    SendMessageW(edit, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&all));
    PARAFORMAT2 para{};
    para.cbSize = sizeof para;
    para.dwMask = PFM_STARTINDENT | PFM_TABSTOPS;
    para.dxStartIndent = 500;
    para.cTabCount = 2;
    para.rgxTabs[0] = 2100;
    para.rgxTabs[1] = 3000;
    SendMessageW(edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&para));
    for (int line : {1, 5}) {
        SelectLine(edit, line);
        // Only colour and bold are in the mask, so the headings keep the face and size given to
        // the whole text.
        CHARFORMAT2W heading = CharFormat(CFM_COLOR | CFM_BOLD, CFE_BOLD, RGB(255, 190, 60));
        SendMessageW(edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&heading));
        PARAFORMAT2 centre{};
        centre.cbSize = sizeof centre;
        // Only the alignment changes; the indent and tab stops set for all paragraphs stay.
        centre.dwMask = PFM_ALIGNMENT;
        centre.wAlignment = PFA_CENTER;
        SendMessageW(edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&centre));
    }
    // Leaves an empty selection at the start, so no heading stays selected when the text is drawn.
    SendMessageW(edit, EM_SETSEL, 0, 0);
}

TEST_F(ControlsTest, RichEditFormatsCharactersAndParagraphs) {
    RunBody(u"richedit.exe", [] {
        HWND parent = MakeParent(480, 240);
        HWND edit = MakeControl(parent, RICHEDIT_CLASSA, u"", ES_MULTILINE | ES_READONLY,
                                RECT{0, 0, 460, 200}, 1058);
        ASSERT_NE(edit, nullptr);
        FillInfo(edit);
        // Lines by character position; line ends count one character.
        EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 8);
        EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, 0, 0), 0);
        EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, 1, 0), 1);
        EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, 2, 0), 1 + 13);
        EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, 9, 0), -1);
        EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, 5, 0), 1);
        // This message takes a character position, not a line number; position 1 lies in the
        // title, whose length is given without its line end.
        EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, 1, 0), 12);
        char16_t buffer[8] = {};
        // A buffer of 8 leaves room for 7 characters and the null. The line end takes two of them
        // here, though it counts as one in positions.
        EXPECT_EQ(GetWindowTextW(edit, buffer, 8), 7);
        EXPECT_EQ(std::u16string(buffer), u"\r\nQuint") << "line ends read back as CR LF";

        const LONG title = static_cast<LONG>(SendMessageW(edit, EM_LINEINDEX, 1, 0));
        const LONG body = static_cast<LONG>(SendMessageW(edit, EM_LINEINDEX, 2, 0));
        const CHARFORMAT2W heading = FormatAt(edit, title);
        EXPECT_TRUE(heading.dwEffects & CFE_BOLD);
        EXPECT_EQ(heading.crTextColor, RGB(255, 190, 60));
        EXPECT_EQ(std::u16string(heading.szFaceName), u"Arial") << "kept from the format of all";
        EXPECT_EQ(heading.yHeight, 180);
        // Three characters into the body, so the check is clear of the border between the heading
        // and the text after it.
        const CHARFORMAT2W plain = FormatAt(edit, body + 3);
        EXPECT_FALSE(plain.dwEffects & CFE_BOLD);
        EXPECT_EQ(plain.crTextColor, RGB(200, 200, 200));
        EXPECT_EQ(ParaAt(edit, title).wAlignment, PFA_CENTER);
        const PARAFORMAT2 bodyPara = ParaAt(edit, body);
        EXPECT_EQ(bodyPara.wAlignment, PFA_LEFT) << "a heading's selection ends at the next line";
        EXPECT_EQ(bodyPara.dxStartIndent, 500);
        ASSERT_EQ(bodyPara.cTabCount, 2);
        EXPECT_EQ(bodyPara.rgxTabs[1], 3000);

        // Malformed records change nothing.
        CHARFORMAT2W wrongSize = CharFormat(CFM_BOLD, CFE_BOLD);
        // Matches no known character format record, so the request to make the selection bold has
        // to be dropped.
        wrongSize.cbSize = 12;
        Select(edit, body, body + 4);
        EXPECT_EQ(SendMessageW(edit, EM_SETCHARFORMAT, SCF_SELECTION,
                               reinterpret_cast<LPARAM>(&wrongSize)),
                  0);
        PARAFORMAT2 tooMany{};
        tooMany.cbSize = sizeof tooMany;
        tooMany.dwMask = PFM_TABSTOPS;
        // One more than the record's array can hold; accepting the count would mean reading past
        // its end.
        tooMany.cTabCount = MAX_TAB_STOPS + 1;
        EXPECT_EQ(SendMessageW(edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&tooMany)), 0);
        // Position body + 1 lies inside the range that was selected for the refused format, so it
        // would show bold had that gone through.
        EXPECT_FALSE(FormatAt(edit, body + 1).dwEffects & CFE_BOLD);
        EXPECT_EQ(ParaAt(edit, body).cTabCount, 2);

        // Replacing the selection keeps the format of where it starts; a new paragraph takes
        // its paragraph's format.
        Select(edit, title, title + 8);
        SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"Big\r\nQuintara"));
        EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 9);
        EXPECT_EQ(
            ParaAt(edit, static_cast<LONG>(SendMessageW(edit, EM_LINEINDEX, 2, 0))).wAlignment,
            PFA_CENTER);
        EXPECT_TRUE(FormatAt(edit, title + 1).dwEffects & CFE_BOLD);
        DestroyWindow(parent);
    });
}

// Calls the link search directly on plain strings, so it needs no window.
TEST_F(ControlsTest, RichEditFindsLinksInItsText) {
    using platform::gui::controls::rich_edit::Links;
    struct Row {
        std::u16string text;
        // Start and end positions with the end excluded: a link of 12 characters beginning at 4 is
        // {4, 16}.
        std::vector<std::pair<std::size_t, std::size_t>> links;
    };
    const Row rows[] = {
        {u"no links here", {}},
        {u"see http://a.b/c now", {{4, 16}}},
        {u"www.x.y\rmailto:me@x.y", {{0, 7}, {8, 21}}},
        {u"https://", {{0, 8}}},
        {u"x\thttps://q.r\tftp://s", {{2, 13}, {14, 21}}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Links(row.text), row.links) << row.text.size();
}

TEST_F(ControlsTest, TheRichEditLooksAsItsReference) {
    RunBody(u"richlook.exe", [] {
        HWND parent = MakeParent(480, 200);
        HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, RICHEDIT_CLASSA, u"",
                                    WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 8, 8, 456,
                                    150, parent, nullptr, nullptr, nullptr);
        // The same filling as in the format test, so the picture shows the formats that are
        // checked there by value.
        FillInfo(edit);
        InputScript(parent).Settle();
        dialog_test::ExpectLooksLike(parent, "rich_edit.png");
        DestroyWindow(parent);
    });
}

} // namespace
