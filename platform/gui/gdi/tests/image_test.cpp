// BMP and ICO reading, LoadImage from the machine's drives, icons and their drawing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/image_files.h"
#include "platform/gui/gdi/tests/gdi_fixture.h"
#include "platform/kernel/files_root.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace {

using namespace platform::gui::gdi;

// Writes the low byte first, as BMP and ICO files store numbers: 0x1234 becomes 34 12.
void Put16(std::vector<BYTE>& b, unsigned v) {
    b.push_back(static_cast<BYTE>(v));
    b.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// A packed DIB: 40-byte header, colour table, then the rows as given (already padded).
std::vector<BYTE> Dib(int width, int height, int bpp, const std::vector<std::uint32_t>& table,
                      const std::vector<BYTE>& rows) {
    std::vector<BYTE> b;
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(width));
    Put32(b, static_cast<std::uint32_t>(height));
    Put16(b, 1);
    Put16(b, static_cast<unsigned>(bpp));
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(rows.size()));
    Put32(b, 0);
    Put32(b, 0);
    // The count of colours used tells a reader how long the table is, so an 8-bit image can carry
    // one or two entries instead of 256.
    Put32(b, static_cast<std::uint32_t>(table.size()));
    Put32(b, 0);
    for (auto c : table)
        Put32(b, c);
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// `tableBytes` must be four times the number of table entries in `dib`, because the pixel offset
// is computed from it: two entries give 14 + 40 + 8 = 62.
std::vector<BYTE> Bmp(const std::vector<BYTE>& dib, std::size_t tableBytes) {
    std::vector<BYTE> b{'B', 'M'};
    Put32(b, static_cast<std::uint32_t>(14 + dib.size()));
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(14 + 40 + tableBytes));
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

// 2 x 2, 24 bits, bottom-up: bottom row red, blue; top row green, white.
std::vector<BYTE> Bmp24() {
    // Pixels are stored blue, green, red. A row of two takes 6 bytes and is padded to 8, the next
    // multiple of four.
    const std::vector<BYTE> rows{0, 0,   255, 255, 0,   0,   0, 0,  // bottom: red, blue, pad
                                 0, 255, 0,   255, 255, 255, 0, 0}; // top: green, white, pad
    return Bmp(Dib(2, 2, 24, {}, rows), 0);
}

