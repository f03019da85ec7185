// The run time's bounded string, formatting and path routines and the Win32 character
// routines, as the system's code relies on them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/base/wide_string.h"
#include "platform/win32/windows.h"

namespace {

std::u16string Str(const WCHAR* s) {
    return s;
}

struct CopyCase {
    const char* name;
    std::size_t size;
    const WCHAR* src;
    std::size_t count; // for wcsncpy_s
    errno_t expected;
    const WCHAR* result;
};

TEST(CrtStringTest, WcsncpyFollowsTheRuntimeRules) {
    const CopyCase cases[] = {
        {"fits", 8, u"abc", _TRUNCATE, 0, u"abc"},
        {"truncate cuts and terminates", 4, u"abcdef", _TRUNCATE, STRUNCATE, u"abc"},
        {"exact fit with terminator", 4, u"abc", _TRUNCATE, 0, u"abc"},
        {"count below the source", 8, u"abcdef", 2, 0, u"ab"},
        {"count too large for the buffer", 3, u"abcdef", 5, ERANGE, u""},
        {"size one keeps only the terminator", 1, u"abc", _TRUNCATE, STRUNCATE, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WCHAR buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(wcsncpy_s(buffer, c.size, c.src, c.count), c.expected);
        EXPECT_EQ(Str(buffer), c.result);
        EXPECT_EQ(buffer[c.size], u'#') << "wrote past the given size";
    }
}

TEST(CrtStringTest, CopyAndAppendRefuseWhatDoesNotFit) {
    WCHAR buffer[6] = u"ab";
    EXPECT_EQ(wcscat_s(buffer, u"cde"), 0);
    EXPECT_EQ(Str(buffer), u"abcde");
    EXPECT_EQ(wcscat_s(buffer, u"f"), ERANGE);
    EXPECT_EQ(Str(buffer), u"") << "a failed append empties the destination";
    EXPECT_EQ(wcscpy_s(buffer, u"abcdef"), ERANGE);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(wcscpy_s(buffer, 0, u"a"), EINVAL);
    EXPECT_EQ(wcscpy_s(buffer, nullptr), EINVAL);

    char narrow[4];
    EXPECT_EQ(strncpy_s(narrow, "hello", _TRUNCATE), STRUNCATE);
    EXPECT_STREQ(narrow, "hel");
    EXPECT_EQ(strcpy_s(narrow, "abc"), 0);
    EXPECT_EQ(strcat_s(narrow, sizeof narrow, "d"), ERANGE);
}

TEST(CrtStringTest, ComparisonsAndSearches) {
    EXPECT_EQ(_wcsicmp(u"Quintara", u"qUINTARA"), 0);
    EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
    EXPECT_GT(_wcsicmp(u"b", u"A"), 0);
    EXPECT_EQ(_wcsnicmp(u"ABCx", u"abcy", 3), 0);
    EXPECT_LT(wcscmp(u"A", u"a"), 0) << "ordinal: upper case first";
    EXPECT_EQ(_wcsicmp(u"\u00c4rger", u"\u00e4RGER"), 0) << "Latin-1 folds too";
    EXPECT_EQ(_stricmp("ASIO", "asio"), 0);
    const WCHAR* path = u"C:\\Dir\\prog.exe";
    EXPECT_EQ(wcsrchr(path, u'\\'), path + 6);
    EXPECT_EQ(wcschr(path, u'.'), path + 11);
    EXPECT_EQ(wcschr(path, u'?'), nullptr);
    EXPECT_EQ(wcsstr(path, u"prog"), path + 7);
    EXPECT_EQ(wcsstr(path, u"progs"), nullptr);
    EXPECT_EQ(wcslen(path), 15u);
    EXPECT_EQ(wcsnlen(path, 4), 4u);
}

struct FormatCase {
    const char* name;
    std::size_t size;
    std::size_t count;
    int expected;
    const WCHAR* result;
};

int Counted(WCHAR* buffer, std::size_t size, std::size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = _vsnwprintf_s(buffer, size, count, format, args);
    va_end(args);
    return result;
}

TEST(CrtStdioTest, CountedFormattingTruncatesAsTheRuntimeDoes) {
    const FormatCase cases[] = {
        {"fits", 16, _TRUNCATE, 10, u"0123456789"},
        {"_TRUNCATE cuts to the buffer", 5, _TRUNCATE, -1, u"0123"},
        {"exact fit", 11, _TRUNCATE, 10, u"0123456789"},
        {"count cuts first", 16, 4, -1, u"0123"},
        {"count that does not keep the text in the buffer", 5, 8, -1, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WCHAR buffer[20];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(Counted(buffer, c.size, c.count, u"%s", u"0123456789"), c.expected);
        EXPECT_EQ(Str(buffer), c.result);
        EXPECT_EQ(buffer[c.size], u'#');
    }
}

TEST(CrtStdioTest, ConversionsTheSystemUses) {
    WCHAR buffer[64];
    EXPECT_EQ(swprintf_s(buffer, u"%s|%d|%u|%x|%X|%02u|%08X|%%", u"ab", -5, 7u, 0xbeefu, 0xbeefu,
                         3u, 0x1Au),
              31);
    EXPECT_EQ(Str(buffer), u"ab|-5|7|beef|BEEF|03|0000001A|%");
    EXPECT_EQ(swprintf_s(buffer, 4, u"%s", u"toolong"), -1);
    EXPECT_EQ(buffer[0], 0) << "swprintf_s empties the buffer when the text does not fit";
    EXPECT_EQ(swprintf(buffer, 4, u"%d", 12345), -1);
    EXPECT_EQ(Str(buffer), u"123");
    EXPECT_EQ(_scwprintf(u"%s-%u", u"abc", 42u), 6);
    char narrow[8];
    EXPECT_EQ(_snprintf_s(narrow, sizeof narrow, _TRUNCATE, "%s", "Quintara ASIO"), -1);
    EXPECT_STREQ(narrow, "Quintar");
}

TEST(CrtStdioTest, InvalidArgumentsAreReportedThroughErrno) {
    WCHAR buffer[8];
    errno = 0;
    EXPECT_EQ(Counted(buffer, 8, _TRUNCATE, u"%y"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(buffer[0], 0);
    errno = 0;
    EXPECT_EQ(Counted(buffer, 0, _TRUNCATE, u"x"), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(Counted(buffer, 3, _TRUNCATE, u"%d", 12345), -1);
    EXPECT_EQ(errno, 0) << "truncation alone is not an error";
}

struct SplitCase {
    const WCHAR* path;
    const WCHAR* drive;
    const WCHAR* dir;
    const WCHAR* name;
    const WCHAR* ext;
};

TEST(CrtStdlibTest, SplitPathGivesTheParts) {
    const SplitCase cases[] = {
        {u"C:\\Dir\\prog.exe", u"C:", u"\\Dir\\", u"prog", u".exe"},
        {u"prog", u"", u"", u"prog", u""},
        {u"D:/a/b.c/name", u"D:", u"/a/b.c/", u"name", u""},
        {u"\\\\server\\share\\x.tar.gz", u"", u"\\\\server\\share\\", u"x.tar", u".gz"},
        {u"C:", u"C:", u"", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::base::ToUtf8(c.path));
        WCHAR drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
        ASSERT_EQ(_wsplitpath_s(c.path, drive, dir, name, ext), 0);
        EXPECT_EQ(Str(drive), c.drive);
        EXPECT_EQ(Str(dir), c.dir);
        EXPECT_EQ(Str(name), c.name);
        EXPECT_EQ(Str(ext), c.ext);
    }
}

TEST(CrtStdlibTest, SplitPathFailuresEmptyEveryBuffer) {
    WCHAR drive[3], dir[4], name[16], ext[8];
    EXPECT_EQ(_wsplitpath_s(u"C:\\Long\\prog.exe", drive, 3, dir, 4, name, 16, ext, 8), ERANGE);
    EXPECT_EQ(drive[0], 0);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(_wsplitpath_s(nullptr, drive, 3, dir, 4, name, 16, ext, 8), EINVAL);
    EXPECT_EQ(_wsplitpath_s(u"a.b", drive, 0, nullptr, 0, name, 16, ext, 8), EINVAL)
        << "a buffer with size 0";
    EXPECT_EQ(_wsplitpath_s(u"C:\\d\\a.b", nullptr, 0, nullptr, 0, name, 16, nullptr, 0), 0);
    EXPECT_EQ(Str(name), u"a");

    WCHAR joined[MAX_PATH];
    ASSERT_EQ(_wmakepath_s(joined, MAX_PATH, u"C", u"\\Program Files", u"qx", u"exe"), 0);
    EXPECT_EQ(Str(joined), u"C:\\Program Files\\qx.exe");
    EXPECT_EQ(_wmakepath_s(joined, 4, u"C:", u"\\Dir\\", nullptr, nullptr), ERANGE);
}

TEST(CrtStdlibTest, NumberParsing) {
    WCHAR* end = nullptr;
    const WCHAR* text = u"  0x1Fz";
    EXPECT_EQ(_wcstoui64(text, &end, 0), 0x1Fu);
    EXPECT_EQ(end, text + 6);
    EXPECT_EQ(_wcstoui64(u"18446744073709551616", nullptr, 10), UINT64_MAX) << "saturates";
    EXPECT_EQ(_wcstoi64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
    EXPECT_EQ(_wcstoi64(u"9223372036854775808", nullptr, 10), INT64_MAX);
    EXPECT_EQ(_wtol(u"-2147483648"), INT32_MIN);
    EXPECT_EQ(_wtol(u"2147483648"), INT32_MAX);
    EXPECT_EQ(_wtoi(u" -42abc"), -42);
    EXPECT_EQ(_wcstoi64(u"0777", nullptr, 0), 0777);
    const WCHAR* none = u"xyz";
    EXPECT_EQ(_wcstoui64(none, &end, 10), 0u);
    EXPECT_EQ(end, none) << "no digits: the end is the start";
}

TEST(CharApiTest, CaseMappingInPlaceAndAsCharacter) {
    WCHAR text[] = u"C:\\Program Files\\\u00c4x";
    EXPECT_EQ(CharLowerW(text), text);
    EXPECT_EQ(Str(text), u"c:\\program files\\\u00e4x");
    const auto single = reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(u'q')));
    EXPECT_EQ(single, static_cast<ULONG_PTR>(u'Q'));
    EXPECT_EQ(lstrcmpiW(u"HKEY", u"hkey"), 0);
    EXPECT_EQ(lstrcmpiW(u"a", u"B"), -1);
    EXPECT_EQ(lstrcmpW(nullptr, u"a"), -1);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    WCHAR copy[4];
    EXPECT_EQ(lstrcpynW(copy, u"abcdef", 4), copy);
    EXPECT_EQ(Str(copy), u"abc");
}

struct StatusCase {
    NTSTATUS status;
    DWORD error;
};

TEST(LastErrorTest, NtStatusValuesTranslateAsWindowsReportsThem) {
    const StatusCase cases[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_PENDING, ERROR_IO_PENDING},
        {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
        {STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
        {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
        {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
        {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
        {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
        {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
        {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
        {STATUS_DEVICE_NOT_CONNECTED, ERROR_NOT_READY},
        {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
        {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
        {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
        {STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED},
        {STATUS_NO_MORE_ENTRIES, ERROR_NO_MORE_ITEMS},
        {STATUS_POWER_STATE_INVALID, ERROR_NOT_READY},
        {QX_NTSTATUS(0xE0000035), 0xE0000035u},         // the driver's own code, unchanged
        {QX_NTSTATUS(0xE1000007), 0xE1000007u},         // a device error number, unchanged
        {QX_NTSTATUS(0xC0070005), ERROR_ACCESS_DENIED}, // FACILITY_NTWIN32
        {QX_NTSTATUS(0xC0000999), ERROR_MR_MID_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<ULONG>(c.status));
        EXPECT_EQ(RtlNtStatusToDosError(c.status), c.error);
    }
}

TEST(LastErrorTest, EachThreadHasItsOwn) {
    SetLastError(ERROR_ALREADY_EXISTS);
    DWORD seen = 1;
    std::thread other([&] {
        seen = GetLastError();
        SetLastError(ERROR_TIMEOUT);
    });
    other.join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(platform::win32::SetLastNtStatus(STATUS_CANCELLED), 995u);
    EXPECT_EQ(GetLastError(), 995u);
}

} // namespace
