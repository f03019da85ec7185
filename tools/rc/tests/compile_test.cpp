// What script fragments compile to: each resource's type, name, language and bytes.
#include <gtest/gtest.h>

#include "platform/gui/resources/resource_table.h"
#include "platform/gui/resources/version_block.h"
#include "tools/rc/tests/rc_fixture.h"

namespace {

using platform::gui::resources::ResourceId;
using rc_test::Bytes;
using rc_test::CompileFiles;
using rc_test::CompileText;
using rc_test::Expect;

struct Fragment {
    const char* what;
    std::string script;
    ResourceId type;
    ResourceId name;
    std::uint16_t language;
    Bytes data;
};

Bytes StringBlock(std::map<int, std::u16string> slots) {
    Expect e;
    for (int i = 0; i < 16; ++i) {
        const std::u16string text = slots.count(i) ? slots[i] : u"";
        e.W(static_cast<std::uint32_t>(text.size()));
        for (char16_t c : text)
            e.W(c);
    }
    return e.b;
}

ResourceId Ord(std::uint16_t id) {
    return ResourceId{id, {}};
}
ResourceId Named(const char16_t* name) {
    return ResourceId{0, name};
}

TEST(ResourceCompiler, FragmentsCompileToTheirResourceBytes) {
    const Fragment fragments[] = {
        {"a string in block 1 (ids 0-15), slot 1", "STRINGTABLE\nBEGIN\n  1, \"Hi\"\nEND\n", Ord(6),
         Ord(1), 0x0409, StringBlock({{1, u"Hi"}})},
        {"string 130 is block 9, slot 2; escapes and joined strings",
         "STRINGTABLE BEGIN 130 \"a\\tb\" \"\"\"c\"\"\" END", Ord(6), Ord(9), 0x0409,
         StringBlock({{2, u"a\tb\"c\""}})},
        {"LANGUAGE before the table sets its language",
         "LANGUAGE LANG_GERMAN, SUBLANG_GERMAN\nSTRINGTABLE { 100 \"Gr\xc3\xbc\xc3\x9f"
         "e\" }",
         Ord(6), Ord(7), 0x0407, StringBlock({{4, u"Grüße"}})},
        {"RCDATA: words, an L double word, narrow and wide strings without terminators",
         "5 RCDATA BEGIN 1, 2L, \"ab\", L\"c\" END", Ord(10), Ord(5), 0x0409,
         Expect().W(1).D(2).B('a').B('b').W('c').b},
        {"a named custom type and name, upper-cased",
         "drv_iface_guid_resource RCDATA { L\"{1}\\0\" }", Ord(10),
         Named(u"DRV_IFACE_GUID_RESOURCE"), 0x0409, Expect().W('{').W('1').W('}').W(0).b},
        {"a custom type by name", "7 Blob { 0x1234 }", Named(u"BLOB"), Ord(7), 0x0409,
         Expect().W(0x1234).b},
        {"MENU: a popup with an item and a separator; the last of each level ends it",
         "128 MENU\nBEGIN\n POPUP \"&File\"\n BEGIN\n  MENUITEM \"E&xit\", 57665, CHECKED\n"
         "  MENUITEM SEPARATOR\n END\n MENUITEM \"&About\", 57664, GRAYED\nEND\n",
         Ord(4), Ord(128), 0x0409,
         Expect()
             .W(0)
             .W(0)
             .W(0x10)
             .S(u"&File")
             .W(0x08)
             .W(57665)
             .S(u"E&xit")
             .W(0x80)
             .W(0)
             .W(0)
             .W(0x80 | 0x01)
             .W(57664)
             .S(u"&About")
             .b},
        {"TOOLBAR: size and button ids, separators as 0",
         "128 TOOLBAR 16, 15\nBEGIN\n BUTTON 57600\n SEPARATOR\n BUTTON 57664\nEND", Ord(241),
         Ord(128), 0x0409, Expect().W(1).W(16).W(15).W(3).W(57600).W(0).W(57664).b},
        {"DIALOGEX: header, font, and a default button with default styles",
         "#define IDD_ABOUT 100\n"
         "IDD_ABOUT DIALOGEX 0, 0, 224, 102\n"
         "STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU\n"
         "CAPTION \"About\"\n"
         "FONT 8, \"MS Shell Dlg\", 400, 0, 0x1\n"
         "BEGIN\n"
         "    DEFPUSHBUTTON \"OK\", IDOK, 167, 81, 50, 14\n"
         "    CONTROL \"\", 1004, \"SysListView32\", LVS_REPORT | WS_BORDER | NOT WS_VISIBLE,"
         " 16, 19, 167, 136\n"
         "END\n",
         Ord(5), Ord(100), 0x0409,
         Expect()
             .W(1)
             .W(0xFFFF)
             .D(0)
             .D(0)
             .D(0x40 | 0x80 | 0x80000000u | 0x00C00000 | 0x00080000)
             .W(2)
             .W(0)
             .W(0)
             .W(224)
             .W(102)
             .W(0)
             .W(0)
             .S(u"About")
             .W(8)
             .W(400)
             .B(0)
             .B(1)
             .S(u"MS Shell Dlg")
             .Align()
             .D(0)
             .D(0)
             .D(0x50000000 | 0x00010000 | 0x1)
             .W(167)
             .W(81)
             .W(50)
             .W(14)
             .D(1)
             .W(0xFFFF)
             .W(0x80)
             .S(u"OK")
             .W(0)
             .Align()
             .D(0)
             .D(0)
             .D(0x40000000 | 0x00800000 | 0x1)
             .W(16)
             .W(19)
             .W(167)
             .W(136)
             .D(1004)
             .S(u"SysListView32")
             .W(0)
             .W(0)
             .b},
        {"DIALOG: the short template; LTEXT's default styles, an ICON by number, no caption",
         "101 DIALOG 0, 0, 186, 94\nSTYLE DS_CONTROL | WS_CHILD\nFONT 8, \"MS Shell Dlg\"\n"
         "BEGIN\n LTEXT \"Hi\", IDC_STATIC, 7, 7, 50, 8\n ICON 128, 2, 16, 19\nEND\n",
         Ord(5), Ord(101), 0x0409,
         Expect()
             .D(0x400 | 0x40000000 | 0x40)
             .D(0)
             .W(2)
             .W(0)
             .W(0)
             .W(186)
             .W(94)
             .W(0)
             .W(0)
             .W(0)
             .W(8)
             .S(u"MS Shell Dlg")
             .Align()
             .D(0x50000000 | 0x00020000)
             .D(0)
             .W(7)
             .W(7)
             .W(50)
             .W(8)
             .W(0xFFFF)
             .W(0xFFFF)
             .W(0x82)
             .S(u"Hi")
             .W(0)
             .Align()
             .D(0x50000000 | 0x3)
             .D(0)
             .W(16)
             .W(19)
             .W(0)
             .W(0)
             .W(2)
             .W(0xFFFF)
             .W(0x82)
             .W(0xFFFF)
             .W(128)
             .W(0)
             .b},
    };
    for (const auto& f : fragments) {
        SCOPED_TRACE(f.what);
        const rc::CompileResult result = CompileText(f.script);
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.resources.size(), 1u);
        const rc::Resource& r = result.resources[0];
        EXPECT_EQ(r.type, f.type);
        EXPECT_EQ(r.name, f.name);
        EXPECT_EQ(r.language, f.language);
        EXPECT_EQ(r.data, f.data);
    }
}

