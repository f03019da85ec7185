#include <gtest/gtest.h>

#include "platform/base/guid_string.h"

namespace {

using namespace platform::base;

constexpr GUID kGuid = {
    0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

TEST(GuidString, FormatsUpperCaseInBraces) {
    EXPECT_EQ(GuidToString(kGuid), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    WCHAR text[kGuidStringLength + 1];
    FormatGuid(kGuid, text);
    EXPECT_EQ(text[kGuidStringLength], 0);
}

TEST(GuidString, ParsesEitherCase) {
    GUID g{};
    ASSERT_TRUE(ParseGuid(u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", &g));
    EXPECT_EQ(g, kGuid);
    ASSERT_TRUE(ParseGuid(GuidToString(kGuid), &g));
    EXPECT_EQ(g, kGuid);
}

class GuidRejects : public testing::TestWithParam<std::u16string> {};

TEST_P(GuidRejects, LeavesTheOutputUntouched) {
    GUID g = kGuid;
    EXPECT_FALSE(ParseGuid(GetParam(), &g));
    EXPECT_EQ(g, kGuid);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, GuidRejects,
    testing::Values(u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",    // no braces
                    u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",   // no closing brace
                    u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9} ", // trailing text
                    u"{0A1B2C3D4E5F-6071-8293-A4B5C6D7E8F9-}",  // hyphen misplaced
                    u"{0A1B2C3G-4E5F-6071-8293-A4B5C6D7E8F9}",  // not hexadecimal
                    u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}", u""));

} // namespace
