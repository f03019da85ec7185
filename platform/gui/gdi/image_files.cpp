/*
 * Turns BMP, packed DIB, ICO/CUR and PNG icon bytes into surfaces. DIB data takes a common path:
 * ReadHeader fills a DibHeader, SizeAllowed and a range check vet it, then ColourTable and
 * ReadPixels produce 32-bit pixels. DecodeDib and DecodeBmp share DecodeDibAt and differ in how
 * the pixel offset is found. DecodeIco picks one directory entry and hands its bytes to
 * DecodeIconImage, which reads either a PNG or a DIB followed by its mask. The output argument is
 * filled after the last check that can fail, so a false result leaves it unchanged.
 */
#include "platform/gui/gdi/image_files.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "platform/gui/gdi/gdi_types.h"

namespace platform::gui::gdi {
namespace {

// Images larger than this are refused (the same bound as bitmaps created by callers).
constexpr std::int64_t kMaxPixels = 64 * 1024 * 1024;
constexpr std::int64_t kMaxSide = 32768;

// Little-endian reads that fail instead of reading past the end.
class Reader {
public:
    Reader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}
    // Written as a subtraction so that a huge offset or count cannot wrap around. With size 10,
    // offset 8 and count 4 the test is 4 <= 2, which fails.
    bool Has(std::size_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }
    // Does no range check, nor do U16 and At: callers must have covered the bytes with Has first.
    // The casts come before the shifts so that a high byte of 0x80 or more does not land in a sign
    // bit.
    std::uint32_t U32(std::size_t at) const {
        return static_cast<std::uint32_t>(data_[at]) |
               (static_cast<std::uint32_t>(data_[at + 1]) << 8) |
               (static_cast<std::uint32_t>(data_[at + 2]) << 16) |
               (static_cast<std::uint32_t>(data_[at + 3]) << 24);
    }
    std::uint16_t U16(std::size_t at) const {
        return static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8));
    }
    const BYTE* At(std::size_t at) const { return data_ + at; }
    std::size_t Size() const { return size_; }

private:
    // Borrowed: the bytes must outlive the reader and the pointers At hands out.
    const BYTE* data_;
    std::size_t size_;
};

// One form for the small and the large headers. The defaults count: a 12-byte header has no
// compression field, so `compression` stays 0, which is BI_RGB.
struct DibHeader {
    std::size_t headerSize = 0;
    // Sizes are held in 64 bits so that negating the lowest 32-bit height, or multiplying the two
    // sides, does not overflow.
    std::int64_t width = 0;
    std::int64_t height = 0; // signed: negative = top-down
    int bpp = 0;
    std::uint32_t compression = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    std::size_t colors = 0;
    std::size_t colorEntrySize = 4;
    std::size_t tableOffset = 0; // where the colour table starts
};

// Accepts a header only when its fields fit together, and leaves `colors`, `masks` and
// `tableOffset` ready for ColourTable and ReadPixels. It does not judge the size or check that the
// colour table is present; callers do both.
bool ReadHeader(const Reader& r, DibHeader& h) {
    if (!r.Has(0, 4))
        return false;
    h.headerSize = r.U32(0);
    // The core header holds unsigned 16-bit sizes, so it cannot describe a top-down image, and its
    // colour entries are 3 bytes rather than 4.
    if (h.headerSize == 12) {
        if (!r.Has(0, 12))
            return false;
        h.width = r.U16(4);
        h.height = r.U16(6);
        h.bpp = r.U16(10);
        h.colorEntrySize = 3;
    } else if (h.headerSize >= 40 && h.headerSize <= 1024) {
        if (!r.Has(0, h.headerSize))
            return false;
        h.width = static_cast<std::int32_t>(r.U32(4));
        h.height = static_cast<std::int32_t>(r.U32(8));
        h.bpp = r.U16(14);
        h.compression = r.U32(16);
        h.colors = r.U32(32);
    } else {
        return false;
    }
    if (r.U16(h.headerSize == 12 ? 8 : 12) != 1)
        return false; // planes
    h.tableOffset = h.headerSize;
    if (h.compression == BI_BITFIELDS) {
        if (h.bpp != 16 && h.bpp != 32)
            return false;
        // The masks follow a 40-byte header, or sit inside a larger one.
        const std::size_t at = 40;
        if (!r.Has(at, 12))
            return false;
        h.masks[0] = r.U32(at);
        h.masks[1] = r.U32(at + 4);
        h.masks[2] = r.U32(at + 8);
        // Without an alpha mask in the header masks[3] stays 0, and Channel then yields alpha 0
        // for each pixel.
        if (h.headerSize >= 56)
            h.masks[3] = r.U32(at + 12);
        // Masks behind a 40-byte header push the colour table back to offset 52; in a larger
        // header they are already counted in its size.
        if (h.headerSize == 40)
            h.tableOffset += 12;
    } else if (h.compression != BI_RGB) {
        return false; // compressed bitmaps are not read
    }
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
        return false;
    if (h.bpp <= 8) {
        const std::size_t most = std::size_t{1} << h.bpp;
        // A count of 0 means the full table, and an excessive one is cut to it: 4-bit images get
        // 16 entries for a stored 0 as well as for a stored 20.
        if (h.colors == 0 || h.colors > most)
            h.colors = most;
    } else {
        h.colors = 0;
    }
    // Plain 16-bit pixels carry no masks and are 5-5-5, with the top bit unused.
    if (h.bpp == 16 && h.compression == BI_RGB) {
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
    }
    return true;
}

