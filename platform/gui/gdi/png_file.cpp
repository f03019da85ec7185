/*
 * Writes surfaces to PNG files through libpng's row interface and reads them back through its
 * simplified png_image interface. Writing unpacks each pixel into three bytes and drops alpha,
 * while reading lets libpng convert straight into the memory of a new 32-bit surface. Failures
 * come back as false or null, after the libpng state has been released.
 */
#include "platform/gui/gdi/png_file.h"

#include <png.h>

#include <cstdio>
#include <vector>

#include "platform/gui/gdi/objects.h"

namespace platform::gui::gdi {
namespace {

// Closes the file on every return from WritePng, including the one reached by a libpng error.
struct File {
    std::FILE* f;
    ~File() {
        if (f)
            std::fclose(f);
    }
};

// Images larger than this are refused when read.
constexpr png_uint_32 kMaxSide = 16384;

} // namespace

bool WritePng(const Surface& surface, const std::string& path) {
    File file{std::fopen(path.c_str(), "wb")};
    if (!file.f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers failure of either create call, since info stays null when png is null.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Allocated before setjmp, so a jump back cannot skip its construction or leak it.
    std::vector<png_byte> row(static_cast<std::size_t>(surface.Width()) * 3);
    // An error in a later libpng call jumps back here with a nonzero value. This must come before
    // the first call that can fail that way.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(surface.Width()),
                 static_cast<png_uint_32>(surface.Height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < surface.Height(); ++y) {
        for (int x = 0; x < surface.Width(); ++x) {
            const Pixel p = surface.Mono()
                                ? surface.palette[static_cast<std::size_t>(surface.GetBit(x, y))]
                                : surface.Get(x, y);
            const auto i = static_cast<std::size_t>(x) * 3;
            // Red is in bits 16-23 and blue in the low byte: 0x112233 is written as 11, 22, 33.
            row[i] = static_cast<png_byte>(p >> 16);
            row[i + 1] = static_cast<png_byte>(p >> 8);
            row[i + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::unique_ptr<Surface> ReadPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return nullptr;
    // Checked from the header alone, before memory is allocated for the pixels; the largest
    // accepted image already needs 1 GiB.
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
        image.height > kMaxSide) {
        png_image_free(&image);
        return nullptr;
    }
    // Blue first in memory makes red land in bits 16-23 on a little-endian machine, as WritePng
    // expects.
    image.format = PNG_FORMAT_BGRA;
    auto surface = std::make_unique<Surface>(static_cast<int>(image.width),
                                             static_cast<int>(image.height), 32);
    if (!png_image_finish_read(&image, nullptr, surface->Memory(),
                               static_cast<png_int_32>(surface->RowBytes()), nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return surface;
}

bool WriteBitmapPng(HBITMAP bitmap, const std::string& path) {
    // Held through the whole write so that the bitmap cannot be deleted meanwhile; other GDI calls
    // wait for the file.
    GdiGuard guard(GdiLock());
    auto* object = Find<BitmapObject>(bitmap);
    return object && WritePng(*object->surface, path);
}

} // namespace platform::gui::gdi
