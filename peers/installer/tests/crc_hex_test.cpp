// The CRC-32 the images are checked with, Intel HEX as other tools write it, and the test
// firmware images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "peers/installer/firmware_images.h"
#include "peers/installer/intel_hex.h"
#include "peers/quintara/crc32.h"

namespace peers::installer {
namespace {

using quintara::Crc32;
using quintara::ImageKind;

std::vector<std::uint8_t> BytesOf(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(Crc32, MatchesTheStandardCheckValues) {
    const struct {
        std::string_view text;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"123456789", 0xCBF43926},
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Crc32(BytesOf(c.text)), c.crc) << c.text;
    // Continuing over a split gives the CRC of the whole.
    const auto all = BytesOf("123456789");
    const std::span<const std::uint8_t> bytes(all);
    EXPECT_EQ(Crc32(bytes.subspan(4), Crc32(bytes.first(4))), 0xCBF43926u);
}

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
}

// Written by `objcopy -I binary -O ihex --change-section-address .data+<address>` for the
// 40 pattern bytes.
TEST(IntelHex, IsWhatObjcopyWritesForTheSameBytes) {
    const struct {
        std::uint32_t address;
        std::string_view hex;
    } cases[] = {
        {0x0, ":10000000030A11181F262D343B424950575E656C78\r\n"
              ":10001000737A81888F969DA4ABB2B9C0C7CED5DC68\r\n"
              ":08002000E3EAF1F8FF060D14FC\r\n"
              ":00000001FF\r\n"},
        {0xFFF8, ":08FFF800030A11181F262D3425\r\n"
                 ":020000021000EC\r\n"
                 ":100000003B424950575E656C737A81888F969DA4F8\r\n"
                 ":10001000ABB2B9C0C7CED5DCE3EAF1F8FF060D14E8\r\n"
                 ":00000001FF\r\n"},
        {0xFFFF8, ":02000002F0000C\r\n"
                  ":08FFF800030A11181F262D3425\r\n"
                  ":020000020000FC\r\n"
                  ":020000040010EA\r\n"
                  ":100000003B424950575E656C737A81888F969DA4F8\r\n"
                  ":10001000ABB2B9C0C7CED5DCE3EAF1F8FF060D14E8\r\n"
                  ":00000001FF\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteIntelHex(Pattern(40), c.address), c.hex) << c.address;
}

// The installer's own images against the objcopy found on this machine.
TEST(IntelHex, TheInstalledImagesMatchObjcopyOutput) {
    if (std::system("objcopy --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "objcopy is not installed";
    const auto folder =
        std::filesystem::temp_directory_path() / ("qx-hex-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const ImageKind kind : {ImageKind::BootLoader, ImageKind::Application}) {
        const FirmwareImage image = MakeImage({kind, {1, 35, 16}, 2, 1, 0, 2500, false});
        const auto bin = folder / "image.bin", hex = folder / "image.hex";
        std::ofstream(bin, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.image.data()),
                   static_cast<std::streamsize>(image.image.size()));
        char command[512];
        std::snprintf(command, sizeof command,
                      "objcopy -I binary -O ihex --change-section-address .data+0x%X %s %s",
                      image.address, bin.c_str(), hex.c_str());
        ASSERT_EQ(std::system(command), 0);
        std::ifstream in(hex, std::ios::binary);
        const std::string expected(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(std::string(image.file.begin(), image.file.end()), expected);
    }
    std::filesystem::remove_all(folder);
}

TEST(IntelHex, ReadsBackWhatItWritesAndRefusesDamagedText) {
    const std::string hex = WriteIntelHex(Pattern(40), 0x2000);
    const auto records = ReadIntelHex(hex);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 4u);
    EXPECT_EQ((*records)[1].address, 0x2010);
    EXPECT_EQ((*records)[2].data.size(), 8u);
    EXPECT_EQ(records->back().type, 1);

    const struct {
        const char* name;
        std::string text;
    } damaged[] = {
        {"wrong checksum", ":0400000001020304F1\r\n:00000001FF\r\n"},
        {"no end record", ":0400000001020304F2\r\n"},
        {"count beyond the line", ":0500000001020304F1\r\n:00000001FF\r\n"},
        {"not a hex digit", ":04000000010203G4F2\r\n:00000001FF\r\n"},
        {"no colon", "0400000001020304F2\r\n:00000001FF\r\n"},
    };
    for (const auto& d : damaged)
        EXPECT_FALSE(ReadIntelHex(d.text)) << d.name;
    EXPECT_TRUE(ReadIntelHex(":0400000001020304F2\n:00000001FF"));
}

TEST(FirmwareImages, CarryTheirMarkerAndTheCrcOfTheirFile) {
    const struct {
        ImageSpec spec;
        std::uint16_t address;
    } cases[] = {
        {{ImageKind::BootLoader, {1, 35, 16}, 2, 1, 0, 2048, false}, kBootLoaderAddress},
        {{ImageKind::Application, {1, 36, 0}, 4, 2, 0, 4096, false}, kApplicationAddress},
        {{ImageKind::FpgaBitstream, {1, 35, 16}, 0, 1, 0x6A42, 8193, false}, 0},
    };
    for (const auto& c : cases) {
        const FirmwareImage image = MakeImage(c.spec);
        quintara::ImageMarker marker;
        ASSERT_EQ(quintara::CheckImage(image.image, &marker), quintara::ImageCheck::Ok);
        EXPECT_EQ(marker.kind, c.spec.kind);
        EXPECT_EQ(marker.version, c.spec.version);
        EXPECT_EQ(marker.length, c.spec.bytes);
        EXPECT_EQ(marker.fpgaId, c.spec.fpgaId);
        EXPECT_EQ(image.address, c.address);
        EXPECT_EQ(image.fileCrc, Crc32(image.file));
        if (c.spec.kind == ImageKind::FpgaBitstream) {
            EXPECT_EQ(image.file, image.image);
            continue;
        }
        // The HEX file holds exactly the image at its address.
        std::vector<std::uint8_t> loaded;
        const auto records = ReadIntelHex(std::string(image.file.begin(), image.file.end()));
        ASSERT_TRUE(records);
        for (const auto& r : *records) {
            if (r.type == 0) {
                EXPECT_EQ(r.address, c.address + loaded.size());
                loaded.insert(loaded.end(), r.data.begin(), r.data.end());
            }
        }
        EXPECT_EQ(loaded, image.image);
    }

    // A corrupt image is a well-formed file whose contents do not check out; images differ
    // by version.
    ImageSpec spec{ImageKind::Application, {1, 35, 16}, 3, 1, 0, 4096, true};
    const FirmwareImage corrupt = MakeImage(spec);
    EXPECT_EQ(quintara::CheckImage(corrupt.image, nullptr), quintara::ImageCheck::CrcMismatch);
    EXPECT_TRUE(ReadIntelHex(std::string(corrupt.file.begin(), corrupt.file.end())));
    spec.corrupt = false;
    const FirmwareImage good = MakeImage(spec);
    spec.version.build = 17;
    EXPECT_NE(MakeImage(spec).image, good.image);
    EXPECT_EQ(MakeImage(good.spec).file, good.file);
}

} // namespace
} // namespace peers::installer