// The sides are tested before the product. Both limits matter: 32768 x 2048 is exactly kMaxPixels
// and passes, while 32768 x 32768 passes the side test and fails on the area.
bool SizeAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           width * height <= kMaxPixels;
}

// DIB rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, giving (120 + 31) /
// 32 = 4 units, or 16 bytes.
std::size_t Stride(std::int64_t width, int bpp) {
    return static_cast<std::size_t>(((width * bpp + 31) / 32) * 4);
}

// A channel picked out by a bit mask and scaled to 8 bits.
BYTE Channel(std::uint32_t value, std::uint32_t mask) {
    // A zero mask would keep the loop below from ending and make the divisor zero.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const std::uint32_t max = mask >> shift;
    // Scales by the largest value the mask can hold, so a full channel becomes 255. Value 0x4000
    // under mask 0x7C00 is 16 of 31, giving 16 * 255 / 31 = 131.
    return static_cast<BYTE>(((value & mask) >> shift) * 255 / max);
}

// Reads `rows` rows of pixels starting at `offset` (stored bottom-up unless `topDown`) into a
// 32-bit surface; returns false when the bytes are too short.
bool ReadPixels(const Reader& r, const DibHeader& h, std::size_t offset, int width, int rows,
                bool topDown, const std::vector<Pixel>& table, Surface& out, bool& hasAlpha) {
    const std::size_t stride = Stride(width, h.bpp);
    // This one check covers the rows read below, so the loops index `src` without further tests.
    if (!r.Has(offset, stride * static_cast<std::size_t>(rows)))
        return false;
    for (int row = 0; row < rows; ++row) {
        const BYTE* src = r.At(offset + stride * static_cast<std::size_t>(row));
        // In a bottom-up image the first stored row is the lowest: with 10 rows, row 0 goes to y
        // 9.
        const int y = topDown ? row : rows - 1 - row;
        for (int x = 0; x < width; ++x) {
            Pixel p = 0;
            switch (h.bpp) {
            case 1:
            case 4:
            case 8: {
                const int perByte = 8 / h.bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits per pixel x 0 gets shift
                // 4 and x 1 gets shift 0; at 1 bit x 0 gets shift 7.
                const int shift = 8 - h.bpp * (x % perByte + 1);
                const std::size_t index = (src[x / perByte] >> shift) & ((1 << h.bpp) - 1);
                p = index < table.size() ? table[index] : 0; // beyond the table: black
                break;
            }
            case 16: {
                const std::uint32_t v =
                    static_cast<std::uint32_t>(src[2 * x] | (src[2 * x + 1] << 8));
                p = (static_cast<Pixel>(Channel(v, h.masks[0])) << 16) |
                    (static_cast<Pixel>(Channel(v, h.masks[1])) << 8) | Channel(v, h.masks[2]);
                break;
            }
            case 24:
                p = (static_cast<Pixel>(src[3 * x + 2]) << 16) |
                    (static_cast<Pixel>(src[3 * x + 1]) << 8) | src[3 * x];
                break;
            case 32: {
                std::uint32_t v;
                // Copied rather than read through a cast pointer, because the row may start at an
                // address not aligned for 32-bit reads.
                std::memcpy(&v, src + 4 * x, 4);
                if (h.compression == BI_BITFIELDS)
                    p = (static_cast<Pixel>(Channel(v, h.masks[3])) << 24) |
                        (static_cast<Pixel>(Channel(v, h.masks[0])) << 16) |
                        (static_cast<Pixel>(Channel(v, h.masks[1])) << 8) | Channel(v, h.masks[2]);
                else
                    p = v;
                // The flag is set here but not cleared, so callers start it at false.
                if (p >> 24)
                    hasAlpha = true;
                break;
            }
            }
            out.Set(x, y, p);
        }
    }
    return true;
}

// Entries are stored blue, green, red; a fourth byte is skipped by the entry size and the alpha
// stays 0. The caller must already have checked that the table lies within the data.
std::vector<Pixel> ColourTable(const Reader& r, const DibHeader& h) {
    std::vector<Pixel> table;
    for (std::size_t i = 0; i < h.colors; ++i) {
        const std::size_t at = h.tableOffset + i * h.colorEntrySize;
        table.push_back((static_cast<Pixel>(*r.At(at + 2)) << 16) |
                        (static_cast<Pixel>(*r.At(at + 1)) << 8) | *r.At(at));
    }
    return table;
}

