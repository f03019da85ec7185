#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/wide_string.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/files_zw.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/tests/files_test_folder.h"

namespace {

using namespace platform::kernel;
namespace fs = std::filesystem;

UNICODE_STRING Counted(const std::u16string& s) {
    return UNICODE_STRING{USHORT(s.size() * 2), USHORT(s.size() * 2), const_cast<PWSTR>(s.data())};
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 31 + 7);
    return s;
}

class ZwFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder.Write("Windows/System32/drivers/QxApp.hex", Pattern(10000));
        folder.Write("C/Program Files/Quintara/Lang.TXT", "de");
        fs::create_directories(folder.Path() / "C" / "Empty");
        SetCurrentFileSystem(&fileSystem);
        handlesBefore = KernelHandles().Count();
    }
    void TearDown() override {
        DisarmAllFaults();
        SetCurrentFileSystem(nullptr);
        EXPECT_EQ(KernelHandles().Count(), handlesBefore) << "a handle was left open";
    }

    NTSTATUS Create(const std::u16string& name, HANDLE* h, ULONG disposition, ULONG options,
                    ACCESS_MASK access = GENERIC_READ | SYNCHRONIZE, HANDLE root = nullptr,
                    IO_STATUS_BLOCK* iosbOut = nullptr) {
        UNICODE_STRING us = Counted(name);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root,
                                   nullptr);
        IO_STATUS_BLOCK iosb{};
        const NTSTATUS status = ZwCreateFile(h, access, &oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL,
                                             0, disposition, options, nullptr, 0);
        EXPECT_EQ(iosb.Status, status);
        if (iosbOut != nullptr)
            *iosbOut = iosb;
        return status;
    }

    // Opens for synchronous reading, as the driver's file reader does.
    NTSTATUS OpenForRead(const std::u16string& name, HANDLE* h) {
        return Create(name, h, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
    }

    tests::TestFolder folder;
    FileSystem fileSystem{folder.Path()};
    std::size_t handlesBefore = 0;
};

struct MapCase {
    const char* label;
    std::u16string path;
    NTSTATUS status;
    std::string resolved; // relative to the root, when the status is a success
    bool exists;
};

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.label;
}

class ZwFileNames : public ZwFiles, public ::testing::WithParamInterface<MapCase> {};

TEST_P(ZwFileNames, MapOntoTheRootCaseInsensitively) {
    const auto& c = GetParam();
    FileSystem::Resolved r;
    ASSERT_EQ(fileSystem.Resolve(c.path, &r), c.status);
    if (NT_SUCCESS(c.status)) {
        EXPECT_EQ(r.path, folder.Path() / c.resolved);
        EXPECT_EQ(r.exists, c.exists);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ZwFileNames,
    ::testing::Values(
        MapCase{"system_root", u"\\SystemRoot\\system32\\drivers\\qxapp.HEX", STATUS_SUCCESS,
                "Windows/System32/drivers/QxApp.hex", true},
        MapCase{"system_root_case", u"\\SYSTEMROOT\\SYSTEM32\\DRIVERS\\QXAPP.HEX", STATUS_SUCCESS,
                "Windows/System32/drivers/QxApp.hex", true},
        MapCase{"question_marks", u"\\??\\C:\\Program Files\\Quintara\\lang.txt", STATUS_SUCCESS,
                "C/Program Files/Quintara/Lang.TXT", true},
        MapCase{"dos_devices", u"\\DosDevices\\c:\\PROGRAM FILES\\quintara\\LANG.TXT",
                STATUS_SUCCESS, "C/Program Files/Quintara/Lang.TXT", true},
        MapCase{"global", u"\\GLOBAL??\\C:\\Program Files", STATUS_SUCCESS, "C/Program Files",
                true},
        MapCase{"drive_root", u"\\??\\C:\\", STATUS_SUCCESS, "C", true},
        MapCase{"new_file", u"\\??\\C:\\Empty\\New.bin", STATUS_SUCCESS, "C/Empty/New.bin", false},
        MapCase{"dot_dot", u"\\SystemRoot\\..\\C\\Empty", STATUS_OBJECT_NAME_INVALID, "", false},
        MapCase{"dot_dot_deeper", u"\\??\\C:\\Empty\\..\\..\\Windows", STATUS_OBJECT_NAME_INVALID,
                "", false},
        MapCase{"dot", u"\\??\\C:\\.\\Empty", STATUS_OBJECT_NAME_INVALID, "", false},
        MapCase{"slash", u"\\??\\C:\\Empty/../../etc", STATUS_OBJECT_NAME_INVALID, "", false},
        MapCase{"stream", u"\\??\\C:\\Empty\\a:b", STATUS_OBJECT_NAME_INVALID, "", false},
        MapCase{"double_separator", u"\\??\\C:\\\\Empty", STATUS_OBJECT_NAME_INVALID, "", false},
        MapCase{"no_separator_after_drive", u"\\??\\C:Empty", STATUS_OBJECT_NAME_INVALID, "",
                false},
        MapCase{"missing_drive", u"\\??\\D:\\x", STATUS_OBJECT_PATH_NOT_FOUND, "", false},
        MapCase{"missing_folder", u"\\??\\C:\\Nope\\x", STATUS_OBJECT_PATH_NOT_FOUND, "", false},
        MapCase{"file_as_folder", u"\\??\\C:\\Program Files\\Quintara\\Lang.txt\\x",
                STATUS_OBJECT_PATH_NOT_FOUND, "", false},
        MapCase{"device_path", u"\\Device\\HarddiskVolume1\\x", STATUS_OBJECT_PATH_NOT_FOUND, "",
                false},
        MapCase{"relative", u"C:\\x", STATUS_OBJECT_PATH_NOT_FOUND, "", false}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.label); });

