// CString: positions and counts clamped as the class documents, searches, formatting with the
// specs the panel uses, comparisons, buffers lent for writing, strings from resources, and the
// stop on an index outside the string.
#include <gtest/gtest.h>

#include <functional>

#include "platform/gui/mfc/afxcoll.h"
#include "platform/gui/mfc/afxcontrols.h"
#include "platform/gui/mfc/afxwin.h"
#include "platform/gui/mfc/tests/data/resource.h"
#include "platform/gui/mfc/tests/mfc_fixture.h"

namespace {

// A named case: what to run and what it must give.
template <class R, class E>
struct Case {
    // Becomes part of the test's name through NameOf, so it must be unique within its suite and
    // hold only letters, digits or underscores.
    const char* name;
    // Called in the test body and not when the suite is registered, so a case does its work only
    // when its test runs.
    std::function<R()> run;
    // Has its own type, so a case that gives a CString can be compared with a plain literal, which
    // lives as long as the program.
    E expected;
};

// googletest finds this by argument-dependent lookup and prints the case's name in messages;
// without it the struct would be shown as raw bytes.
template <class R, class E>
void PrintTo(const Case<R, E>& c, std::ostream* os) {
    *os << c.name;
}

template <class C>
std::string NameOf(const testing::TestParamInfo<C>& info) {
    return info.param.name;
}

using Edit = Case<CString, const char16_t*>;
using Search = Case<int, int>;

// Serves two suites, the edits and the formatting cases, since both compare a resulting text.
class StringEdits : public testing::TestWithParam<Edit> {};

TEST_P(StringEdits, GiveTheDocumentedResult) {
    // Copying into a u16string compares the characters and not two pointers. The temporary that
    // run() gives lives until the copy is made.
    EXPECT_EQ(std::u16string(GetParam().run().GetString()), GetParam().expected);
}

// Const and shared by the cases, so one that changes its text works on a copy.
const CString kHello(u"Hello");

// A negative start counts as 0 and does not shorten the count: Mid(-2, 3) gives "Hel", not "H". A
// count is cut to what is left, so Mid(3, 10) gives two characters. With 0x7FFFFFFF, start plus
// count would overflow an int, so the cut cannot rest on that sum.
INSTANTIATE_TEST_SUITE_P(
    CString, StringEdits,
    testing::Values(Edit{"Mid", [] { return kHello.Mid(1, 3); }, u"ell"},
                    Edit{"MidNegativeFirst", [] { return kHello.Mid(-2, 3); }, u"Hel"},
                    Edit{"MidPastTheEnd", [] { return kHello.Mid(3, 10); }, u"lo"},
                    Edit{"MidFirstBeyond", [] { return kHello.Mid(7, 2); }, u""},
                    Edit{"MidNegativeCount", [] { return kHello.Mid(2, -1); }, u""},
                    Edit{"MidRest", [] { return kHello.Mid(2); }, u"llo"},
                    Edit{"MidRestNegative", [] { return kHello.Mid(-1); }, u"Hello"},
                    Edit{"MidHugeCount", [] { return kHello.Mid(1, 0x7FFFFFFF); }, u"ello"},
                    Edit{"Left", [] { return kHello.Left(3); }, u"Hel"},
                    Edit{"LeftNegative", [] { return kHello.Left(-1); }, u""},
                    Edit{"LeftTooMany", [] { return kHello.Left(9); }, u"Hello"},
                    Edit{"Right", [] { return kHello.Right(2); }, u"lo"},
                    Edit{"RightTooMany", [] { return kHello.Right(9); }, u"Hello"},
                    Edit{"RightNegative", [] { return kHello.Right(-3); }, u""},
                    Edit{"Delete",
                         [] {
                             CString s(kHello);
                             s.Delete(1, 2);
                             return s;
                         },
                         u"Hlo"},
                    Edit{"DeleteNegativeIndex",
                         [] {
                             CString s(kHello);
                             // The index becomes 0 while the count stays 1, so just the "H" goes.
                             s.Delete(-5, 1);
                             return s;
                         },
                         u"ello"},
                    Edit{"DeletePastTheEnd",
                         [] {
                             CString s(kHello);
                             s.Delete(3, 10);
                             return s;
                         },
                         u"Hel"},
                    Edit{"DeleteBeyond",
                         [] {
                             CString s(kHello);
                             // The start lies past the length of 5, so nothing is removed.
                             s.Delete(9, 1);
                             return s;
                         },
                         u"Hello"},
                    Edit{"InsertFront",
                         [] {
                             CString s(kHello);
                             s.Insert(0, u'X');
                             return s;
                         },
                         u"XHello"},
                    Edit{"InsertNegative",
                         [] {
                             CString s(kHello);
                             s.Insert(-3, u"ab");
                             return s;
                         },
                         u"abHello"},
                    Edit{"InsertBeyond",
                         [] {
                             CString s(kHello);
                             // An index past the end becomes the length, 5, which makes this an
                             // append.
                             s.Insert(99, u"!");
                             return s;
                         },
                         u"Hello!"},
                    Edit{"Trim",
                         [] {
                             CString s(u" \t Live \r\n");
                             s.Trim();
                             return s;
                         },
                         u"Live"},
                    Edit{"TrimSet",
                         [] {
                             CString s(u"xxLivexy");
                             // The argument is a set of characters, not a text to match: "xx" goes
                             // from the front and "xy" from the back.
                             s.Trim(u"xy");
                             return s;
                         },
                         u"Live"},
                    Edit{"ReplaceText",
                         [] {
                             CString s(u"a-b-c");
                             // The replacement contains the text searched for. The search must go
                             // on behind what was inserted, or it would find the new dashes again;
                             // two dashes become four.
                             s.Replace(u"-", u"--");
                             return s;
                         },
                         u"a--b--c"},
                    Edit{"ReplaceEmpty",
                         [] {
                             CString s(u"abc");
                             // An empty search text matches nothing, so the string stays as it is.
                             s.Replace(u"", u"x");
                             return s;
                         },
                         u"abc"},
                    Edit{"Remove",
                         [] {
                             CString s(u"a&b&&c");
                             s.Remove(u'&');
                             return s;
                         },
                         u"abc"},
                    Edit{"Upper",
                         [] {
                             CString s(u"Scene 2");
                             s.MakeUpper();
                             return s;
                         },
                         u"SCENE 2"},
                    Edit{"Concatenate",
                         [] { return CString(u"C:\\") + u"Scenes" + u'\\' + kHello; },
                         u"C:\\Scenes\\Hello"},
                    Edit{"Repeat", [] { return CString(u'-', 3); }, u"---"},
                    Edit{"SpanIncluding",
                         [] { return CString(u"1234abc").SpanIncluding(u"0123456789"); }, u"1234"},
                    Edit{"Utf8",
                         [] {
                             // The narrow constructor reads UTF-8: C3 BC is one letter and C3 9F
                             // another. The literal is split because a hex escape takes all hex
                             // digits that follow, and the "e" would become part of 9F.
                             return CString("Gr\xC3\xBC\xC3\x9F"
                                            "e");
                         },
                         u"Grüße"}),
    NameOf<Edit>);

class StringSearches : public testing::TestWithParam<Search> {};

TEST_P(StringSearches, FindWhereTheClassSays) {
    EXPECT_EQ(GetParam().run(), GetParam().expected);
}

// Unlike Mid, Find does not clamp its start: -1 finds nothing even though "H" is the first
// character. A start equal to the length is allowed, so the empty text is found at 5, while 6 is
// beyond and gives -1. The positions are from the start of the string, not from where the search
// began: Find(u'l', 3) gives 3.
INSTANTIATE_TEST_SUITE_P(
    CString, StringSearches,
    testing::Values(
        Search{"Char", [] { return kHello.Find(u'l'); }, 2},
        Search{"CharFrom", [] { return kHello.Find(u'l', 3); }, 3},
        Search{"CharNotAfter", [] { return kHello.Find(u'l', 4); }, -1},
        Search{"CharNegativeStart", [] { return kHello.Find(u'H', -1); }, -1},
        Search{"CharStartAtEnd", [] { return kHello.Find(u'o', 5); }, -1},
        Search{"Text", [] { return kHello.Find(u"lo"); }, 3},
        Search{"EmptyTextAtEnd", [] { return kHello.Find(u"", 5); }, 5},
        Search{"TextStartBeyond", [] { return kHello.Find(u"o", 6); }, -1},
        Search{"NullText", [] { return kHello.Find(static_cast<LPCWSTR>(nullptr)); }, -1},
        Search{"Reverse", [] { return kHello.ReverseFind(u'l'); }, 3},
        Search{"OneOf", [] { return CString(u"Live/2").FindOneOf(u"\\/:?\"<>|"); }, 4},
        Search{"OneOfEmptySet", [] { return kHello.FindOneOf(u""); }, -1},
        Search{"Compare", [] { return CString(u"abc").Compare(u"abd"); }, -1},
        Search{"CompareNoCase", [] { return CString(u"Rock").CompareNoCase(u"rOCK"); }, 0},
        Search{"CompareNoCaseOrder", [] { return CString(u"abc").CompareNoCase(u"ABD"); }, -1},
        Search{"DeleteAnswersLength",
               [] {
                   CString s(kHello);
                   // Delete answers with the new length, 5 - 2 = 3, not with the count removed.
                   return s.Delete(1, 2);
               },
               3},
        Search{"ReplaceCount",
               [] {
                   CString s(u"a.b.c");
                   // Replace answers with the number of replacements, here the two dots.
                   return s.Replace(u'.', u',');
               },
               2}),
    NameOf<Search>);

template <class... Args>
CString Formatted(LPCWSTR format, Args... args) {
    CString s;
    // The arguments go on unchanged, so their types have to fit the specs: 44u and 100u for
    // "%u.%03u" give "44.100", where 03 would pad a smaller number with zeros.
    s.Format(format, args...);
    return s;
}

// Formatting as the runtime does, with the specs the panel uses.
INSTANTIATE_TEST_SUITE_P(
    CStringFormat, StringEdits,
    testing::Values(
        Edit{"Rate", [] { return Formatted(u"%u.%03u kHz", 44u, 100u); }, u"44.100 kHz"},
        Edit{"Gain", [] { return Formatted(u"%s%idB", u"-", 5); }, u"-5dB"},
        Edit{"Hex", [] { return Formatted(u"0x%08X", 0xE1000001u); }, u"0xE1000001"},
        Edit{"Width", [] { return Formatted(u"%2u", 7u); }, u" 7"},
        Edit{"LeftAligned", [] { return Formatted(u"%-5s|", u"ab"); }, u"ab   |"},
        Edit{"Tabs", [] { return Formatted(u"Driver:\t\t%s %s", u"", u"1.35.16"); },
             u"Driver:\t\t 1.35.16"},
        Edit{"NarrowString", [] { return Formatted(u"%S/%hs", "QX", "USB"); }, u"QX/USB"},
        Edit{"Character", [] { return Formatted(u"%c%%", u'Z'); }, u"Z%"},
        Edit{"Precision", [] { return Formatted(u"%.3s", u"abcdef"); }, u"abc"},
        Edit{"Signed", [] { return Formatted(u"%d", -1500); }, u"-1500"},
        Edit{"Append",
             [] {
                 CString s(u"Version");
                 // Writes behind the text already there, where Format would replace it.
                 s.AppendFormat(u" %u.%u.%u", 1u, 35u, 16u);
                 return s;
             },
             u"Version 1.35.16"}),
    NameOf<Edit>);

TEST(CStringTest, ComparisonsAndTokens) {
    EXPECT_TRUE(CString(u"abc") == u"abc");
    EXPECT_TRUE(u"abc" != CString(u"ABC"));
    // A string that is the beginning of another sorts before it.
    EXPECT_TRUE(CString(u"Rock") < CString(u"Rock 2"));
    EXPECT_TRUE(CString(static_cast<LPCWSTR>(nullptr)).IsEmpty());
    int start = 0;
    const CString line(u"  1 0\t-3 ");
    std::vector<std::u16string> tokens;
    // Tokenize moves start behind each token and sets it to -1 when none is left, so the loop
    // tests start and not the token. Leading and repeated delimiters are skipped: the two spaces
    // in front give no empty tokens, and the one at the end only leads to the -1.
    for (CString token = line.Tokenize(u" \t", start); start != -1;
         token = line.Tokenize(u" \t", start))
        tokens.emplace_back(token.GetString());
    EXPECT_EQ(tokens, (std::vector<std::u16string>{u"1", u"0", u"-3"}));
}

TEST(CStringTest, ABufferLentForWritingTakesItsLengthBack) {
    CString s(u"abc");
    // Asks for room for 10 characters besides the closing zero. The pointer is for use up to
    // ReleaseBuffer, which sets the length again.
    LPWSTR buffer = s.GetBuffer(10);
    std::u16string(u"scene").copy(buffer, 5);
    // copy writes no closing zero, and ReleaseBuffer without a length measures up to the first
    // one.
    buffer[5] = 0;
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 5) << "up to the first zero";

