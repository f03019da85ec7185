/*
 * Runs test bodies as 32-bit programs on a simulated machine that lives for one test. SetUp
 * creates the machine, the Add and SetRawValue helpers put images and registry values on it, and
 * InProgram starts the body as a process and returns when that has ended, so whatever the body
 * looks up has to be registered first. Version resources are compiled from a generated script and
 * shared between tests through a static cache, while the rest goes with the machine in TearDown.
 */
#include "panel/support/tests/system_info_machine.h"

#include <map>
#include <mutex>

#include "tools/rc/rc_parser.h"

namespace sysinfo_test {

void SystemInfoTest::SetUp() {
    machine_ = machine::Machine::Create();
}

void SystemInfoTest::TearDown() {
    machine_->Shutdown();
    machine_.reset();
}

void SystemInfoTest::InProgram(const std::function<void()>& body,
                               const std::vector<BYTE>* resources) {
    // Each run gets an image of its own, so that resources can differ between runs.
    platform::win32::Image image;
    // The run counter picks the last letter of the name: the first run of a test is panela.exe,
    // the second panelb.exe. It stays a letter for 26 runs per test.
    image.path = u"C:\\Program Files\\Quintara\\panel" +
                 std::u16string(1, static_cast<char16_t>(u'a' + programs_++)) + u".exe";
    image.is32Bit = true;
    if (resources != nullptr)
        image.resources = *resources;
    machine_->RegisterProgramImage(image);
    std::shared_ptr<platform::win32::Process> process;
    // The lambda holds `body` by reference, which works because WaitForExit below keeps this
    // function from returning while the program runs.
    ASSERT_EQ(machine_->Win32().StartProcess(platform::win32::ProcessStart{image.path,
                                                                           {},
                                                                           [&] {
                                                                               body();
                                                                               return DWORD{0};
                                                                           }},
                                             &process),
              0u);
    process->WaitForExit();
}

const std::vector<BYTE>& SystemInfoTest::VersionResources(const std::string& fileVersion) {
    const std::string script = "1 VERSIONINFO\n FILEVERSION " + fileVersion +
                               "\n PRODUCTVERSION 1,0,0,0\n FILEOS 0x40004\n FILETYPE 2\n"
                               "BEGIN\n BLOCK \"VarFileInfo\"\n BEGIN\n"
                               "  VALUE \"Translation\", 0x409, 1200\n END\nEND\n";
    // The script exists only in memory, so the reader answers for this one name and reports
    // anything else as not found.
    rc::FileReader reader = [script](const std::string& path, std::string& bytes) {
        if (path != "version.rc")
            return false;
        bytes = script;
        return true;
    };
    // Kept for the whole run: the resource layer keeps what it parsed by the bytes' address.
    static std::mutex mutex;
    static std::map<std::string, std::vector<BYTE>> compiledByVersion;
    std::lock_guard lock(mutex);
    // Adding further versions does not move the nodes of a std::map, so references handed out
    // earlier keep their address. A version seen before skips the compiler.
    auto [it, added] = compiledByVersion.try_emplace(fileVersion);
    if (added) {
        const rc::CompileResult compiled = rc::Compile("version.rc", rc::CompileOptions{}, reader);
        EXPECT_TRUE(compiled.ok) << compiled.error;
        const std::vector<std::uint8_t> bytes = rc::WriteResourceFile(compiled.resources);
        it->second.assign(bytes.begin(), bytes.end());
    }
    return it->second;
}

void SystemInfoTest::AddFile(const std::u16string& path, const std::string& fileVersion) {
    platform::win32::Image image;
    image.path = path;
    image.resources = VersionResources(fileVersion);
    machine_->RegisterProgramImage(image);
}

void SystemInfoTest::AddFileWithoutVersion(const std::u16string& path) {
    platform::win32::Image image;
    image.path = path;
    machine_->RegisterProgramImage(image);
}

void SystemInfoTest::SetRawValue(platform::kernel::RegistryRoot root, std::u16string_view path,
                                 std::u16string_view name, ULONG type, const void* data,
                                 std::size_t size) {
    ASSERT_EQ(machine_->Registry().SetValue(root, path, name, type, data, size), 0);
}

} // namespace sysinfo_test