// `r` starts at the DIB header, and a given `pixelOffset` counts from there too. Without one, the
// pixels are taken to follow the colour table directly.
bool DecodeDibAt(const Reader& r, std::size_t pixelOffset, bool pixelOffsetGiven,
                 DecodedImage& image) {
    DibHeader h;
    if (!ReadHeader(r, h))
        return false;
    const bool topDown = h.height < 0;
    const std::int64_t height = topDown ? -h.height : h.height;
    // Must come before ColourTable, which reads without checks, and before the surface is
    // allocated from these sizes.
    if (!SizeAllowed(h.width, height) || !r.Has(h.tableOffset, h.colors * h.colorEntrySize))
        return false;
    const std::vector<Pixel> table = ColourTable(r, h);
    const std::size_t offset =
        pixelOffsetGiven ? pixelOffset : h.tableOffset + h.colors * h.colorEntrySize;
    const int width = static_cast<int>(h.width);
    const int rows = static_cast<int>(height);
    auto colour = std::make_unique<Surface>(width, rows, 32);
    bool hasAlpha = false;
    if (!ReadPixels(r, h, offset, width, rows, topDown, table, *colour, hasAlpha))
        return false;
    if (h.bpp == 1) {
        // A monochrome bitmap stays monochrome, its bits set where the colour is nearer white.
        auto mono = std::make_unique<Surface>(width, rows, 1);
        // The pixels were decoded through the colour table first, so a file whose table lists
        // white before black still gets its bits the right way round.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                mono->SetBit(x, y, mono->NearestIndex(colour->Get(x, y)));
        image.pixels = std::move(mono);
    } else {
        image.pixels = std::move(colour);
    }
    image.hasAlpha = hasAlpha;
    return true;
}

const BYTE kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool DecodePngIcon(const BYTE* data, std::size_t size, IconImage& icon) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        return false;
    // The header has been read but no pixels yet, so an oversized image is refused before its
    // surface is allocated. Leaving before the finishing read means the reader's state has to be
    // freed by hand.
    if (!SizeAllowed(png.width, png.height)) {
        png_image_free(&png);
        return false;
    }
    // Asks for blue, green, red, alpha in memory, the byte order of a little-endian 32-bit pixel
    // with alpha on top. The format has to be set before the finishing read.
    png.format = PNG_FORMAT_BGRA;
    auto colour =
        std::make_unique<Surface>(static_cast<int>(png.width), static_cast<int>(png.height), 32);
    if (!png_image_finish_read(&png, nullptr, colour->Memory(),
                               static_cast<png_int_32>(colour->RowBytes()), nullptr)) {
        png_image_free(&png);
        return false;
    }
    icon.width = colour->Width();
    icon.height = colour->Height();
    icon.bitsPerPixel = 32;
    // A PNG brings no AND mask, but the icon code takes sizes from the mask, so one of matching
    // size is still made.
    icon.mask = std::make_unique<Surface>(icon.width, icon.height, 1);
    icon.color = std::move(colour);
    return true;
}

} // namespace

bool DecodeDib(const BYTE* data, std::size_t size, DecodedImage& image) {
    if (!data)
        return false;
    return DecodeDibAt(Reader(data, size), 0, false, image);
}

bool DecodeBmp(const BYTE* data, std::size_t size, DecodedImage& image) {
    if (!data || size < sizeof(BITMAPFILEHEADER) || data[0] != 'B' || data[1] != 'M')
        return false;
    const Reader file(data, size);
    // The size test above already guarantees the 14 header bytes that this read falls in.
    const std::uint32_t offBits = file.U32(10);
    if (offBits < sizeof(BITMAPFILEHEADER) || offBits > size)
        return false;
    const Reader dib(data + sizeof(BITMAPFILEHEADER), size - sizeof(BITMAPFILEHEADER));
    // The stored offset counts from the start of the file, while `dib` starts after the 14-byte
    // file header: a stored 54 becomes 40.
    return DecodeDibAt(dib, offBits - sizeof(BITMAPFILEHEADER), true, image);
}

