// The interface GUID of the program's resources: the tool opens a driver installed under its own
// GUID (without the built-in one) through it, and refuses a resource that leaves no room for its
// terminator in the tool's 160-character buffer.
#include <gtest/gtest.h>

#include <span>

#include "diag/tests/spy_frame.h"
#include "diag/tests/spy_machine.h"
#include "machine/spy_view.h"
#include "platform/win32/consoleapi.h"

std::span<const unsigned char> CustomGuidResources();
std::span<const unsigned char> FullGuidResources();

namespace {

constexpr char16_t kCustomGuid[] = u"{1B2C3D4E-5F60-4718-9A0B-C1D2E3F40516}";

class SpyGuidTest : public spy_test::SpyMachineTest {
protected:
    void SetUp() override {
        SpyMachineTest::SetUp();
        for (const auto& [path, resources] :
             {std::pair{u"C:\\Test\\customguid.exe", CustomGuidResources()},
              std::pair{u"C:\\Test\\fullguid.exe", FullGuidResources()}}) {
            platform::win32::Image image;
            image.path = path;
            image.resources = resources;
            machine_->RegisterProgramImage(image);
        }
    }
    InstallSettings Installation() override {
        InstallSettings settings;
        settings.installation.customInterfaceGuid = kCustomGuid;
        settings.installation.enableDefaultInterface = false;
        return settings;
    }
    // The labels of the tree of a frame made by the program `name`.
    std::vector<std::u16string> TreeOf(const std::u16string& name) {
        std::vector<std::u16string> labels;
        Run(name, [&] {
            spy_test::RunFrame([&](MainFrame& frame) {
                for (const auto& node : machine::SpyTreeNodes(frame))
                    labels.push_back(node.label);
            });
            return 0u;
        });
        return labels;
    }
};

TEST_F(SpyGuidTest, ADriverUnderItsOwnGuidIsOpenedThroughTheResource) {
    Plug(driver_test::ApplicationDevice());
    const auto custom = TreeOf(u"customguid.exe");
    ASSERT_FALSE(custom.empty());
    EXPECT_EQ(custom[0], u"DriverInfo");
    EXPECT_TRUE(TreeOf(spy_test::kFrameProgram).empty())
        << "the shipped resource holds the built-in GUID, which this driver does not offer";
}

TEST_F(SpyGuidTest, AResourceWithoutRoomForItsTerminatorIsRefused) {
    const auto read = [&](const std::u16string& name, std::u16string* console) {
        std::u16string text;
        auto process = Start(name, [&] {
            WCHAR buffer[160];
            std::fill(std::begin(buffer), std::end(buffer), u'x');
            LoadInterfaceGuidResource(buffer, 160);
            text = buffer;
            return 0u;
        });
        process->WaitForExit();
        *console = platform::win32::ConsoleOutput(process);
        return text;
    };
    std::u16string console;
    EXPECT_EQ(read(spy_test::kFrameProgram, &console), ZENTOR_INTERFACE_GUID_STRING);
    EXPECT_EQ(console, u"");
    EXPECT_EQ(read(u"customguid.exe", &console), kCustomGuid);
    EXPECT_EQ(read(u"fullguid.exe", &console), u"");
    EXPECT_EQ(console, u"Size of out buffer 318 less than size of resource 320\n");
}

} // namespace