TEST_F(ZwFiles, SymbolicLinksCannotLeadOutOfTheRoot) {
    tests::TestFolder outside;
    outside.Write("secret.txt", "x");
    fs::create_directory_symlink(outside.Path(), folder.Path() / "C" / "Link");
    HANDLE h = nullptr;
    EXPECT_EQ(OpenForRead(u"\\??\\C:\\Link\\secret.txt", &h), STATUS_ACCESS_DENIED);
    EXPECT_EQ(h, nullptr);
}

TEST_F(ZwFiles, StandardInformationOfAFileAndAFolder) {
    HANDLE file = nullptr, dir = nullptr;
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(Create(u"\\SystemRoot\\System32\\Drivers\\QXAPP.hex", &file, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                     GENERIC_READ | SYNCHRONIZE, nullptr, &iosb),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, ULONG_PTR(FILE_OPENED));
    FILE_STANDARD_INFORMATION info{};
    ASSERT_EQ(ZwQueryInformationFile(file, &iosb, &info, sizeof info, FileStandardInformation),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, sizeof info);
    EXPECT_EQ(info.EndOfFile.QuadPart, 10000);
    EXPECT_EQ(info.AllocationSize.QuadPart, 12288);
    EXPECT_EQ(info.Directory, FALSE);
    EXPECT_EQ(info.NumberOfLinks, 1u);
    EXPECT_EQ(ZwQueryInformationFile(file, &iosb, &info, sizeof info - 1, FileStandardInformation),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(ZwQueryInformationFile(file, &iosb, &info, sizeof info, FileBasicInformation),
              STATUS_INVALID_INFO_CLASS);

    ASSERT_EQ(Create(u"\\??\\C:\\empty", &dir, FILE_OPEN, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
    ASSERT_EQ(ZwQueryInformationFile(dir, &iosb, &info, sizeof info, FileStandardInformation),
              STATUS_SUCCESS);
    EXPECT_EQ(info.Directory, TRUE);
    EXPECT_EQ(info.EndOfFile.QuadPart, 0);
    BYTE byte;
    LARGE_INTEGER zero{};
    EXPECT_EQ(ZwReadFile(dir, nullptr, nullptr, nullptr, &iosb, &byte, 1, &zero, nullptr),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(dir), STATUS_SUCCESS);

    HANDLE h = nullptr;
    EXPECT_EQ(Create(u"\\??\\C:\\Empty", &h, FILE_OPEN, FILE_NON_DIRECTORY_FILE),
              STATUS_FILE_IS_A_DIRECTORY);
    EXPECT_EQ(
        Create(u"\\??\\C:\\Program Files\\Quintara\\Lang.txt", &h, FILE_OPEN, FILE_DIRECTORY_FILE),
        STATUS_NOT_A_DIRECTORY);
    IO_STATUS_BLOCK missing{};
    EXPECT_EQ(
        Create(u"\\??\\C:\\Empty\\none.bin", &h, FILE_OPEN, 0, GENERIC_READ, nullptr, &missing),
        STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(missing.Information, ULONG_PTR(FILE_DOES_NOT_EXIST));
    EXPECT_EQ(h, nullptr);
}

struct ReadCase {
    LONGLONG offset;
    ULONG length;
    NTSTATUS status;
    ULONG bytes;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << "at " << c.offset << " for " << c.length;
}

class ZwFileReads : public ZwFiles, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ZwFileReads, ReturnWhatTheFileHoldsAtTheOffset) {
    const auto& c = GetParam();
    HANDLE h = nullptr;
    ASSERT_EQ(OpenForRead(u"\\SystemRoot\\system32\\drivers\\QxApp.hex", &h), STATUS_SUCCESS);
    std::vector<BYTE> buffer(c.length + 1, 0xEE);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER offset;
    offset.QuadPart = c.offset;
    EXPECT_EQ(
        ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buffer.data(), c.length, &offset, nullptr),
        c.status);
    EXPECT_EQ(iosb.Status, c.status);
    EXPECT_EQ(iosb.Information, c.bytes);
    const std::string expected = Pattern(10000);
    if (c.bytes > 0) {
        EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data() + c.offset, c.bytes));
    }
    EXPECT_EQ(buffer[c.bytes], 0xEE);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Offsets, ZwFileReads,
                         ::testing::Values(ReadCase{0, 100, STATUS_SUCCESS, 100},
                                           ReadCase{8192, 1808, STATUS_SUCCESS, 1808},
                                           ReadCase{9950, 100, STATUS_SUCCESS, 50},
                                           ReadCase{0, 20000, STATUS_SUCCESS, 10000},
                                           ReadCase{10000, 1, STATUS_END_OF_FILE, 0},
                                           ReadCase{20000, 8192, STATUS_END_OF_FILE, 0},
                                           ReadCase{-1, 1, STATUS_INVALID_PARAMETER, 0},
                                           ReadCase{5, 0, STATUS_SUCCESS, 0}));

