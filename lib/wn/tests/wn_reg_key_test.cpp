// The registry key holder on the machine's registry.
#include <gtest/gtest.h>

#include "lib/wn/wn_reg_key.h"
#include "platform/base/wide_string.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr WCHAR kKey[] = u"SOFTWARE\\Quintara\\WnTest";

class WnRegKeyTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(key_.Create(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS), 0u); }

    platform::sched::Scheduler scheduler_{platform::sched::ClockMode::Virtual};
    platform::kernel::Kernel kernel_{scheduler_, {1}};
    WnRegKey key_;
};

TEST_F(WnRegKeyTest, QueryDwordAcceptsOnlyFourByteDwords) {
    const BYTE four[4] = {1, 2, 3, 4};
    const BYTE eight[8] = {};
    ASSERT_EQ(key_.SetBinary(u"Binary4", four, sizeof four), 0u);
    ASSERT_EQ(RegSetValueExW(key_.GetKey(), u"Dword8", 0, REG_DWORD, eight, sizeof eight),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key_.GetKey(), u"Dword2", 0, REG_DWORD, eight, 2), ERROR_SUCCESS);
    ASSERT_EQ(key_.SetDword(u"Rate", 44100), 0u);

    struct Case {
        const WCHAR* name;
        DWORD result;
        DWORD value;
    };
    const Case cases[] = {
        {u"Rate", ERROR_SUCCESS, 44100},
        {u"Binary4", ERROR_BAD_FORMAT, 0xABCD},
        {u"Dword2", ERROR_BAD_FORMAT, 0xABCD},
        {u"Dword8", ERROR_MORE_DATA, 0xABCD},
        {u"Missing", ERROR_FILE_NOT_FOUND, 0xABCD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::base::ToUtf8(c.name));
        DWORD value = 0xABCD;
        EXPECT_EQ(key_.QueryDword(c.name, &value), c.result);
        EXPECT_EQ(value, c.value) << "the output changes only on success";
    }
}

TEST_F(WnRegKeyTest, QueryValueSizeIsInAndOut) {
    const BYTE record[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(key_.SetBinary(u"Mixer", record, sizeof record), 0u);
    BYTE buffer[16] = {};
    DWORD size = sizeof buffer;
    EXPECT_EQ(key_.QueryValue(u"Mixer", buffer, &size), 0u);
    EXPECT_EQ(size, sizeof record) << "a caller that needs exactly 16 bytes can tell";
    EXPECT_EQ(buffer[11], 12);
    size = 8;
    EXPECT_EQ(key_.QueryValue(u"Mixer", buffer, &size), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, sizeof record);
}

TEST_F(WnRegKeyTest, StringsAreStoredWithTheirTerminator) {
    EXPECT_EQ(key_.SetString(u"Path", u"%SystemRoot%\\x.dll", REG_EXPAND_SZ), 0u);
    EXPECT_EQ(key_.SetString(u"Bad", u"x", REG_BINARY), static_cast<DWORD>(ERROR_BAD_FORMAT));
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key_.GetKey(), u"Path", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(size, 2u * (18 + 1));
    DWORD unused;
    EXPECT_EQ(key_.QueryDword(u"Bad", &unused), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(WnRegKeyTest, OpenCloseAndDelete) {
    WnRegKey child;
    ASSERT_EQ(child.Create(key_.GetKey(), u"Child\\Grandchild", KEY_READ), 0u);
    EXPECT_EQ(key_.DeleteSubKey(u"Child"), static_cast<DWORD>(ERROR_ACCESS_DENIED))
        << "a key with subkeys stays";
    EXPECT_EQ(child.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quintara\\Nope", KEY_READ),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(child.IsOpen()) << "the old key was closed before the open";
    EXPECT_EQ(key_.DeleteSubKey(u"Child\\Grandchild"), 0u);
    EXPECT_EQ(key_.DeleteSubKey(u"Child"), 0u);
    EXPECT_EQ(key_.Close(), 0u);
    EXPECT_EQ(key_.Close(), 0u) << "closing a closed key does nothing";
    DWORD value;
    EXPECT_EQ(key_.QueryDword(u"Rate", &value), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