// Does not touch `hotspot`, which a cursor's caller takes from elsewhere: the resource prefix or
// the ICO directory.
bool DecodeIconImage(const BYTE* data, std::size_t size, IconImage& icon) {
    if (!data)
        return false;
    if (size >= sizeof(kPngSignature) &&
        std::memcmp(data, kPngSignature, sizeof(kPngSignature)) == 0)
        return DecodePngIcon(data, size, icon);
    const Reader r(data, size);
    DibHeader h;
    if (!ReadHeader(r, h))
        return false;
    // The height counts the colour rows and the mask rows.
    if (h.height <= 0 || h.height % 2 != 0)
        return false;
    // A 32x32 icon stores height 64. Zero, odd and negative heights were refused above, so the
    // halves are equal and the rows bottom-up.
    const std::int64_t height = h.height / 2;
    if (!SizeAllowed(h.width, height) || !r.Has(h.tableOffset, h.colors * h.colorEntrySize))
        return false;
    const std::vector<Pixel> table = ColourTable(r, h);
    const int width = static_cast<int>(h.width);
    const int rows = static_cast<int>(height);
    const std::size_t colourOffset = h.tableOffset + h.colors * h.colorEntrySize;
    // For a 32x32 icon with 16 colours the pixels start at 40 + 16 * 4 = 104; 32 rows of 16 bytes
    // put the mask at 616.
    const std::size_t maskOffset =
        colourOffset + Stride(width, h.bpp) * static_cast<std::size_t>(rows);
    auto colour = std::make_unique<Surface>(width, rows, 32);
    bool hasAlpha = false;
    if (!ReadPixels(r, h, colourOffset, width, rows, false, table, *colour, hasAlpha))
        return false;
    // The AND mask: 1 bit per pixel, rows bottom-up.
    const std::size_t maskStride = Stride(width, 1);
    // ReadPixels checked the colour rows only, so the mask rows need a test of their own.
    if (!r.Has(maskOffset, maskStride * static_cast<std::size_t>(rows)))
        return false;
    icon.width = width;
    icon.height = rows;
    icon.bitsPerPixel = h.bpp;
    const bool monochrome = h.bpp == 1;
    // Twice the rows for a monochrome icon, whose null `color` tells later code to expect the
    // double-height layout.
    icon.mask = std::make_unique<Surface>(width, monochrome ? rows * 2 : rows, 1);
    for (int row = 0; row < rows; ++row) {
        const BYTE* src = r.At(maskOffset + maskStride * static_cast<std::size_t>(row));
        // Byte x >> 3, highest bit first: x 10 is bit 5 of byte 1.
        for (int x = 0; x < width; ++x)
            icon.mask->SetBit(x, rows - 1 - row, (src[x >> 3] >> (7 - (x & 7))) & 1);
    }
    if (monochrome) {
        // A monochrome icon keeps its XOR image below the AND mask.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                icon.mask->SetBit(x, rows + y, icon.mask->NearestIndex(colour->Get(x, y)));
    } else {
        icon.color = std::move(colour);
    }
    return true;
}

bool DecodeIco(const BYTE* data, std::size_t size, int cx, int cy, IconImage& icon) {
    if (!data)
        return false;
    const Reader r(data, size);
    // The directory starts with a reserved 0, then type 1 for icons or 2 for cursors, then the
    // image count.
    if (!r.Has(0, 6) || r.U16(0) != 0 || (r.U16(2) != 1 && r.U16(2) != 2))
        return false;
    const bool cursor = r.U16(2) == 2;
    const std::size_t count = r.U16(4);
    if (count == 0 || !r.Has(6, count * 16))
        return false;
    std::size_t best = 0;
    std::int64_t bestDistance = -1;
    int bestDepth = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + i * 16;
        // The directory keeps a side in one byte, where 0 stands for 256.
        const int w = data[e] ? data[e] : 256;
        const int h = data[e + 1] ? data[e + 1] : 256;
        // In a cursor these two bytes hold the hot spot's y, so they must not be compared as a
        // depth.
        const int depth = cursor ? 0 : r.U16(e + 6);
        const int wantW = cx > 0 ? cx : (data[6] ? data[6] : 256);
        const int wantH = cy > 0 ? cy : (data[7] ? data[7] : 256);
        const std::int64_t distance = std::abs(w - wantW) + std::abs(h - wantH);
        // A negative best distance means nothing is chosen yet. For a wanted 32x32, entries of
        // 16x16 and 48x48 both lie 32 away, so the deeper wins; at equal depth the earlier one
        // stays.
        if (bestDistance < 0 || distance < bestDistance ||
            (distance == bestDistance && depth > bestDepth)) {
            best = i;
            bestDistance = distance;
            bestDepth = depth;
        }
    }
    const std::size_t e = 6 + best * 16;
    const std::size_t bytes = r.U32(e + 8);
    const std::size_t offset = r.U32(e + 12);
    if (!r.Has(offset, bytes))
        return false;
    // The decoder gets just this entry's bytes, so offsets inside the image cannot reach its
    // neighbours in the file.
    if (!DecodeIconImage(r.At(offset), bytes, icon))
        return false;
    if (cursor)
        icon.hotspot = POINT{r.U16(e + 4), r.U16(e + 6)};
    return true;
}

} // namespace platform::gui::gdi
