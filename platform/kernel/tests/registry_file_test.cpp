#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/wide_string.h"
#include "platform/kernel/registry_file.h"
#include "platform/kernel/registry_store.h"
#include "platform/kernel/tests/files_test_folder.h"

namespace {

using platform::base::ToUtf8;
using namespace platform::kernel;

std::vector<BYTE> Bytes(std::initializer_list<int> list) {
    std::vector<BYTE> out;
    for (int b : list)
        out.push_back(static_cast<BYTE>(b));
    return out;
}

std::vector<BYTE> Utf16(std::u16string_view text) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

// Every key and value below a root, as "path|name|type|bytes" lines, in enumeration order.
void Dump(const RegistryStore& store, const RegistryStore::KeyRef& key, const std::string& path,
          std::string* out) {
    RegistryValue v;
    for (ULONG i = 0; NT_SUCCESS(store.EnumerateValue(key, i, &v)); ++i) {
        *out += path + "|" + ToUtf8(v.name) + "|" + std::to_string(v.type) + "|";
        for (BYTE b : v.data)
            *out += std::to_string(b) + ",";
        *out += "\n";
    }
    std::u16string name;
    for (ULONG i = 0; NT_SUCCESS(store.EnumerateSubkey(key, i, &name)); ++i) {
        RegistryStore::KeyRef child;
        ASSERT_EQ(store.OpenKey(key, name, &child), STATUS_SUCCESS);
        *out += path + "\\" + ToUtf8(name) + "\n";
        Dump(store, child, path + "\\" + ToUtf8(name), out);
    }
}

std::string DumpAll(const RegistryStore& store) {
    std::string out;
    Dump(store, store.Root(RegistryRoot::LocalMachine), "HKLM", &out);
    Dump(store, store.Root(RegistryRoot::Users), "HKU", &out);
    return out;
}

std::u16string DecodeUtf16(const std::string& bytes) {
    std::u16string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(BYTE(bytes[i]) | (BYTE(bytes[i + 1]) << 8)));
    return text;
}

TEST(RegistryFile, RoundTripKeepsEveryTypeNameAndByte) {
    tests::TestFolder folder;
    RegistryStore store;
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\QxTest\\Parameters";
    std::vector<BYTE> longBinary;
    for (int i = 0; i < 300; ++i)
        longBinary.push_back(static_cast<BYTE>(i * 7));
    const BYTE qword[8] = {1, 2, 3, 4, 5, 6, 7, 0x80};
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, key, u"EnableImageCrcCheck", 0xDEADBEEF),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetString(RegistryRoot::LocalMachine, key, u"Quoted \"Name\" \\ here",
                              u"say \"hi\" to C:\\Windows\\"),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetString(RegistryRoot::LocalMachine, key, u"ImagePath",
                              u"%SystemRoot%\\system32\\drivers\\x.sys", REG_EXPAND_SZ),
              STATUS_SUCCESS);
    const std::u16string multi(u"first\0second\0\0", 14);
    ASSERT_EQ(store.SetValue(RegistryRoot::LocalMachine, key, u"Multi", REG_MULTI_SZ, multi.data(),
                             multi.size() * 2),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetValue(RegistryRoot::LocalMachine, key, u"LongBinary", REG_BINARY,
                             longBinary.data(), longBinary.size()),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetValue(RegistryRoot::LocalMachine, key, u"Big", REG_QWORD, qword, 8),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetString(RegistryRoot::LocalMachine, key, u"", u"default"), STATUS_SUCCESS);
    // Data that a text line cannot carry go out as hex and come back unchanged.
    const char16_t unterminated[] = {u'a', u'b'};
    ASSERT_EQ(store.SetValue(RegistryRoot::LocalMachine, key, u"NoTerminator", REG_SZ, unterminated,
                             sizeof unterminated),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetString(RegistryRoot::LocalMachine, key, u"TwoLines", u"a\r\nb"),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetValue(RegistryRoot::LocalMachine, key, u"ShortDword", REG_DWORD, qword, 2),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetValue(RegistryRoot::LocalMachine, key, u"Empty", REG_NONE, nullptr, 0),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetDword(RegistryRoot::CurrentUser, u"Software\\Quintara\\Panel", u"Left", 5),
              STATUS_SUCCESS);
    RegistryStore::KeyRef emptyKey;
    ASSERT_EQ(store.CreateKey(store.Root(RegistryRoot::LocalMachine), u"SOFTWARE\\EmptyLeaf", false,
                              true, &emptyKey),
              STATUS_SUCCESS);

    const auto file = folder.Path() / "registry.reg";
    ASSERT_EQ(store.SaveTo(file), STATUS_SUCCESS);

    RegistryStore loaded;
    const RegistryLoadResult result = loaded.LoadFile(file);
    ASSERT_EQ(result.status, STATUS_SUCCESS) << result.line << ": " << result.message;
    EXPECT_EQ(DumpAll(loaded), DumpAll(store));

    // The file is what the system's editor writes: UTF-16LE with a BOM, CRLF, the header,
    // escapes, dword and typed hex forms, and long hex lists continued within 80 columns.
    const std::string bytes = tests::TestFolder::Read(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(BYTE(bytes[0]), 0xFF);
    EXPECT_EQ(BYTE(bytes[1]), 0xFE);
    const std::string text = ToUtf8(DecodeUtf16(bytes));
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u);
    for (const char* expected :
         {"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QxTest\\Parameters]\r\n",
          "\"EnableImageCrcCheck\"=dword:deadbeef\r\n",
          "\"Quoted \\\"Name\\\" \\\\ here\"=\"say \\\"hi\\\" to C:\\\\Windows\\\\\"\r\n",
          "@=\"default\"\r\n", "\"Big\"=hex(b):01,02,03,04,05,06,07,80\r\n",
          "\"Multi\"=hex(7):66,00,69,00", "\"ImagePath\"=hex(2):25,00",
          "\"ShortDword\"=hex(4):01,02\r\n", "\"Empty\"=hex(0):\r\n",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EmptyLeaf]\r\n\r\n",
          "[HKEY_USERS\\S-1-5-21-1004336348-1177238915-682003330-1001\\Software\\Quintara\\Panel]"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("HKEY_CURRENT_USER"), std::string::npos); // views are not written twice
    std::size_t continued = 0;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
         at = end + 2) {
        const std::string line = text.substr(at, end - at);
        if (line.find("=hex") != std::string::npos || line.rfind("  ", 0) == 0) {
            EXPECT_LE(line.size(), 80u) << line;
        }
        if (!line.empty() && line.back() == '\\')
            ++continued;
    }
    EXPECT_GE(continued, 300u * 3 / 76);
}