    // No zero written: the length is the whole buffer, never past it.
    buffer = s.GetBufferSetLength(4);
    std::u16string(u"wxyz").copy(buffer, 4);
    s.ReleaseBuffer();
    EXPECT_EQ(std::u16string(s.GetString()), u"wxyz");
    s.GetBuffer(6);
    // Characters 4 and 5 were never written after the buffer grew from "wxyz", so only the length
    // is checked here.
    s.ReleaseBuffer(100);
    EXPECT_EQ(s.GetLength(), 6) << "a length beyond the lent buffer is cut to it";
    s.GetBuffer(0);
    // GetBuffer(0) does not shorten the string: the buffer still holds the current 6 characters,
    // and the length given here cuts them to two.
    s.ReleaseBuffer(2);
    EXPECT_EQ(std::u16string(s.GetString()), u"wx");
}

TEST(CStringDeathTest, AnIndexOutsideTheStringStops) {
    // Index 3 equals the length, so the place of the closing zero is already outside for GetAt.
    // The statement runs in a child process, which lets the test go on after the stop; the cast
    // drops the unused result.
    EXPECT_DEATH(static_cast<void>(CString(u"abc").GetAt(3)),
                 "VERIFIER STOP: CSTRING_INDEX_OUT_OF_RANGE.*GetAt at 3");
    EXPECT_DEATH(CString(u"abc").SetAt(-1, u'x'), "VERIFIER STOP: CSTRING_INDEX_OUT_OF_RANGE");
    CDWordArray tabs;
    tabs.Add(2);
    EXPECT_EQ(tabs.GetAt(0), 2u);
    // One element was added, so 0 is the last index and 1 stops, with the array's own stop name.
    EXPECT_DEATH(static_cast<void>(tabs.GetAt(1)), "VERIFIER STOP: ARRAY_INDEX_OUT_OF_RANGE");
}

