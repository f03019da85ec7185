#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/wide_path.h"
#include "platform/base/wide_string.h"

namespace {

using platform::base::SplitPath;

struct SplitCase {
    std::u16string path, drive, directory, name, extension;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    // Test names avoid backslashes, which the test runner's name lists treat as escapes.
    std::string text = platform::base::ToUtf8(c.path);
    std::replace(text.begin(), text.end(), '\\', '/');
    *os << (text.empty() ? "(empty)" : text);
}

class PathSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(PathSplit, GivesTheFourParts) {
    const auto& c = GetParam();
    const auto parts = SplitPath(c.path);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.extension, c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathSplit,
    testing::Values(SplitCase{u"C:\\Program Files\\Quintara\\QuintaraUSB.exe", u"C:",
                              u"\\Program Files\\Quintara\\", u"QuintaraUSB", u".exe"},
                    SplitCase{u"Skinz\\noppi.bmp", u"", u"Skinz\\", u"noppi", u".bmp"},
                    SplitCase{u"C:name", u"C:", u"", u"name", u""},
                    SplitCase{u"dir.d\\file", u"", u"dir.d\\", u"file", u""},
                    SplitCase{u"a/b\\c.tar.gz", u"", u"a/b\\", u"c.tar", u".gz"},
                    SplitCase{u"\\\\server\\share\\", u"", u"\\\\server\\share\\", u"", u""},
                    SplitCase{u".profile", u"", u"", u"", u".profile"},
                    SplitCase{u"", u"", u"", u"", u""}));

} // namespace
