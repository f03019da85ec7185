// The software renderer's speed: block transfers with raster operations, stretching,
// alpha blending, gradients and text, on a 32-bit bitmap the size of a control panel page.
#include <benchmark/benchmark.h>

#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;

// A memory DC with a 32-bit bitmap selected.
struct Page {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(kWidth, kHeight, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    ~Page() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

void BM_BitBlt(benchmark::State& state) {
    Page dest, source;
    const auto rop = static_cast<DWORD>(state.range(0));
    for (auto _ : state)
        BitBlt(dest.dc, 0, 0, kWidth, kHeight, source.dc, 0, 0, rop);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_BitBlt)->Arg(SRCCOPY)->Arg(SRCINVERT)->Arg(MERGECOPY);

void BM_StretchBlt(benchmark::State& state) {
    Page dest, source;
    for (auto _ : state)
        StretchBlt(dest.dc, 0, 0, kWidth, kHeight, source.dc, 0, 0, kWidth / 3, kHeight / 3,
                   SRCCOPY);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_StretchBlt);

void BM_AlphaBlend(benchmark::State& state) {
    Page dest, source;
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, static_cast<BYTE>(state.range(0))};
    for (auto _ : state)
        AlphaBlend(dest.dc, 0, 0, kWidth, kHeight, source.dc, 0, 0, kWidth, kHeight, blend);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_AlphaBlend)->Arg(0)->Arg(AC_SRC_ALPHA);

void BM_GradientTriangles(benchmark::State& state) {
    Page page;
    TRIVERTEX v[5] = {{0, 0, 0x1C00, 0x2200, 0x2D00, 0},
                      {kWidth, 0, 0x1C00, 0x2200, 0x2D00, 0},
                      {kWidth, kHeight, 0x1C00, 0x2200, 0x2D00, 0},
                      {0, kHeight, 0x1C00, 0x2200, 0x2D00, 0},
                      {kWidth / 4, kHeight / 4, 0x5E00, 0x7400, 0x9700, 0}};
    GRADIENT_TRIANGLE mesh[4] = {{4, 0, 1}, {4, 1, 2}, {4, 2, 3}, {4, 3, 0}};
    for (auto _ : state)
        GradientFill(page.dc, v, 5, mesh, 4, GRADIENT_FILL_TRIANGLE);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GradientTriangles);

void BM_DrawText(benchmark::State& state) {
    Page page;
    HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                             static_cast<DWORD>(state.range(0)), 0, u"MS Shell Dlg 2");
    HGDIOBJ old = SelectObject(page.dc, font);
    SetBkMode(page.dc, TRANSPARENT);
    RECT r{0, 0, 200, 100};
    for (auto _ : state)
        DrawTextW(page.dc, u"The mixer's sample rate and buffer size follow the driver.", -1, &r,
                  DT_WORDBREAK);
    SelectObject(page.dc, old);
    DeleteObject(font);
}
BENCHMARK(BM_DrawText)->Arg(NONANTIALIASED_QUALITY)->Arg(DEFAULT_QUALITY);

} // namespace
