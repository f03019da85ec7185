// The counter rows' texts and colours: every kind with the formats the forms use, the "n/a" of
// a measurement, the rounding of shares and offsets, and the highlight of error counters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "diag/list_item.h"

namespace {

constexpr COLORREF kRed = RGB(250, 0, 50);

// The fields rows point at; a case writes its value, then reads the row.
struct Fields {
    ULONG u32 = 0;
    LONG i32 = 0;
    UCHAR byte = 0;
    UCHAR version[3] = {};
    WCHAR name[42] = {};
};

struct Case {
    const char* what;
    std::function<void(Fields&)> set;
    std::function<std::unique_ptr<ListItem>(Fields&)> row;
    std::u16string text;
    COLORREF colour;
};

std::unique_ptr<ListItem> U32(Fields& f, const WCHAR* format, LONG flag) {
    return std::make_unique<ListItemIntT<ULONG>>(u"n", u"d", format, flag, kRed, &f.u32);
}
std::unique_ptr<ListItem> I32(Fields& f, const WCHAR* format, LONG flag) {
    return std::make_unique<ListItemIntT<LONG>>(u"n", u"d", format, flag, kRed, &f.i32);
}
std::unique_ptr<ListItem> Measured(Fields& f, const WCHAR* format) {
    return std::make_unique<ListItemIntT<LONG, true>>(u"n", u"d", format, ListItem::kInformation,
                                                      kRed, &f.i32);
}
std::unique_ptr<ListItem> Share(Fields& f) {
    return std::make_unique<ListItemPercentageT<ULONG>>(u"n", u"d", u"%s%u.%02u%%",
                                                        ListItem::kInformation, kRed, &f.u32);
}
std::unique_ptr<ListItem> Offset(Fields& f) {
    return std::make_unique<ListItemPercentageT<LONG>>(u"n", u"d", u"%s%d.%02d ppm",
                                                       ListItem::kInformation, kRed, &f.i32);
}

TEST(ListItems, RenderEveryKindWithItsFormatAndColour) {
    const LONG info = ListItem::kInformation;
    const LONG error = ListItem::kErrorCounter;
    auto u = [](ULONG v) { return [v](Fields& f) { f.u32 = v; }; };
    auto i = [](LONG v) { return [v](Fields& f) { f.i32 = v; }; };
    const Case cases[] = {
        {"unsigned", u(4000000000u), [&](Fields& f) { return U32(f, u"%u", info); }, u"4000000000",
         0},
        {"unsigned with a unit", u(48000), [&](Fields& f) { return U32(f, u"%u Hz", info); },
         u"48000 Hz", 0},
        {"hexadecimal id", u(0x3A51), [&](Fields& f) { return U32(f, u"0x%04X", info); }, u"0x3A51",
         0},
        {"status", u(0xC0000011), [&](Fields& f) { return U32(f, u"0x%08X", error); },
         u"0xC0000011", kRed},
        {"error counter at 0", u(0), [&](Fields& f) { return U32(f, u"%u", error); }, u"0", 0},
        {"error counter at 1", u(1), [&](Fields& f) { return U32(f, u"%u", error); }, u"1", kRed},
        {"information counter", u(7), [&](Fields& f) { return U32(f, u"%u", info); }, u"7", 0},
        {"signed", i(-3), [&](Fields& f) { return I32(f, u"%d", info); }, u"-3", 0},
        {"signed error counter", i(-3), [&](Fields& f) { return I32(f, u"%d", error); }, u"-3",
         kRed},
        {"measurement not taken", i(-1), [&](Fields& f) { return Measured(f, u"%d us"); }, u"n/a",
         0},
        {"measurement of 0", i(0), [&](Fields& f) { return Measured(f, u"%d us"); }, u"0 us", 0},
        {"measurement", i(125), [&](Fields& f) { return Measured(f, u"%d us"); }, u"125 us", 0},
        {"byte", [](Fields& f) { f.byte = 200; },
         [&](Fields& f) {
             return std::make_unique<ListItemIntT<UCHAR>>(u"n", u"d", u"%u", error, kRed, &f.byte);
         },
         u"200", kRed},
        {"share 1234", u(1234), Share, u"12.34%", 0},
        {"share 5", u(5), Share, u"0.05%", 0},
        {"share 10000", u(10000), Share, u"100.00%", 0},
        {"offset -150", i(-150), Offset, u"-1.50 ppm", 0},
        {"offset -50", i(-50), Offset, u"-0.50 ppm", 0},
        {"offset 250", i(250), Offset, u"2.50 ppm", 0},
        {"offset -5", i(-5), Offset, u"-0.05 ppm", 0},
        {"version",
         [](Fields& f) {
             f.version[0] = 1;
             f.version[1] = 35;
             f.version[2] = 16;
         },
         [](Fields& f) {
             return std::make_unique<ListItemVersionStrT>(u"n", u"d", u"%u.%u.%u",
                                                          ListItem::kInformation, &f.version[0],
                                                          &f.version[1], &f.version[2]);
         },
         u"1.35.16", 0},
        {"true", u(1),
         [](Fields& f) {
             return std::make_unique<ListItemBoolT>(u"n", u"d", u"%s", ListItem::kErrorCounter,
                                                    &f.u32);
         },
         u"true", 0},
        {"false", u(0),
         [](Fields& f) {
             return std::make_unique<ListItemBoolT>(u"n", u"d", u"%s", ListItem::kInformation,
                                                    &f.u32);
         },
         u"false", 0},
        {"string", [](Fields& f) { std::u16string(u"In 3").copy(f.name, 4); },
         [](Fields& f) {
             return std::make_unique<ListItemWStr>(u"n", u"d", u"%s", ListItem::kInformation,
                                                   f.name, 42);
         },
         u"In 3", 0},
        {"41 characters", [](Fields& f) { std::u16string(41, u'x').copy(f.name, 41); },
         [](Fields& f) {
             return std::make_unique<ListItemWStr>(u"n", u"d", u"%s", ListItem::kInformation,
                                                   f.name, 42);
         },
         std::u16string(41, u'x'), 0},
        {"empty string", [](Fields&) {},
         [](Fields& f) {
             return std::make_unique<ListItemWStr>(u"n", u"d", u"%s", ListItem::kErrorCounter,
                                                   f.name, 42);
         },
         u"", 0},
        {"separator", [](Fields&) {}, [](Fields&) { return ListItemEmpty::NewSeparator(); }, u"",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fields fields;
        auto row = c.row(fields);
        c.set(fields);
        EXPECT_EQ(row->Text(), c.text);
        EXPECT_EQ(row->Colour(), c.colour);
    }
}

// A row reads its field at each call: a redraw shows the snapshot copy as it is now.
TEST(ListItems, ReadTheirFieldAtEachCall) {
    ULONG errors = 0;
    ListItemIntT<ULONG> row(u" Sync lost", u"losses of synchronisation", u"%u",
                            ListItem::kErrorCounter, ListItem::kHighlight, &errors);
    EXPECT_EQ(row.Colour(), 0u);
    errors = 3;
    EXPECT_EQ(row.Text(), u"3");
    EXPECT_EQ(row.Colour(), ListItem::kHighlight);
    errors = 0; // cleared
    EXPECT_EQ(row.Text(), u"0");
    EXPECT_EQ(row.Colour(), 0u);
    EXPECT_EQ(row.Name(), u" Sync lost");
    EXPECT_EQ(row.Description(), u"losses of synchronisation");
}

TEST(ListItems, ASeparatorIsAnEmptyRowWithTheSelectionHint) {
    const auto row = ListItemEmpty::NewSeparator();
    EXPECT_EQ(row->Name(), u"");
    EXPECT_EQ(row->Flag(), ListItem::kSeparator);
    EXPECT_EQ(row->Description(), u"Please select a counter to show its description.");
}

} // namespace