TEST(ResourceCompiler, PreprocessorTakesDefinesIncludesAndConditions) {
    const rc::CompileResult result = CompileFiles({
        {"test.rc", "#include <windows.h>\n#include \"res/resource.h\"\n"
                    "#ifdef APSTUDIO_INVOKED\n1 TEXTINCLUDE { \"x\" }\n#endif\n"
                    "#if defined(IDS_TITLE) && IDS_TITLE > 100 /* a comment\n spanning lines */\n"
                    "STRINGTABLE { IDS_TITLE, TITLE_TEXT }\n#elif 1\n#error not taken\n#else\n"
                    "#error not taken either\n#endif\n"
                    "IDR_DATA RCDATA { LONG_VALUE, \\\n 3 }  // the line continues\n"},
        {"res/resource.h", "#pragma once\n#define IDS_TITLE 130\n#define TITLE_TEXT \"Title\"\n"
                           "#define IDR_DATA (IDS_TITLE + 1)\n#define LONG_VALUE 0x10000L\n"
                           "#define MACRO(x) x\n"},
    });
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.resources.size(), 2u);
    EXPECT_EQ(result.resources[0].name, Ord(131));
    EXPECT_EQ(result.resources[0].data, Expect().D(0x10000).W(3).b);
    EXPECT_EQ(result.resources[1].type, Ord(6));
    EXPECT_EQ(result.resources[1].data, StringBlock({{2, u"Title"}}));
}