TEST(RegistryFile, LoadsAHandWrittenUtf8FixtureAndMerges) {
    RegistryStore store;
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\Old\\Sub", u"X", 1),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\Keep", u"Stale", 1),
              STATUS_SUCCESS);
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\Keep", u"Stays", 9),
              STATUS_SUCCESS);
    const char* fixture = R"(Windows Registry Editor Version 5.00

; a comment
[HKEY_LOCAL_MACHINE\SOFTWARE\Quintara\HwSetup\48000]
"SetupId"="Layout1"
"MCLK_CLKIN_DIV"=dword:2
@="rate"
"Path"=hex(2):25,00,53,00,00,00
"Names"=hex(7):61,00,00,00,\
  62,00,00,00,00,00
"Big"=hex(b):ff,00,00,00,00,00,00,01
"Blob"=hex:00, 7F ,ff
"Caf\u00e9"="gr\u00fc\u00df"

[-HKEY_LOCAL_MACHINE\SOFTWARE\Old]
[-HKEY_LOCAL_MACHINE\SOFTWARE\NeverThere]

[HKCU\Software\Quintara]
"Lang"="de"

[HKEY_LOCAL_MACHINE\SOFTWARE\Keep]
"Stale"=-
)";
    // The \u escapes above stand for UTF-8 text in a real file.
    std::string utf8 = fixture;
    for (auto [from, to] : {std::pair<std::string, std::string>{"\\u00e9", "\xC3\xA9"},
                            {"\\u00fc", "\xC3\xBC"},
                            {"\\u00df", "\xC3\x9F"}})
        for (std::size_t at; (at = utf8.find(from)) != std::string::npos;)
            utf8.replace(at, from.size(), to);

    const RegistryLoadResult result = store.LoadText(utf8);
    ASSERT_EQ(result.status, STATUS_SUCCESS) << result.line << ": " << result.message;

    const std::u16string key = u"software\\quintara\\hwsetup\\48000";
    struct Expect {
        std::u16string name;
        ULONG type;
        std::vector<BYTE> data;
    };
    const Expect expected[] = {
        {u"SetupId", REG_SZ, Utf16(std::u16string(u"Layout1\0", 8))},
        {u"MCLK_CLKIN_DIV", REG_DWORD, Bytes({2, 0, 0, 0})},
        {u"", REG_SZ, Utf16(std::u16string(u"rate\0", 5))},
        {u"Path", REG_EXPAND_SZ, Bytes({0x25, 0, 0x53, 0, 0, 0})},
        {u"Names", REG_MULTI_SZ, Bytes({0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0})},
        {u"Big", REG_QWORD, Bytes({0xff, 0, 0, 0, 0, 0, 0, 1})},
        {u"Blob", REG_BINARY, Bytes({0, 0x7f, 0xff})},
        {u"caf\u00c9", REG_SZ, Utf16(std::u16string(u"gr\u00fc\u00df\0", 5))},
    };
    for (const auto& e : expected) {
        RegistryValue v;
        ASSERT_EQ(store.QueryValue(RegistryRoot::LocalMachine, key, e.name, &v), STATUS_SUCCESS)
            << ToUtf8(e.name);
        EXPECT_EQ(v.type, e.type) << ToUtf8(e.name);
        EXPECT_EQ(v.data, e.data) << ToUtf8(e.name);
    }
    RegistryValue v;
    EXPECT_EQ(store.QueryValue(RegistryRoot::CurrentUser, u"Software\\Quintara", u"Lang", &v),
              STATUS_SUCCESS);
    RegistryStore::KeyRef gone;
    EXPECT_EQ(store.OpenKey(store.Root(RegistryRoot::LocalMachine), u"SOFTWARE\\Old", &gone),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(store.QueryValue(RegistryRoot::LocalMachine, u"SOFTWARE\\Keep", u"Stale", &v),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(store.QueryValue(RegistryRoot::LocalMachine, u"SOFTWARE\\Keep", u"Stays", &v),
              STATUS_SUCCESS);
}

struct BadFile {
    const char* name;
    std::string text;
    std::size_t line;
};

void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class RegistryFileErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P(RegistryFileErrors, NameTheLineAndChangeNothing) {
    RegistryStore store;
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\A", u"V", 1), STATUS_SUCCESS);
    const std::string before = store.ExportText();
    const RegistryLoadResult r = store.LoadText(GetParam().text);
    EXPECT_EQ(r.status, STATUS_DATA_ERROR);
    EXPECT_EQ(r.line, GetParam().line) << r.message;
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(store.ExportText(), before);
}

const std::string kHead =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n";

INSTANTIATE_TEST_SUITE_P(
    Malformed, RegistryFileErrors,
    ::testing::Values(
        BadFile{"no_header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"V\"=dword:2\n", 1},
        BadFile{"old_header", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n", 1},
        BadFile{"unknown_root", "Windows Registry Editor Version 5.00\n[HKEY_NOWHERE\\A]\n", 2},
        BadFile{"root_itself", "Windows Registry Editor Version 5.00\n[-HKEY_LOCAL_MACHINE]\n", 2},
        BadFile{"empty_component", "Windows Registry Editor Version 5.00\n[HKLM\\A\\\\B]\n", 2},
        BadFile{"unclosed_section", "Windows Registry Editor Version 5.00\n[HKLM\\A\n", 2},
        BadFile{"value_before_key", "Windows Registry Editor Version 5.00\n\"V\"=dword:1\n", 2},
        BadFile{"unescaped_backslash", kHead + "\"Path\"=\"C:\\Windows\"\n", 4},
        BadFile{"unclosed_quote", kHead + "\"V\"=\"text\n", 4},
        BadFile{"text_after_quote", kHead + "\"V\"=\"a\"b\n", 4},
        BadFile{"dword_too_long", kHead + "\"V\"=dword:123456789\n", 4},
        BadFile{"dword_not_hex", kHead + "\"V\"=dword:12g4\n", 4},
        BadFile{"hex_bad_byte", kHead + "\"V\"=hex:01,2x3\n", 4},
        BadFile{"hex_three_digits", kHead + "\"V\"=hex:123\n", 4},
        BadFile{"hex_trailing_comma", kHead + "\"V\"=hex:01,\n", 4},
        BadFile{"hex_bad_type", kHead + "\"V\"=hex(zz):01\n", 4},
        BadFile{"continued_then_bad", kHead + "\"V\"=hex:01,\\\n  02,q3\n", 4},
        BadFile{"unknown_format", kHead + "\"V\"=word:1\n", 4},
        BadFile{"missing_equals", kHead + "\"V\" dword:1\n", 4},
        BadFile{"odd_utf16", std::string("\xFF\xFE\x57", 3), 1}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

} // namespace
