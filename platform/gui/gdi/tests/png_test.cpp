// PNG files of surfaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/gui/gdi/png_file.h"
#include "platform/gui/gdi/tests/gdi_fixture.h"

namespace {

using platform::gui::gdi::ReadPng;
using platform::gui::gdi::WriteBitmapPng;

// Writes small bitmaps to PNG files in the temporary directory, reads them back as surfaces and
// compares pixels, then checks that bad input is refused. The process id in the path keeps test
// runs that overlap from sharing a file.
std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("qx_png_") + std::to_string(::getpid()) + "_" + name))
        .string();
}

TEST(PngTest, ABitmapReadsBackPixelForPixel) {
    for (const UINT bpp : {32u, 1u}) {
        SCOPED_TRACE(bpp);
        gdi_test::Canvas canvas(3, 2, RGB(255, 255, 255), bpp);
        canvas.Set(0, 0, RGB(0, 0, 0));
        // A 1-bit canvas holds only two colours, so the third one is set and checked at 32 bits
        // only.
        if (bpp == 32)
            canvas.Set(2, 1, RGB(12, 200, 99));
        const std::string path = TempPath(bpp == 32 ? "colour.png" : "mono.png");
        ASSERT_TRUE(WriteBitmapPng(canvas.bitmap(), path));
        const auto surface = ReadPng(path);
        ASSERT_NE(surface, nullptr);
        ASSERT_EQ(surface->Width(), 3);
        ASSERT_EQ(surface->Height(), 2);
        // The mask drops the top byte and leaves 0xRRGGBB, so RGB(12, 200, 99) reads as 0x0CC863.
        EXPECT_EQ(surface->Get(0, 0) & 0xFFFFFF, 0x000000u);
        EXPECT_EQ(surface->Get(1, 0) & 0xFFFFFF, 0xFFFFFFu);
        if (bpp == 32) {
            EXPECT_EQ(surface->Get(2, 1) & 0xFFFFFF, 0x0CC863u);
        }
        std::filesystem::remove(path);
    }
}

TEST(PngTest, MissingAndMalformedFilesAreRefused) {
    EXPECT_EQ(ReadPng("/nonexistent/file.png"), nullptr);
    const std::string path = TempPath("bad.png");
    // The temporary stream closes at the end of this statement, so the text is on file before
    // ReadPng opens it.
    std::ofstream(path) << "not a png at all";
    EXPECT_EQ(ReadPng(path), nullptr);
    std::filesystem::remove(path);
    EXPECT_FALSE(WriteBitmapPng(nullptr, path));
    gdi_test::Canvas canvas(1, 1);
    EXPECT_FALSE(WriteBitmapPng(canvas.bitmap(), "/nonexistent/dir/x.png"));
}

} // namespace