TEST(ResourceCompiler, IconsBecomeImagesAndAGroupAndBitmapsLoseTheirFileHeader) {
    // An ICO file of two 40-byte images, and a BMP file of a 1 x 1 image.
    Expect ico;
    ico.W(0).W(1).W(2);
    ico.B(16).B(16).B(0).B(0).W(1).W(32).D(40).D(6 + 32);
    ico.B(32).B(32).B(0).B(0).W(1).W(32).D(40).D(6 + 32 + 40);
    for (int i = 0; i < 80; ++i)
        ico.B(i);
    Expect bmp;
    bmp.B('B').B('M').D(14 + 40 + 4).W(0).W(0).D(54);
    bmp.D(40).D(1).D(1).W(1).W(32).D(0).D(4).D(0).D(0).D(0).D(0).D(0x00FF0000);
    const rc::CompileResult result = CompileFiles({
        {"test.rc", "128 ICON \"app.ico\"\nIDB_LAMP BITMAP \"res\\\\lamp.bmp\"\n"},
        {"app.ico", std::string(ico.b.begin(), ico.b.end())},
        {"res/lamp.bmp", std::string(bmp.b.begin(), bmp.b.end())},
    });
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.resources.size(), 4u);
    EXPECT_EQ(result.resources[0].type, Ord(3));
    EXPECT_EQ(result.resources[0].name, Ord(1));
    EXPECT_EQ(result.resources[0].data, Bytes(ico.b.begin() + 38, ico.b.begin() + 78));
    EXPECT_EQ(result.resources[1].name, Ord(2));
    EXPECT_EQ(result.resources[2].type, Ord(14));
    EXPECT_EQ(result.resources[2].name, Ord(128));
    EXPECT_EQ(result.resources[2].data, Expect()
                                            .W(0)
                                            .W(1)
                                            .W(2)
                                            .B(16)
                                            .B(16)
                                            .B(0)
                                            .B(0)
                                            .W(1)
                                            .W(32)
                                            .D(40)
                                            .W(1)
                                            .B(32)
                                            .B(32)
                                            .B(0)
                                            .B(0)
                                            .W(1)
                                            .W(32)
                                            .D(40)
                                            .W(2)
                                            .b);
    EXPECT_EQ(result.resources[3].type, Ord(2));
    EXPECT_EQ(result.resources[3].name, Named(u"IDB_LAMP"));
    EXPECT_EQ(result.resources[3].data, Bytes(bmp.b.begin() + 14, bmp.b.end()));
}

TEST(ResourceCompiler, CursorsKeepTheirHotSpotInTheImageAndTheirSizeInTheGroup) {
    // A CUR file of one 1-bit 32 x 32 image of 44 bytes (a header and a little more), hot spot
    // (5, 0).
    Expect cur;
    cur.W(0).W(2).W(1);
    cur.B(32).B(32).B(2).B(0).W(5).W(0).D(44).D(6 + 16);
    cur.D(40).D(32).D(64).W(1).W(1);
    for (int i = 0; i < 28; ++i)
        cur.B(i);
    const rc::CompileResult result =
        CompileFiles({{"test.rc", "106 CURSOR \"hand.cur\"\n"},
                      {"hand.cur", std::string(cur.b.begin(), cur.b.end())}});
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.resources.size(), 2u);
    EXPECT_EQ(result.resources[0].type, Ord(1));
    EXPECT_EQ(result.resources[0].name, Ord(1));
    Expect image;
    image.W(5).W(0);
    image.b.insert(image.b.end(), cur.b.begin() + 22, cur.b.end());
    EXPECT_EQ(result.resources[0].data, image.b);
    EXPECT_EQ(result.resources[1].type, Ord(12));
    EXPECT_EQ(result.resources[1].name, Ord(106));
    EXPECT_EQ(result.resources[1].data, Expect().W(0).W(2).W(1).W(32).W(64).W(1).W(1).D(48).W(1).b);
}

