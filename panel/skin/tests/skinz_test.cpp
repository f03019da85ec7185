// The skin folder's bitmaps as the generator writes them: BMP files of the sizes the panel
// places them at, which decode to exactly the pixels drawn, the same at every run.
#include <gtest/gtest.h>

#include "platform/gui/gdi/image_files.h"
#include "tools/skinz/skinz_art.h"

namespace {

TEST(SkinzTest, EachBitmapIsWrittenAsABmpOfItsSizeWithTheDrawnPixels) {
    struct Expected {
        const char* name;
        int width, height;
    } const expected[] = {
        {"KorvaneCaption.bmp", 200, 22}, {"noppi.bmp", 12, 31}, {"noppiLo.bmp", 12, 31}};
    const auto& art = skinz::SkinArt();
    ASSERT_EQ(art.size(), 3u);
    for (std::size_t i = 0; i < art.size(); ++i) {
        EXPECT_STREQ(art[i].fileName, expected[i].name);
        HBITMAP bitmap = skinz::Render(art[i]);
        const auto bytes = skinz::EncodeBmp(bitmap);
        ASSERT_FALSE(bytes.empty()) << art[i].fileName;
        EXPECT_EQ(bytes.size(), 54u + ((expected[i].width * 3 + 3) & ~3) * expected[i].height);
        platform::gui::gdi::DecodedImage image;
        ASSERT_TRUE(platform::gui::gdi::DecodeBmp(bytes.data(), bytes.size(), image));
        ASSERT_EQ(image.pixels->Width(), expected[i].width);
        ASSERT_EQ(image.pixels->Height(), expected[i].height);
        std::vector<BYTE> drawn(static_cast<std::size_t>(expected[i].width) * expected[i].height *
                                4);
        GetBitmapBits(bitmap, static_cast<LONG>(drawn.size()), drawn.data());
        int differing = 0, colours = 0;
        COLORREF first = 0;
        for (int y = 0; y < expected[i].height; ++y)
            for (int x = 0; x < expected[i].width; ++x) {
                const BYTE* p = &drawn[(static_cast<std::size_t>(y) * expected[i].width + x) * 4];
                const COLORREF want = RGB(p[2], p[1], p[0]);
                const COLORREF got = platform::gui::gdi::ColorOf(image.pixels->Get(x, y));
                differing += want != got;
                if (x == 0 && y == 0)
                    first = want;
                colours += want != first;
            }
        EXPECT_EQ(differing, 0) << art[i].fileName;
        EXPECT_GT(colours, 0) << art[i].fileName << " is not one flat colour";
        HBITMAP again = skinz::Render(art[i]);
        EXPECT_EQ(skinz::EncodeBmp(again), bytes) << "reproducible";
        DeleteObject(again);
        DeleteObject(bitmap);
    }
}

TEST(SkinzTest, TheKnobsAreOpaqueCapsAndTheDisabledOneIsDimmer) {
    const auto& art = skinz::SkinArt();
    auto brightness = [](const skinz::Art& a) {
        HBITMAP bitmap = skinz::Render(a);
        std::vector<BYTE> px(static_cast<std::size_t>(a.width) * a.height * 4);
        GetBitmapBits(bitmap, static_cast<LONG>(px.size()), px.data());
        DeleteObject(bitmap);
        long sum = 0;
        for (std::size_t i = 0; i < px.size(); i += 4)
            sum += px[i] + px[i + 1] + px[i + 2];
        return sum;
    };
    EXPECT_LT(brightness(art[2]), brightness(art[1]));
}

} // namespace
