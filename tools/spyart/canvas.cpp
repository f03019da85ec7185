#include "tools/spyart/canvas.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace spyart {
namespace {

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// BITMAPINFOHEADER for `width` x `height` rows of `bits` per pixel.
void InfoHeader(std::vector<std::uint8_t>& out, int width, int height, int bits, unsigned size) {
    Put32(out, 40);
    Put32(out, static_cast<unsigned>(width));
    Put32(out, static_cast<unsigned>(height));
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bits));
    Put32(out, 0); // BI_RGB
    Put32(out, size);
    Put32(out, 2835); // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
}

// The image of one icon entry: the colour rows (bottom-up, BGRA) and the AND mask.
std::vector<std::uint8_t> IconImage(const Canvas& c) {
    std::vector<std::uint8_t> out;
    const int maskStride = ((c.Width() + 31) / 32) * 4;
    const unsigned size =
        static_cast<unsigned>(c.Width() * c.Height() * 4 + maskStride * c.Height());
    InfoHeader(out, c.Width(), c.Height() * 2, 32, size);
    for (int y = c.Height() - 1; y >= 0; --y)
        for (int x = 0; x < c.Width(); ++x) {
            const Colour p = c.At(x, y);
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
            out.push_back(p.a);
        }
    for (int y = c.Height() - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<size_t>(maskStride), 0);
        for (int x = 0; x < c.Width(); ++x)
            if (c.At(x, y).a == 0)
                row[static_cast<size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

} // namespace

Canvas::Canvas(int width, int height, Colour fill)
    : width_(width), height_(height),
      pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

Colour Canvas::At(int x, int y) const {
    return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

void Canvas::SetScale(int scale, int ox, int oy) {
    scale_ = scale;
    ox_ = ox;
    oy_ = oy;
}

void Canvas::Put(int px, int py, Colour c) {
    if (px < 0 || py < 0 || px >= width_ || py >= height_)
        return;
    pixels_[static_cast<size_t>(py) * static_cast<size_t>(width_) + static_cast<size_t>(px)] = c;
}

void Canvas::Dot(int x, int y, Colour c) {
    for (int dy = 0; dy < scale_; ++dy)
        for (int dx = 0; dx < scale_; ++dx)
            Put(ox_ + x * scale_ + dx, oy_ + y * scale_ + dy, c);
}

void Canvas::Fill(int x, int y, int w, int h, Colour c) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            Dot(x + i, y + j, c);
}

void Canvas::Frame(int x, int y, int w, int h, Colour c) {
    Fill(x, y, w, 1, c);
    Fill(x, y + h - 1, w, 1, c);
    Fill(x, y, 1, h, c);
    Fill(x + w - 1, y, 1, h, c);
}

void Canvas::Line(int x0, int y0, int x1, int y1, Colour c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        Dot(x0, y0, c);
        if (x0 == x1 && y0 == y1)
            return;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Canvas::Disc(int cx2, int cy2, int r2, Colour c) {
    for (int y = (cy2 - r2) / 2 - 1; y <= (cy2 + r2) / 2 + 1; ++y)
        for (int x = (cx2 - r2) / 2 - 1; x <= (cx2 + r2) / 2 + 1; ++x) {
            const int px = 2 * x + 1 - cx2, py = 2 * y + 1 - cy2;
            if (px * px + py * py <= r2 * r2)
                Dot(x, y, c);
        }
}

void Canvas::Ring(int cx2, int cy2, int r2, Colour c) {
    const int inner = r2 - 2;
    for (int y = (cy2 - r2) / 2 - 1; y <= (cy2 + r2) / 2 + 1; ++y)
        for (int x = (cx2 - r2) / 2 - 1; x <= (cx2 + r2) / 2 + 1; ++x) {
            const int px = 2 * x + 1 - cx2, py = 2 * y + 1 - cy2;
            const int d = px * px + py * py;
            if (d <= r2 * r2 && d > inner * inner)
                Dot(x, y, c);
        }
}

void Canvas::Gradient(int x, int y, int w, int h, Colour top, Colour bottom) {
    for (int j = 0; j < h; ++j) {
        auto mix = [&](std::uint8_t a, std::uint8_t b) {
            return static_cast<std::uint8_t>(h <= 1 ? a : (a * (h - 1 - j) + b * j) / (h - 1));
        };
        Fill(x, y + j, w, 1,
             Colour{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), 255});
    }
}

std::vector<std::uint8_t> IconFile(const std::vector<const Canvas*>& images) {
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(images.size()));
    std::vector<std::vector<std::uint8_t>> bodies;
    for (const Canvas* c : images)
        bodies.push_back(IconImage(*c));
    unsigned offset = 6 + 16 * static_cast<unsigned>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(images[i]->Width() & 0xFF));
        out.push_back(static_cast<std::uint8_t>(images[i]->Height() & 0xFF));
        out.push_back(0); // colours
        out.push_back(0);
        Put16(out, 1);  // planes
        Put16(out, 32); // bits
        Put32(out, static_cast<unsigned>(bodies[i].size()));
        Put32(out, offset);
        offset += static_cast<unsigned>(bodies[i].size());
    }
    for (const auto& body : bodies)
        out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> BitmapFile(const Canvas& c) {
    const int stride = ((c.Width() * 3 + 3) / 4) * 4;
    const unsigned size = static_cast<unsigned>(stride * c.Height());
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 14 + 40 + size);
    Put32(out, 0);
    Put32(out, 14 + 40);
    InfoHeader(out, c.Width(), c.Height(), 24, size);
    for (int y = c.Height() - 1; y >= 0; --y) {
        int written = 0;
        for (int x = 0; x < c.Width(); ++x) {
            const Colour p = c.At(x, y);
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
            written += 3;
        }
        for (; written < stride; ++written)
            out.push_back(0);
    }
    return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

} // namespace spyart