TEST(ResourceCompiler, VersionInformationIsFoundByItsPaths) {
    const rc::CompileResult result = CompileText(
        "1 VERSIONINFO\n FILEVERSION 1,35,16,2\n PRODUCTVERSION 1,0\n FILEFLAGSMASK 0x3fL\n"
        " FILEFLAGS VS_FF_DEBUG\n FILEOS VOS_NT_WINDOWS32\n FILETYPE VFT_APP\n"
        "BEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904b0\"\n  BEGIN\n"
        "   VALUE \"CompanyName\", \"Halvenor\"\n   VALUE \"ProductName\", \"Quintara\"\n"
        "  END\n END\n BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1200\n"
        " END\nEND\n");
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.resources.size(), 1u);
    const Bytes& block = result.resources[0].data;
    using platform::gui::resources::FindVersionValue;
    auto fixed = FindVersionValue(block, u"\\");
    ASSERT_TRUE(fixed);
    ASSERT_EQ(fixed->bytes.size(), 52u);
    EXPECT_EQ(Bytes(fixed->bytes.begin(), fixed->bytes.begin() + 28),
              Expect().D(0xFEEF04BD).D(0x10000).D(0x10023).D(0x100002).D(0x10000).D(0).D(0x3F).b);
    auto company = FindVersionValue(block, u"\\StringFileInfo\\040904B0\\CompanyName");
    ASSERT_TRUE(company);
    EXPECT_TRUE(company->text);
    EXPECT_EQ(company->length, 9u);
    EXPECT_EQ(Bytes(company->bytes.begin(), company->bytes.end()), Expect().S(u"Halvenor").b);
    auto product = FindVersionValue(block, u"\\StringFileInfo\\040904b0\\ProductName");
    ASSERT_TRUE(product);
    EXPECT_EQ(Bytes(product->bytes.begin(), product->bytes.end()), Expect().S(u"Quintara").b);
    auto translation = FindVersionValue(block, u"\\VarFileInfo\\Translation");
    ASSERT_TRUE(translation);
    EXPECT_FALSE(translation->text);
    EXPECT_EQ(Bytes(translation->bytes.begin(), translation->bytes.end()),
              Expect().W(0x409).W(1200).b);
    EXPECT_FALSE(FindVersionValue(block, u"\\StringFileInfo\\040704b0\\CompanyName"));
}

TEST(ResourceCompiler, TheResourceFileReadsBackEntryByEntry) {
    const rc::CompileResult result = CompileText(
        "STRINGTABLE { 1 \"a\" }\nLANGUAGE 7, 1\nNAMED RCDATA { 1 }\n3 RCDATA { 1, 2, 3 }");
    ASSERT_TRUE(result.ok) << result.error;
    const Bytes file = rc::WriteResourceFile(result.resources);
    platform::gui::resources::ResourceTable table;
    ASSERT_TRUE(table.Parse(file));
    ASSERT_EQ(table.Entries().size(), 3u);
    const auto* named = table.Find(Ord(10), Named(u"NAMED"), 0x0407);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(Bytes(named->data.begin(), named->data.end()), Expect().W(1).b);
    const auto* three = table.FindPreferred(Ord(10), Ord(3), 0x0409);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->language, 0x0407);
    EXPECT_EQ(three->data.size(), 6u);
    EXPECT_NE(table.Find(Ord(6), Ord(1), 0x0409), nullptr);
    // Every cut of the file is refused or reads as fewer entries, never past its end.
    for (std::size_t cut = 1; cut < file.size(); ++cut) {
        platform::gui::resources::ResourceTable part;
        if (part.Parse(std::span(file.data(), cut))) {
            EXPECT_LT(part.Entries().size(), 3u) << "cut at " << cut;
        }
    }
}

} // namespace
