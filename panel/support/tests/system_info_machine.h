// A machine per test on which the panel's system information runs as a program, with files
// whose version information a test chooses (compiled by the resource compiler).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace sysinfo_test {

class SystemInfoTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the body as a 32-bit program (as the panel is) named "panel.exe", whose image
    // carries `resources` when given.
    void InProgram(const std::function<void()>& body, const std::vector<BYTE>* resources = nullptr);
    // The compiled resources of a script with one version resource of that file version
    // ("4,9,0,904"), kept for the whole run.
    static const std::vector<BYTE>& VersionResources(const std::string& fileVersion);
    // A library image at `path` whose version information has that file version.
    void AddFile(const std::u16string& path, const std::string& fileVersion);
    // A library image without resources.
    void AddFileWithoutVersion(const std::u16string& path);
    // A value stored as raw bytes (a text without its terminator, a value of another type).
    void SetRawValue(platform::kernel::RegistryRoot root, std::u16string_view path,
                     std::u16string_view name, ULONG type, const void* data, std::size_t size);

    std::unique_ptr<machine::Machine> machine_;

private:
    int programs_ = 0;
};

} // namespace sysinfo_test
