// Faulty scripts stop the compiler with the file, the line and what is wrong.
#include <gtest/gtest.h>

#include "tools/rc/tests/rc_fixture.h"

namespace {

struct Fault {
    const char* script;
    const char* error; // the whole message
};

TEST(ResourceCompilerErrors, EachFaultIsReportedWithItsLine) {
    const Fault faults[] = {
        {"1 DIALOG 0, 0, 10\nBEGIN\nEND", "test.rc(2): error: expected ',' but found 'BEGIN'"},
        {"1 DIALOGEX 0, 0, 10, 10\nSTYLE WS_POPUP | WS_BOGUS\nBEGIN\nEND",
         "test.rc(2): error: unknown name 'WS_BOGUS'"},
        {"STRINGTABLE\nBEGIN\n 1 \"open\nEND", "test.rc(3): error: unterminated string"},
        {"STRINGTABLE { 1 \"a\"\n 1 \"b\" }", "test.rc(2): error: string id 1 is defined twice"},
        {"STRINGTABLE { 70000 \"a\" }",
         "test.rc(1): error: string id 70000 does not fit in 16 bits"},
        {"\n1 BITMAP \"missing.bmp\"", "test.rc(2): error: cannot open 'missing.bmp'"},
        {"1 BITMAP \"text.bmp\"", "test.rc(1): error: 'text.bmp' is not a BMP file"},
        {"1 ICON \"text.bmp\"", "test.rc(1): error: 'text.bmp' is not an ICO file (bad header)"},
        {"1 ICON \"short.ico\"",
         "test.rc(1): error: 'short.ico' is not an ICO file (image 0 lies outside the file)"},
        {"#if 1\n1 RCDATA { 1 }\n", "test.rc(2): error: #if without #endif in this file"},
        {"#endif", "test.rc(1): error: #endif without #if"},
        {"#include \"nothere.h\"", "test.rc(1): error: cannot open include file 'nothere.h'"},
        {"#error stop here", "test.rc(1): error: #error stop here"},
        {"#frobnicate", "test.rc(1): error: unknown directive #frobnicate"},
        {"1 MENU\nBEGIN\n MENUITEM \"a\", 1\n", "test.rc(3): error: expected MENUITEM, POPUP or "
                                                "END but found 'end of file'"},
        {"1 MENU BEGIN END", "test.rc(1): error: a menu without items"},
        {"1 DIALOG 0,0,1,1\nBEGIN\n SLIDER \"x\", 1, 0, 0, 1, 1\nEND",
         "test.rc(3): error: unknown control statement 'SLIDER'"},
        {"1 DIALOG 0,0,1,1\nBEGIN\n CONTROL \"x\", 1, FANCY, 0, 0, 0, 1, 1\nEND",
         "test.rc(3): error: unknown window class 'FANCY'"},
        {"1 DIALOG 0,0,40000,1 BEGIN END", "test.rc(1): error: coordinate 40000 out of range"},
        {"1 RCDATA { 1 }\n1 RCDATA { 2 }",
         "test.rc(2): error: resource 1 of this type and language is defined twice"},
        {"70000 RCDATA { 1 }", "test.rc(1): error: resource number 70000 does not fit in 16 bits"},
        {"1 RCDATA { \"\xe2\x82\xac\" }", "test.rc(1): error: a narrow string holds a character "
                                          "above 255; write it as L\"...\""},
        {"1 RCDATA { 1 2 }", "test.rc(1): error: expected ',' or END in data but found '2'"},
        {"1 RCDATA { 1 / 0 }", "test.rc(1): error: division by zero"},
        {"1 ACCELERATORS { }",
         "test.rc(1): error: resources of type ACCELERATORS are not supported"},
        {"1 CURSOR \"short.ico\"", "test.rc(1): error: 'short.ico' is not a CUR file (bad header)"},
        {"LANGUAGE 0x400, 1", "test.rc(1): error: language 1024, 1 out of range"},
        {"1 VERSIONINFO FILEVERSION 1,70000 BEGIN END",
         "test.rc(1): error: version part 70000 does not fit in 16 bits"},
        {"1 VERSIONINFO BEGIN VALUE \"x\", \"a\", 1 END",
         "test.rc(1): error: value 'x' mixes text and numbers"},
        {"1 TOOLBAR 16, 15 BEGIN BUTTON 0 END",
         "test.rc(1): error: toolbar button id 0 out of range"},
        {"1 RCDATA { 12abc }", "test.rc(1): error: malformed number '12a'"},
        {"1 RCDATA { 1 } @", "test.rc(1): error: unexpected character '@'"},
        {"#define A B B\n#define B A A\n1 RCDATA { A }", "test.rc(3): error: unknown name 'A'"},
        {"#include \"loop.h\"", "loop.h(1): error: includes nested too deeply"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.script);
        const rc::CompileResult result = rc_test::CompileFiles({
            {"test.rc", f.script},
            {"text.bmp", "just some text, no image here at all......................."},
            {"short.ico",
             std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\xff\0\0\0\x16\0\0\0", 22)},
            {"loop.h", "#include \"loop.h\"\n"},
        });
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, f.error);
    }
}

TEST(ResourceCompilerErrors, AMacroThatMultipliesIsStopped) {
    std::string script;
    char name = 'A';
    for (int i = 0; i < 24; ++i, ++name)
        script += std::string("#define ") + name + " " + static_cast<char>(name + 1) + " " +
                  static_cast<char>(name + 1) + "\n";
    script += "1 RCDATA { A }";
    const rc::CompileResult result = rc_test::CompileText(script);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "test.rc(25): error: the script expands to too many tokens");
}

} // namespace
