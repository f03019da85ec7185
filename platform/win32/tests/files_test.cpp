// Files on the machine's drives from programs: current directories, full paths, deleting and
// moving, text streams; the calendar time of the run time; debugger output.
#include <cerrno>
#include <cstdio>

#include "platform/kernel/files_root.h"
#include "platform/kernel/tests/files_test_folder.h"
#include "platform/win32/crt_file.h"
#include "platform/win32/crt_time.h"
#include "platform/win32/tests/program_fixture.h"

namespace {

using platform::kernel::tests::TestFolder;
using win32_test::ProgramTest;

class FilesTest : public ProgramTest {
protected:
    void SetUp() override {
        folder_.Write("C/Test/old.txt", "old");
        folder_.Write("C/Data/Keep.Log", "keep");
        std::filesystem::create_directories(folder_.Path() / "C" / "Empty");
        platform::kernel::SetCurrentFileSystem(&fileSystem_);
    }
    void TearDown() override {
        platform::kernel::SetCurrentFileSystem(nullptr);
        ProgramTest::TearDown();
    }
    std::string Read(const char* relative) const {
        return TestFolder::Read(folder_.Path() / relative);
    }
    bool Exists(const char* relative) const {
        return std::filesystem::exists(folder_.Path() / relative);
    }

    TestFolder folder_;
    platform::kernel::FileSystem fileSystem_{folder_.Path()};
};

std::u16string Current() {
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
    return std::u16string(buffer, n);
}

std::u16string Full(const WCHAR* path) {
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetFullPathNameW(path, MAX_PATH, buffer, nullptr);
    return n == 0 || n >= MAX_PATH ? u"<failed>" : std::u16string(buffer, n);
}

TEST_F(FilesTest, AProgramStartsInItsImagesFolderAndResolvesRelativePaths) {
    EXPECT_EQ(Run(u"paths.exe",
                  [] {
                      EXPECT_EQ(Current(), u"C:\\Test");
                      WCHAR tiny[4];
                      EXPECT_EQ(GetCurrentDirectoryW(4, tiny), 8u); // the size needed
                      const struct {
                          const char16_t* path;
                          const char16_t* full;
                      } cases[] = {
                          {u"VORN.Log", u"C:\\Test\\VORN.Log"},
                          {u"..\\Data\\.\\x.txt", u"C:\\Data\\x.txt"},
                          {u"..\\..\\..\\x.txt", u"C:\\x.txt"},
                          {u"\\Data/y.txt", u"C:\\Data\\y.txt"},
                          {u"d:\\a\\\\b", u"D:\\a\\b"},
                          {u"", u"<failed>"},
                          {u"C:relative", u"<failed>"},
                          {u"\\\\.\\Device", u"<failed>"},
                      };
                      for (const auto& c : cases)
                          EXPECT_EQ(Full(c.path), c.full) << std::string(c.path, c.path + 3);
                      EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Missing"));
                      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
                      EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Test\\old.txt"));
                      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
                      EXPECT_TRUE(SetCurrentDirectoryW(u"..\\data"));
                      EXPECT_EQ(Current(), u"C:\\data");
                      return 0u;
                  }),
              0u);
    // Each program has its own.
    EXPECT_EQ(Run(u"other.exe", [] { return Current() == u"C:\\Test" ? 0u : 1u; }), 0u);
}

TEST_F(FilesTest, DeletingAndMovingFiles) {
    EXPECT_EQ(Run(u"move.exe",
                  [] {
                      EXPECT_TRUE(MoveFileW(u"OLD.TXT", u"..\\Data\\new.txt"));
                      EXPECT_TRUE(DeleteFileW(u"C:\\Data\\keep.log"));
                      return 0u;
                  }),
              0u);
    EXPECT_FALSE(Exists("C/Test/old.txt"));
    EXPECT_EQ(Read("C/Data/new.txt"), "old");
    EXPECT_FALSE(Exists("C/Data/Keep.Log"));
}

TEST_F(FilesTest, RefusedFileCallsSetTheirErrors) {
    EXPECT_EQ(Run(u"refuse.exe",
                  [] {
                      const struct {
                          const char* what;
                          std::function<BOOL()> call;
                          DWORD error;
                      } cases[] = {
                          {"delete a missing file", [] { return DeleteFileW(u"nothing.txt"); },
                           ERROR_FILE_NOT_FOUND},
                          {"delete a folder", [] { return DeleteFileW(u"C:\\Empty"); },
                           ERROR_ACCESS_DENIED},
                          {"delete in a missing folder",
                           [] { return DeleteFileW(u"C:\\Missing\\x.txt"); }, ERROR_PATH_NOT_FOUND},
                          {"delete a bad name", [] { return DeleteFileW(u"C:\\bad|name"); },
                           ERROR_INVALID_NAME},
                          {"move a missing file",
                           [] { return MoveFileW(u"nothing.txt", u"x.txt"); },
                           ERROR_FILE_NOT_FOUND},
                          {"move onto a file",
                           [] { return MoveFileW(u"old.txt", u"C:\\Data\\KEEP.LOG"); },
                           ERROR_ALREADY_EXISTS},
                          {"move into a missing folder",
                           [] { return MoveFileW(u"old.txt", u"C:\\Missing\\x.txt"); },
                           ERROR_PATH_NOT_FOUND},
                      };
                      for (const auto& c : cases) {
                          SetLastError(0);
                          EXPECT_FALSE(c.call()) << c.what;
                          EXPECT_EQ(GetLastError(), c.error) << c.what;
                      }
                      return 0u;
                  }),
              0u);
    EXPECT_EQ(Read("C/Test/old.txt"), "old");
}

TEST_F(FilesTest, TextStreamsWriteTheCodePageWithCarriageReturns) {
    EXPECT_EQ(Run(u"text.exe",
                  [] {
                      FILE* file = _wfopen(u"log.txt", u"ac");
                      EXPECT_NE(file, nullptr);
                      if (file == nullptr)
                          return 1u;
                      EXPECT_EQ(fputws(u"one\n", file), 0);
                      EXPECT_EQ(fputws(u"gr\u00FC\u00DF \u20AC\n", file), 0);
                      fclose(file);
                      file = _wfopen(u"C:\\test\\LOG.TXT", u"a+t");
                      fputws(u"two\n", file);
                      fclose(file);
                      const struct {
                          const char16_t* name;
                          const char16_t* mode;
                          int error;
                      } refusals[] = {
                          {u"x.txt", u"ab", EINVAL},
                          {u"x.txt", u"a, ccs=UTF-8", EINVAL},
                          {u"x.txt", u"q", EINVAL},
                          {u"missing.txt", u"r", ENOENT},
                          {u"C:\\Missing\\x.txt", u"a", ENOENT},
                          {u"C:\\Empty", u"a", EACCES},
                          {u"C:\\bad|name", u"a", EINVAL},
                      };
                      for (const auto& r : refusals) {
                          errno = 0;
                          EXPECT_EQ(_wfopen(r.name, r.mode), nullptr);
                          EXPECT_EQ(errno, r.error);
                      }
                      return 0u;
                  }),
              0u);
    EXPECT_EQ(Read("C/Test/log.txt"), "one\r\ngr\xFC\xDF ?\r\ntwo\r\n");
}

TEST_F(FilesTest, CalendarTimeReadsTheMachineClock) {
    const auto date = [] {
        __time64_t now = 0;
        const __time64_t returned = _time64(&now);
        EXPECT_EQ(returned, now);
        std::tm local{};
        EXPECT_EQ(_localtime64_s(&local, &now), 0);
        WCHAR text[64];
        const std::size_t n = wcsftime(text, 64, u"%A - %d. %B %Y %H:%M:%S", &local);
        return std::u16string(text, n);
    };
    EXPECT_EQ(date(), u"Monday - 01. January 2024 00:00:00");
    S().RunFor(((24 + 2) * 60 + 3) * 60 * 1000 + 4005);
    EXPECT_EQ(date(), u"Tuesday - 02. January 2024 02:03:04");
    WCHAR small[4];
    std::tm any{};
    EXPECT_EQ(wcsftime(small, 4, u"%Y-%m", &any), 0u);
    const __time64_t negative = -1;
    EXPECT_EQ(_localtime64_s(&any, &negative), EINVAL);
    EXPECT_EQ(any.tm_year, -1);
}

TEST_F(FilesTest, DebuggerOutputReachesTheListenersWithItsSender) {
    platform::win32::DebugOutputListener listener;
    OutputDebugStringW(u"from the test\n");
    DWORD id = 0;
    auto process = Start(u"debug.exe", [&id] {
        id = GetCurrentProcessId();
        OutputDebugStringW(u"QX:  one\n");
        OutputDebugStringW(nullptr);
        OutputDebugStringA("caf\xE9\n");
        return 0u;
    });
    process->WaitForExit();
    const auto lines = listener.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].processId, 0u);
    EXPECT_EQ(lines[1].processId, id);
    EXPECT_NE(lines[1].threadId, 0u);
    EXPECT_EQ(listener.TextOf(id), u"QX:  one\ncaf\u00E9\n");
    {
        platform::win32::DebugOutputListener late;
        listener.Clear();
        OutputDebugStringW(u"x");
        EXPECT_EQ(late.Lines().size(), 1u);
    }
    EXPECT_EQ(listener.Lines().size(), 1u);
}

} // namespace
