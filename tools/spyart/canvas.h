// A small 32-bit canvas for drawing icons and toolbar images pixel by pixel, and the writers of
// the two file formats the resource compiler reads: ICO (32-bit colour with its AND mask) and
// 24-bit BMP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spyart {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};
inline constexpr Colour Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Colour{r, g, b, 255};
}

class Canvas {
public:
    Canvas(int width, int height, Colour fill = {});

    int Width() const { return width_; }
    int Height() const { return height_; }
    Colour At(int x, int y) const;

    // Drawing in the canvas's own pixels; whatever falls outside is dropped. The scale
    // multiplies every coordinate and size given (shapes designed on a 16-pixel grid drawn at
    // 32 pixels with scale 2), `ox`/`oy` move the origin (in pixels).
    void SetScale(int scale, int ox = 0, int oy = 0);
    void Dot(int x, int y, Colour c);
    void Fill(int x, int y, int w, int h, Colour c);
    void Frame(int x, int y, int w, int h, Colour c);
    void Line(int x0, int y0, int x1, int y1, Colour c);
    // A filled disc and a ring (one unit wide) centred at (cx, cy) with radius r, in half units
    // so that centres can lie between pixels.
    void Disc(int cx2, int cy2, int r2, Colour c);
    void Ring(int cx2, int cy2, int r2, Colour c);
    // A vertical gradient from `top` to `bottom` over the rectangle.
    void Gradient(int x, int y, int w, int h, Colour top, Colour bottom);

private:
    void Put(int px, int py, Colour c);

    int width_, height_;
    int scale_ = 1, ox_ = 0, oy_ = 0;
    std::vector<Colour> pixels_;
};

// An icon file of one or more images (transparent where alpha is 0).
std::vector<std::uint8_t> IconFile(const std::vector<const Canvas*>& images);
// A 24-bit bitmap file (alpha ignored).
std::vector<std::uint8_t> BitmapFile(const Canvas& image);

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace spyart
