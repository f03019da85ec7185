// The registration tool on the ASIO driver library: registration, unregistration and each
// way it can fail, with what it prints.
#include "asio/tests/asio_machine.h"
#include "peers/regsvr/regsvr.h"
#include "platform/win32/consoleapi.h"

namespace asio_test {
namespace {

class RegsvrTest : public AsioMachineTest {
protected:
    void SetUp() override {
        AsioMachineTest::SetUp();
        machine_->RegisterProgramImage(peers::regsvr::RegsvrImage());
        platform::win32::Image bare;
        bare.path = u"C:\\Test\\bare.dll";
        machine_->RegisterProgramImage(bare);
    }
    service_test::ProgramRun Regsvr(std::u16string_view arguments) {
        std::shared_ptr<Process> process;
        EXPECT_EQ(machine_->StartProcess(u"regsvr32.exe", arguments, &process), 0u);
        if (!process)
            return {0xDEAD, u""};
        process->WaitForExit();
        return {process->ExitCode(), platform::win32::ConsoleOutput(process)};
    }
};

constexpr char16_t kLibrary[] = u"\"C:\\Program Files\\Quintara\\qxquintaraasio_x64.dll\"";

TEST_F(RegsvrTest, RegistersAndUnregistersTheDriver) {
    auto run = Regsvr(kLibrary);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, u"DllRegisterServer in \"C:\\Program Files\\Quintara\\"
                          u"qxquintaraasio_x64.dll\" succeeded.\n");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kAsioRegistryKey));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
    run = Regsvr(std::u16string(u"/u /s ") + kLibrary);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, u"");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAsioRegistryKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()));
}

TEST_F(RegsvrTest, EachFailureHasItsExitCode) {
    const struct {
        const char16_t* arguments;
        DWORD exitCode;
        const char16_t* output;
    } cases[] = {
        {u"", 1, u"usage: regsvr32 [/u] [/s] <library>\n"},
        {u"/x C:\\Test\\bare.dll", 1, u"usage: regsvr32 [/u] [/s] <library>\n"},
        {u"C:\\Test\\none.dll", 3,
         u"The module \"C:\\Test\\none.dll\" failed to load (error 126).\n"},
        {u"C:\\Test\\bare.dll", 4,
         u"The module \"C:\\Test\\bare.dll\" was loaded but the entry point DllRegisterServer was "
         u"not found.\n"},
        {u"/s C:\\Test\\none.dll", 3, u""},
    };
    for (const auto& c : cases) {
        const auto run = Regsvr(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << platform::base::ToUtf8(c.arguments);
        EXPECT_EQ(run.output, c.output) << platform::base::ToUtf8(c.arguments);
    }
}

TEST_F(RegsvrTest, AFailingExportIsReported) {
    ASSERT_EQ(Regsvr(kLibrary).exitCode, 0u);
    // A subkey the driver does not know keeps its class key from being deleted.
    Run(u"regwrite.exe", [] {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CLASSES_ROOT, (ClassKey() + u"\\Extra").c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegCloseKey(key);
        return 0u;
    });
    const auto run = Regsvr(std::u16string(u"/u ") + kLibrary);
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.output, u"DllUnregisterServer in \"C:\\Program Files\\Quintara\\"
                          u"qxquintaraasio_x64.dll\" failed with 0xffffffff.\n");
}

} // namespace
} // namespace asio_test