TEST(BmpTest, RowsAreReadBottomUpInEveryDepth) {
    struct Case {
        const char* name;
        std::vector<BYTE> file;
        Pixel topLeft, bottomRight;
    };
    // Expected values follow from the bytes. In the 8-bit file the bottom row holds indices 1, 0
    // and the top row 0, 1, so both tested corners use entry 0. In the 4-bit file 0x10 puts index
    // 1 on the left, high nibble first. The 16-bit value 0x7C1F has red and blue at 31 and green
    // at 0, which widens to 0xFF00FF.
    const Case cases[] = {
        {"24 bits", Bmp24(), 0x00FF00, 0x0000FF},
        {"8 bits with a table",
         Bmp(Dib(2, 2, 8, {0x112233, 0x445566}, {1, 0, 0, 0, 0, 1, 0, 0}), 8), 0x112233, 0x112233},
        {"4 bits", Bmp(Dib(2, 1, 4, {0x000000, 0xABCDEF}, {0x10, 0, 0, 0}), 8), 0xABCDEF, 0x000000},
        {"32 bits keep alpha", Bmp(Dib(1, 1, 32, {}, {1, 2, 3, 0x80}), 0), 0x80030201, 0x80030201},
        {"16 bits, 5-5-5", Bmp(Dib(1, 1, 16, {}, {0x1F, 0x7C, 0, 0}), 0), 0xFF00FF, 0xFF00FF},
        {"an index beyond the table is black", Bmp(Dib(1, 1, 8, {0xFFFFFF}, {9, 0, 0, 0}), 4), 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage image;
        ASSERT_TRUE(DecodeBmp(c.file.data(), c.file.size(), image));
        const Surface& s = *image.pixels;
        EXPECT_EQ(s.Get(0, 0), c.topLeft);
        EXPECT_EQ(s.Get(s.Width() - 1, s.Height() - 1), c.bottomRight);
    }
}

TEST(BmpTest, MonochromeFilesStayMonochromeWithWhiteAsOne) {
    // Table inverted (0 = white, 1 = black): bits are set where the colour is white.
    const auto file = Bmp(Dib(8, 1, 1, {0xFFFFFF, 0x000000}, {0x0F, 0, 0, 0}), 8);
    DecodedImage image;
    ASSERT_TRUE(DecodeBmp(file.data(), file.size(), image));
    ASSERT_TRUE(image.pixels->Mono());
    // The byte 0x0F has index 0, white, in its left four pixels and index 1, black, in the right
    // four. With white stored as one, the bits come out inverted: pixel 0 is set and pixel 7
    // clear.
    EXPECT_EQ(image.pixels->GetBit(0, 0), 1);
    EXPECT_EQ(image.pixels->GetBit(7, 0), 0);
}

TEST(BmpTest, MalformedFilesAreRefusedWithoutReadingPastTheirEnd) {
    // The file is 14 + 40 + 16 = 70 bytes, so the loop tries lengths 0 to 69; even a lost final
    // padding byte must be refused.
    const std::vector<BYTE> good = Bmp24();
    // Every truncation of a good file is refused.
    for (std::size_t n = 0; n < good.size(); ++n) {
        DecodedImage image;
        EXPECT_FALSE(DecodeBmp(good.data(), n, image)) << n;
    }
    struct Case {
        const char* name;
        std::size_t at;
        std::vector<BYTE> bytes;
    };
    // Positions count from the start of the file, so header fields lie 14 bytes further on than in
    // the bare DIB. The huge width is 0x7F000000, whose row size at three bytes per pixel no
    // longer fits in 32 bits.
    const Case cases[] = {
        {"not BM", 0, {'X'}},
        {"pixel offset past the end", 10, {0xFF, 0xFF, 0, 0}},
        {"header size unknown", 14, {41, 1, 0, 0}},
        {"huge width", 18, {0, 0, 0, 0x7F}},
        {"zero height", 22, {0, 0, 0, 0}},
        {"bad depth", 28, {7, 0}},
        {"compressed", 30, {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case patches a fresh copy, so the refusal comes from that one change alone.
        std::vector<BYTE> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
        DecodedImage image;
        EXPECT_FALSE(DecodeBmp(bad.data(), bad.size(), image));
    }
}

// An ICO with the given images (each a DIB with its AND mask).
std::vector<BYTE> Ico(const std::vector<std::pair<int, std::vector<BYTE>>>& images) {
    std::vector<BYTE> b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, static_cast<unsigned>(images.size()));
    // Image data starts after the 6-byte header and one 16-byte directory entry per image: 38 for
    // two images. The data must then be appended in directory order, or the offsets would point at
    // the wrong image.
    std::size_t offset = 6 + 16 * images.size();
    for (const auto& [size, data] : images) {
        // Width and height are single bytes in the directory, so sizes up to 255 can be passed as
        // they are.
        b.push_back(static_cast<BYTE>(size));
        b.push_back(static_cast<BYTE>(size));
        b.push_back(0);
        b.push_back(0);
        Put16(b, 1);
        Put16(b, 32);
        Put32(b, static_cast<std::uint32_t>(data.size()));
        Put32(b, static_cast<std::uint32_t>(offset));
        offset += data.size();
    }
    for (const auto& image : images)
        b.insert(b.end(), image.second.begin(), image.second.end());
    return b;
}

// A square 32-bit icon image of one colour whose AND mask leaves the left column transparent
// (black there, as icons are made, so that drawing leaves those pixels alone).
std::vector<BYTE> IconImageBytes(int size, std::uint32_t colour) {
    std::vector<BYTE> rows;
    for (int i = 0; i < size * size; ++i)
        Put32(rows, i % size == 0 ? 0 : colour);
    // Mask rows hold one bit per pixel, padded to 32 bits: sizes 2 to 32 all need 4 bytes.
    const int maskStride = ((size + 31) / 32) * 4;
    for (int y = 0; y < size; ++y) {
        // The top bit is the leftmost pixel; a set mask bit means transparent.
        rows.push_back(0x80);
        for (int i = 1; i < maskStride; ++i)
            rows.push_back(0);
    }
    // An icon's header height counts the colour rows and the mask rows together, hence twice the
    // size.
    return Dib(size, size * 2, 32, {}, rows);
}

TEST(IcoTest, TheNearestSizeIsChosen) {
    const auto file = Ico({{16, IconImageBytes(16, 0x0000FF)}, {32, IconImageBytes(32, 0x00FF00)}});
    // A request for 30 is closer to 32 than to 16, while 0 is expected to give the 16-pixel image.
    // The colours differ, so the pixel read tells which image was picked.
    for (const auto& [want, colour] : {std::pair{16, 0x0000FFu}, {30, 0x00FF00u}, {0, 0x0000FFu}}) {
        SCOPED_TRACE(want);
        IconImage icon;
        ASSERT_TRUE(DecodeIco(file.data(), file.size(), want, want, icon));
        EXPECT_EQ(icon.color->Get(5, 5), colour);
        // Column 0 is the transparent one, so its mask bit is set and its neighbour's is clear.
        EXPECT_EQ(icon.mask->GetBit(0, 3), 1);
        EXPECT_EQ(icon.mask->GetBit(1, 3), 0);
    }
    auto bad = file;
    bad[6 + 12] = 0xF0; // first image's offset far past the end
    IconImage icon;
    EXPECT_FALSE(DecodeIco(bad.data(), bad.size(), 16, 16, icon));
    // The header and two directory entries take 38 bytes, so every length that cuts into them must
    // be refused.
    for (std::size_t n = 0; n < 6 + 32; ++n)
        EXPECT_FALSE(DecodeIco(file.data(), n, 16, 16, icon)) << n;
}

// A machine file system rooted in a temporary folder, with drive C.
class DriveFixture : public testing::Test {
protected:
    // The process id keeps test runs at the same time out of each other's folder. Members are
    // initialised in declaration order, so `root_` is ready when the comma expression creates the
    // folders, and these exist before `fs_` is built on them.
    DriveFixture()
        : root_(std::filesystem::temp_directory_path() /
                ("qx_images_" + std::to_string(::getpid()))),
          fs_((std::filesystem::create_directories(root_ / "C" / "Skinz"), root_)) {
        platform::kernel::SetCurrentFileSystem(&fs_);
    }
    ~DriveFixture() override {
        // The file system is withdrawn first because the destructor body runs before `fs_` is
        // destroyed; the current pointer would otherwise dangle.
        platform::kernel::SetCurrentFileSystem(nullptr);
        std::filesystem::remove_all(root_);
    }
    void Write(const char* name, const std::vector<BYTE>& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of the statement and a
        // load that follows sees the complete file.
        std::ofstream(root_ / "C" / "Skinz" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::path root_;
    platform::kernel::FileSystem fs_;
};

TEST_F(DriveFixture, LoadImageReadsBitmapsAndIconsFromTheDrives) {
    Write("noppi.bmp", Bmp24());
    Write("app.ico", Ico({{16, IconImageBytes(16, 0x0000FF)}}));
    // The path's letter case differs from the names on disk, so this load also needs a lookup that
    // ignores case.
    auto* bitmap = static_cast<HBITMAP>(
        LoadImageW(nullptr, u"C:\\skinz\\NOPPI.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    GetObjectW(bitmap, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmWidth, 2);
    // The file has 24 bits per pixel, but the loaded bitmap reports 32.
    EXPECT_EQ(bm.bmBitsPixel, 32);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // y = 1 is the bottom row on screen, the one stored first in the file, and its left pixel is
    // red.
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(255, 0, 0));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    auto* dib = static_cast<HBITMAP>(LoadImageW(nullptr, u"C:\\Skinz\\noppi.bmp", IMAGE_BITMAP, 0,
                                                0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    DIBSECTION ds{};
    // The full DIBSECTION size comes back only for a section, which shows that LR_CREATEDIBSECTION
    // took effect.
    ASSERT_EQ(GetObjectW(dib, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
    EXPECT_EQ(ds.dsBmih.biHeight, 2);
    // A positive height means bottom-up memory, so the first pixel is the bottom-left one, red.
    // The mask drops the top byte, which holds no colour.
    EXPECT_EQ(static_cast<const DWORD*>(ds.dsBm.bmBits)[0] & 0xFFFFFF,
              0xFF0000u); // bottom row first
    DeleteObject(dib);
    auto* icon = static_cast<HICON>(
        LoadImageW(nullptr, u"C:\\Skinz\\app.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(DestroyIcon(icon));
    DeleteDC(dc);

    // Cleared so that the code checked below must come from this load and not from an earlier
    // call.
    SetLastError(0);
    EXPECT_EQ(LoadImageW(nullptr, u"C:\\Skinz\\missing.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Has the right signature but ends after five bytes, so the file is found and its contents are
    // refused: a different error from a missing file.
    Write("broken.bmp", {'B', 'M', 1, 2, 3});
    EXPECT_EQ(LoadImageW(nullptr, u"C:\\Skinz\\broken.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // Parent steps that climb above the drive's root must not load anything; just the null result
    // is checked, not the error code.
    EXPECT_EQ(LoadImageW(nullptr, u"C:\\..\\..\\etc\\passwd", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE),
              nullptr);
}

TEST(IconTest, DrawingMasksTheTransparentPixels) {
    HICON icon = CreateIconFromResourceEx(nullptr, 0, TRUE, 0x30000, 0, 0, 0);
    EXPECT_EQ(icon, nullptr);
    auto bytes = IconImageBytes(4, 0x00FF0000);
    // Width and height 0, without a default-size flag, keep the image's own 4 x 4 size.
    icon = CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), TRUE, 0x30000,
                                    0, 0, 0);
    ASSERT_NE(icon, nullptr);
    struct Case {
        UINT flags;
        COLORREF left, right; // the transparent column and an opaque one
    };
    // DI_MASK keeps the destination where the mask is set and blackens the rest. DI_IMAGE ignores
    // the mask, so the black left column shows. DI_NORMAL combines both: the masked column keeps
    // 9, 9, 9 and the other gets the icon's red. The image's alpha bytes are all 0, so
    // transparency comes from the mask here.
    const Case cases[] = {
        {DI_NORMAL, RGB(9, 9, 9), RGB(255, 0, 0)},
        {DI_MASK, RGB(9, 9, 9), RGB(0, 0, 0)},
        {DI_IMAGE, RGB(0, 0, 0), RGB(255, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        gdi_test::Canvas canvas(8, 8, RGB(9, 9, 9));
        SetTextColor(canvas.dc(), RGB(1, 2, 3)); // the DC's colours do not matter
        ASSERT_TRUE(DrawIconEx(canvas.dc(), 2, 2, icon, 0, 0, 0, nullptr, c.flags));
        // The icon is drawn at x = 2, which puts its transparent column at 2 and its first opaque
        // one at 3.
        EXPECT_EQ(canvas.At(2, 3), c.left);
        EXPECT_EQ(canvas.At(3, 3), c.right);
        EXPECT_EQ(canvas.At(6, 3), RGB(9, 9, 9)); // outside the 4 x 4 icon
    }
    gdi_test::Canvas big(16, 16, RGB(9, 9, 9));
    // Drawing 4 x 4 at 8 x 8 doubles each column, so transparent column 0 covers x = 0 and 1, and
    // red starts at x = 2.
    DrawIconEx(big.dc(), 0, 0, icon, 8, 8, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(big.At(1, 1), RGB(9, 9, 9));
    EXPECT_EQ(big.At(2, 1), RGB(255, 0, 0));
    EXPECT_TRUE(DestroyIcon(icon));
    // The first call ended the handle's life, so destroying it again must fail.
    EXPECT_FALSE(DestroyIcon(icon));
}

TEST(IconTest, IconsWithAlphaBlendOverTheDestination) {
    auto bytes = IconImageBytes(2, 0x80FF0000); // half-transparent red
    HICON icon = CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), TRUE,
                                          0x30000, 0, 0, 0);
    gdi_test::Canvas canvas(2, 2, RGB(0, 0, 255));
    DrawIconEx(canvas.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    // Red is scaled by alpha 128 to 255 * 128 / 255 = 128, and the blue below keeps 255 * 127 /
    // 255 = 127. The stored red is 255, so the colour is not premultiplied in the icon's data.
    EXPECT_EQ(canvas.At(1, 0), RGB(128, 0, 127)); // blended by its alpha
    EXPECT_EQ(canvas.At(0, 0), RGB(0, 0, 255));   // alpha 0 leaves the destination
    DestroyIcon(icon);
}

TEST(IconTest, IconInfoHandsOutCopiesAndIndirectCreationCopiesTheBitmaps) {
    // An all-black mask has every bit clear, so the whole cursor is opaque.
    gdi_test::Canvas mask(4, 4, RGB(0, 0, 0), 1);
    gdi_test::Canvas colour(4, 4, RGB(0, 200, 0));
    // FALSE in the first field makes this a cursor, with its hotspot at (1, 2).
    ICONINFO info{FALSE, 1, 2, mask.bitmap(), colour.bitmap()};
    HCURSOR cursor = CreateIconIndirect(&info);
    ASSERT_NE(cursor, nullptr);
    colour.Fill(RECT{0, 0, 4, 4}, RGB(1, 1, 1)); // the cursor kept its own copy
    ICONINFO out{};
    ASSERT_TRUE(GetIconInfo(cursor, &out));
    EXPECT_FALSE(out.fIcon);
    EXPECT_EQ(out.xHotspot, 1u);
    EXPECT_EQ(out.yHotspot, 2u);
    EXPECT_NE(out.hbmColor, colour.bitmap());
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, out.hbmColor);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 200, 0));
    SelectObject(dc, old);
    DeleteDC(dc);
    // GetIconInfo hands ownership of both bitmaps to the caller. The colour one can be deleted
    // only now that it is out of the DC.
    EXPECT_TRUE(DeleteObject(out.hbmColor));
    EXPECT_TRUE(DeleteObject(out.hbmMask));
    EXPECT_TRUE(DestroyCursor(cursor));
}

TEST(IconTest, SystemIconsAndCursorsAreSharedAndKept) {
    for (LPCWSTR id : {IDI_APPLICATION, IDI_ERROR, IDI_WARNING, IDI_INFORMATION, IDI_QUESTION}) {
        HICON icon = LoadIconW(nullptr, id);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(LoadIconW(nullptr, id), icon);
        // Destroying a shared icon reports success but keeps it, so the drawing below still works
        // with the same handle.
        EXPECT_TRUE(DestroyIcon(icon));
        gdi_test::Canvas canvas(32, 32, RGB(9, 9, 9));
        EXPECT_TRUE(DrawIcon(canvas.dc(), 0, 0, icon));
        EXPECT_EQ(canvas.At(0, 31), RGB(9, 9, 9)); // a corner stays transparent
        EXPECT_NE(canvas.At(16, 16), RGB(9, 9, 9));
    }
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(arrow, &info));
    EXPECT_EQ(info.xHotspot, 0u);
    EXPECT_EQ(info.yHotspot, 0u);
    // These are copies made for the caller, so deleting them leaves the shared arrow intact.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    SetLastError(0);
    // Id 1 names no system cursor, so the load gives null and sets the error.
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace
