#include <gtest/gtest.h>

#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/kernel/tests/files_test_folder.h"
#include "platform/kernel/wdm.h"
#include "platform/sched/scheduler.h"

namespace {

using namespace platform::kernel;
using platform::sched::ClockMode;
using platform::sched::Scheduler;

// A machine whose kernel keeps its registry, files and event log in a root folder.
struct RootedMachine {
    explicit RootedMachine(const std::filesystem::path& root)
        : kernel(scheduler, KernelOptions{2, root}) {}
    Scheduler scheduler{ClockMode::Virtual};
    Kernel kernel;
};

UNICODE_STRING Counted(const std::u16string& s) {
    return UNICODE_STRING{USHORT(s.size() * 2), USHORT(s.size() * 2), const_cast<PWSTR>(s.data())};
}

HANDLE OpenKey(const std::u16string& name, ACCESS_MASK access) {
    UNICODE_STRING us = Counted(name);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE h = nullptr;
    EXPECT_EQ(ZwOpenKey(&h, access, &oa), STATUS_SUCCESS);
    return h;
}

constexpr char kSeed[] = "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\qx]\r\n"
                         "\"BootCounter\"=dword:00000003\r\n";

TEST(MachineRoot, KernelKeepsRegistryFilesAndEventLogInTheRoot) {
    platform::kernel::tests::TestFolder root;
    root.Write("registry.reg", kSeed);
    root.Write("Windows/System32/drivers/Image.bin", "12345");
    {
        RootedMachine machine(root.Path());
        EXPECT_EQ(&CurrentRegistry(), &machine.kernel.Registry());
        EXPECT_FALSE(machine.kernel.Registry().Dirty()); // what was loaded is what is saved

        // The seeded value is there; a change carries the machine's time.
        HANDLE key = OpenKey(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\QX",
                             KEY_READ | KEY_SET_VALUE);
        BYTE buffer[64];
        ULONG length = 0;
        const std::u16string name = u"BootCounter";
        UNICODE_STRING us = Counted(name);
        ASSERT_EQ(
            ZwQueryValueKey(key, &us, KeyValuePartialInformation, buffer, sizeof buffer, &length),
            STATUS_SUCCESS);
        EXPECT_EQ(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->Data[0], 3);
        LARGE_INTEGER wait;
        wait.QuadPart = -2000 * platform::sched::kTicksPerMillisecond;
        ASSERT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &wait), STATUS_SUCCESS);
        ULONG four = 4;
        ASSERT_EQ(ZwSetValueKey(key, &us, 0, REG_DWORD, &four, sizeof four), STATUS_SUCCESS);
        ASSERT_EQ(ZwQueryKey(key, KeyBasicInformation, buffer, sizeof buffer, &length),
                  STATUS_SUCCESS);
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        EXPECT_EQ(reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer)->LastWriteTime.QuadPart,
                  now.QuadPart);
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

        // Files resolve below the root.
        const std::u16string path = u"\\SystemRoot\\system32\\DRIVERS\\image.bin";
        UNICODE_STRING fileName = Counted(path);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &fileName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                   nullptr, nullptr);
        HANDLE file = nullptr;
        IO_STATUS_BLOCK iosb{};
        ASSERT_EQ(ZwCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &oa, &iosb, nullptr, 0, 0,
                               FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
                  STATUS_SUCCESS);
        EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);

        // Event log entries land in the root's log file.
        DEVICE_OBJECT device{};
        void* entry = IoAllocateErrorLogEntry(&device, 48);
        ASSERT_NE(entry, nullptr);
        static_cast<IO_ERROR_LOG_PACKET*>(entry)->ErrorCode = NTSTATUS(0x60070001);
        IoWriteErrorLogEntry(entry);
        EXPECT_NE(tests::TestFolder::Read(root.Path() / "eventlog.txt").find("id=0x60070001"),
                  std::string::npos);

        // The machine saves at shutdown.
        ASSERT_EQ(machine.kernel.Registry().Save(), STATUS_SUCCESS);
    }
    EXPECT_NE(&CurrentRegistry(), nullptr);
    RootedMachine again(root.Path());
    RegistryValue v;
    ASSERT_EQ(again.kernel.Registry().QueryValue(RegistryRoot::LocalMachine,
                                                 u"SYSTEM\\CurrentControlSet\\Services\\qx",
                                                 u"BootCounter", &v),
              STATUS_SUCCESS);
    EXPECT_EQ(v.data, (std::vector<BYTE>{4, 0, 0, 0}));
}

TEST(MachineRootDeathTest, ACorruptRegistryFileStopsTheMachine) {
    platform::kernel::tests::TestFolder root;
    root.Write("registry.reg",
               "Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"V\"=dword:xyz\n");
    EXPECT_DEATH(RootedMachine machine(root.Path()),
                 "VERIFIER STOP: REGISTRY_FILE_CORRUPT.*\n.*registry.reg, line 3");
}

} // namespace