TEST_F(ZwFiles, SynchronousHandlesReadAtTheirPosition) {
    HANDLE h = nullptr;
    ASSERT_EQ(OpenForRead(u"\\SystemRoot\\system32\\drivers\\QxApp.hex", &h), STATUS_SUCCESS);
    const std::string expected = Pattern(10000);
    std::string got;
    IO_STATUS_BLOCK iosb{};
    BYTE chunk[4096];
    NTSTATUS status;
    while ((status = ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, chunk, sizeof chunk, nullptr,
                                nullptr)) == STATUS_SUCCESS)
        got.append(reinterpret_cast<char*>(chunk), iosb.Information);
    EXPECT_EQ(status, STATUS_END_OF_FILE);
    EXPECT_EQ(got, expected);
    // Rewind through the position information, as before a second pass over a file.
    FILE_POSITION_INFORMATION position{};
    ASSERT_EQ(ZwSetInformationFile(h, &iosb, &position, sizeof position, FilePositionInformation),
              STATUS_SUCCESS);
    LARGE_INTEGER usePointer;
    usePointer.HighPart = -1;
    usePointer.LowPart = FILE_USE_FILE_POINTER_POSITION;
    ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, chunk, 10, &usePointer, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(chunk, expected.data(), 10));
    ASSERT_EQ(ZwQueryInformationFile(h, &iosb, &position, sizeof position, FilePositionInformation),
              STATUS_SUCCESS);
    EXPECT_EQ(position.CurrentByteOffset.QuadPart, 10);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);

    // Without a synchronous option every read names its offset.
    ASSERT_EQ(Create(u"\\SystemRoot\\system32\\drivers\\QxApp.hex", &h, FILE_OPEN, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, chunk, 10, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    // A synchronous option needs SYNCHRONIZE access.
    EXPECT_EQ(Create(u"\\SystemRoot\\system32\\drivers\\QxApp.hex", &h, FILE_OPEN,
                     FILE_SYNCHRONOUS_IO_NONALERT, FILE_READ_DATA),
              STATUS_INVALID_PARAMETER);
}

TEST_F(ZwFiles, CreateOverwriteWriteAndAppend) {
    HANDLE h = nullptr;
    IO_STATUS_BLOCK iosb{};
    const ACCESS_MASK rw = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE;
    const ULONG sync = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
    ASSERT_EQ(Create(u"\\??\\C:\\empty\\Log.Txt", &h, FILE_OVERWRITE_IF, sync, rw, nullptr, &iosb),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, ULONG_PTR(FILE_CREATED));
    char text[] = "first line\n";
    ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, text, 11, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 11u);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(tests::TestFolder::Read(folder.Path() / "C/Empty/Log.Txt"), "first line\n");

    // The new file keeps the case it was created with and is found in any case.
    EXPECT_EQ(Create(u"\\??\\C:\\EMPTY\\log.txt", &h, FILE_CREATE, sync, rw, nullptr, &iosb),
              STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(iosb.Information, ULONG_PTR(FILE_EXISTS));
    ASSERT_EQ(Create(u"\\??\\C:\\EMPTY\\log.txt", &h, FILE_OVERWRITE_IF, sync, rw, nullptr, &iosb),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, ULONG_PTR(FILE_OVERWRITTEN));
    char two[] = "ab";
    LARGE_INTEGER end;
    end.HighPart = -1;
    end.LowPart = FILE_WRITE_TO_END_OF_FILE;
    ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, two, 2, nullptr, nullptr),
              STATUS_SUCCESS);
    ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, two, 2, &end, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(tests::TestFolder::Read(folder.Path() / "C/Empty/Log.Txt"), "abab");
    EXPECT_EQ(fs::exists(folder.Path() / "C/Empty/log.txt"), false);

    // Relative to an open folder; a new folder; access is enforced.
    HANDLE dir = nullptr, sub = nullptr;
    ASSERT_EQ(Create(u"\\??\\C:\\Empty", &dir, FILE_OPEN, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
    ASSERT_EQ(Create(u"Skinz", &sub, FILE_CREATE, FILE_DIRECTORY_FILE, GENERIC_READ, dir, &iosb),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, ULONG_PTR(FILE_CREATED));
    EXPECT_TRUE(fs::is_directory(folder.Path() / "C/Empty/Skinz"));
    EXPECT_EQ(ZwClose(sub), STATUS_SUCCESS);
    ASSERT_EQ(Create(u"log.TXT", &h, FILE_OPEN, sync, FILE_WRITE_DATA | SYNCHRONIZE, dir),
              STATUS_SUCCESS);
    BYTE byte;
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, &byte, 1, nullptr, nullptr),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(Create(u"\\log.txt", &sub, FILE_OPEN, 0, GENERIC_READ, dir),
              STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(Create(u"x", &sub, FILE_OPEN, 0, GENERIC_READ, h), STATUS_INVALID_PARAMETER);
    for (HANDLE x : {h, dir})
        EXPECT_EQ(ZwClose(x), STATUS_SUCCESS);
    HANDLE created = nullptr;
    ASSERT_EQ(Create(u"\\??\\C:\\Empty\\Skinz", &created, FILE_OPEN, FILE_DIRECTORY_FILE),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(created), STATUS_SUCCESS);
}

TEST_F(ZwFiles, OpenAndReadFailOnDemand) {
    const std::u16string path = u"\\SystemRoot\\system32\\drivers\\QxApp.hex";
    HANDLE h = nullptr;
    {
        ScopedFault fault({FaultSite::FileOpen, platform::base::ToUtf8(path), 0, 1});
        EXPECT_EQ(OpenForRead(path, &h), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(fault.Produced(), 1u);
    }
    ASSERT_EQ(OpenForRead(path, &h), STATUS_SUCCESS);
    ScopedFault fault({FaultSite::FileRead, platform::base::ToUtf8(path), 1, 1});
    BYTE chunk[16];
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, chunk, 16, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, chunk, 16, nullptr, nullptr),
              STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(iosb.Information, 0u);
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, chunk, 16, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

TEST_F(ZwFiles, WithoutARootNothingIsFound) {
    SetCurrentFileSystem(nullptr);
    HANDLE h = nullptr;
    EXPECT_EQ(OpenForRead(u"\\SystemRoot\\system32\\drivers\\QxApp.hex", &h),
              STATUS_OBJECT_PATH_NOT_FOUND);
}

using ZwFilesDeathTest = ZwFiles;

TEST_F(ZwFilesDeathTest, AbovePassiveLevelIsAVerifierStop) {
    EXPECT_DEATH(
        {
            SetCurrentIrql(DISPATCH_LEVEL);
            HANDLE h;
            OpenForRead(u"\\SystemRoot\\x", &h);
        },
        "VERIFIER STOP: IrqlZwPassive.*\n.*ZwCreateFile called at IRQL 2");
}

} // namespace