TEST(CDWordArrayTest, GrowsAndShrinksAsTheClassDoes) {
    CDWordArray a;
    EXPECT_TRUE(a.IsEmpty());
    // Add answers with the index of the new element, not with the size.
    EXPECT_EQ(a.Add(7), 0);
    // The array held one element, so the gap is filled with zeros: 7, 0, 0, 9.
    a.InsertAt(3, 9);
    EXPECT_EQ(a.GetSize(), 4) << "inserting past the end grows the array";
    EXPECT_EQ(a[1], 0u);
    // Takes out the two zeros, and the 9 moves from index 3 to 1.
    a.RemoveAt(1, 2);
    EXPECT_EQ(a.GetSize(), 2);
    EXPECT_EQ(a[1], 9u);
    // A negative size empties the array just as 0 would.
    a.SetSize(-1);
    EXPECT_EQ(a.GetSize(), 0);
}

using mfc_test::MfcTest;

TEST_F(MfcTest, StringsComeFromTheProgramsResourcesAndWindows) {
    RunProgram([] {
        CString title;
        EXPECT_TRUE(title.LoadString(IDS_TITLE));
        EXPECT_EQ(std::u16string(title.GetString()), u"Quintara USB");
        // MAKEINTRESOURCEW packs the id into a pointer value. The constructor has to recognise it
        // and load the string, as there is no text at that address.
        EXPECT_EQ(std::u16string(CString(MAKEINTRESOURCEW(IDS_TITLE)).GetString()),
                  u"Quintara USB");
        CString missing(u"kept?");
        // A failed load empties the string and does not leave the earlier text in it.
        EXPECT_FALSE(missing.LoadString(4242));
        EXPECT_TRUE(missing.IsEmpty());
        CString rate;
        // The cast picks the overload that takes the format from the string table by its id.
        rate.Format(static_cast<UINT>(IDS_RATE), 44u, 100u);
        EXPECT_EQ(std::u16string(rate.GetString()), u"Rate 44.100 kHz");
        // The message-bar text: the string's part before its line feed.
        CString help;
        help.LoadString(ID_APP_ABOUT);
        // Serves as the count for Left, which leaves out the line feed and what follows. Without a
        // line feed it would be -1, Left would give an empty string and the check would fail.
        const int cut = help.Find(u'\n');
        EXPECT_EQ(std::u16string(help.Left(cut).GetString()), u"Display program information");

        mfc_test::RegisterPlainClass(u"QxStringWindow");
        CWnd window;
        ASSERT_TRUE(window.CreateEx(0, u"QxStringWindow", u"Quintara USB", WS_POPUP,
                                    CRect(0, 0, 50, 20), nullptr, 0));
        CString text;
        window.GetWindowText(text);
        EXPECT_EQ(std::u16string(text.GetString()), u"Quintara USB");

        CListBox list;
        // With LBS_SORT, "Rock" comes before "Rock 2" although it is added second, so index 1 is
        // "Rock 2".
        ASSERT_TRUE(list.Create(WS_CHILD | LBS_SORT, CRect(0, 0, 80, 80), &window, 5));
        list.AddString(u"Rock 2");
        list.AddString(u"Rock");
        CString item(u"old");
        list.GetText(1, item);
        EXPECT_EQ(std::u16string(item.GetString()), u"Rock 2");
        // The list has two items, so 7 fails, and the text from the call before must not stay in
        // item.
        list.GetText(7, item);
        EXPECT_TRUE(item.IsEmpty()) << "an index the list has not";
        window.DestroyWindow();
    });
}

} // namespace
