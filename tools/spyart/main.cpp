// quintara-spyart FOLDER: draws the diagnostics tool's pictures and writes them into FOLDER as
// the files its resource script names: the program icon (16 and 32 pixels), the eight tree
// icons (16 pixels) and the command bar's toolbar bitmap (eight 16 x 15 images on the
// toolbar's grey). The checked-in files under diag/res are this tool's output.
#include <cstdio>
#include <string>

#include "tools/spyart/canvas.h"

namespace {

using spyart::Canvas;
using spyart::Colour;
using spyart::Rgb;

constexpr Colour kInk = Rgb(36, 44, 62);
constexpr Colour kWhite = Rgb(255, 255, 255);
constexpr Colour kPaper = Rgb(250, 250, 246);
constexpr Colour kLine = Rgb(150, 156, 168);
constexpr Colour kBlue = Rgb(44, 108, 200);
constexpr Colour kBlueLight = Rgb(160, 200, 244);
constexpr Colour kGreen = Rgb(36, 156, 70);
constexpr Colour kOrange = Rgb(226, 124, 28);
constexpr Colour kRed = Rgb(206, 36, 40);
constexpr Colour kGrey = Rgb(150, 152, 158);
constexpr Colour kYellow = Rgb(240, 200, 80);
constexpr Colour kToolbarGrey = Rgb(192, 192, 192);

// The interface seen from the front: a dark box with a lit lamp and two knobs.
void DeviceBox(Canvas& c, int x, int y, int w, int h) {
    c.Gradient(x, y, w, h, Rgb(118, 136, 168), Rgb(58, 72, 98));
    c.Frame(x, y, w, h, kInk);
    c.Fill(x + 2, y + h / 2 - 1, 2, 2, Rgb(80, 230, 110));
    c.Disc(2 * (x + w - 8) + 1, 2 * (y + h / 2), 3, Rgb(210, 216, 226));
    c.Disc(2 * (x + w - 4) + 1, 2 * (y + h / 2), 3, Rgb(210, 216, 226));
}

// The program: the interface under a magnifying glass.
void AppIcon(Canvas& c) {
    DeviceBox(c, 0, 6, 12, 8);
    c.Disc(20, 12, 10, kBlueLight);
    c.Ring(20, 12, 10, kBlue);
    c.Ring(20, 12, 11, kInk);
    c.Dot(8, 4, kWhite);
    c.Line(13, 10, 15, 12, kInk);
    c.Line(14, 10, 15, 11, kInk);
    c.Line(13, 11, 14, 12, kInk);
}

void DeviceIcon(Canvas& c) {
    DeviceBox(c, 0, 4, 16, 9);
}

// The trace mask: a list of bits with ticks.
void TraceIcon(Canvas& c) {
    c.Fill(2, 0, 12, 16, kPaper);
    c.Frame(2, 0, 12, 16, kInk);
    for (int row = 0; row < 4; ++row) {
        const int y = 2 + row * 3 + (row > 1 ? 1 : 0);
        c.Frame(4, y, 3, 3, kInk);
        if (row != 2) {
            c.Dot(5, y + 1, kGreen);
            c.Dot(4, y, kGreen);
            c.Dot(6, y + 2, kGreen);
        }
        c.Fill(8, y + 1, 4, 1, kLine);
    }
}

// An ASIO host: a program window playing a wave.
void AsioHostIcon(Canvas& c) {
    c.Gradient(0, 2, 16, 12, Rgb(156, 104, 210), Rgb(88, 46, 140));
    c.Frame(0, 2, 16, 12, kInk);
    c.Fill(1, 3, 14, 2, Rgb(196, 170, 232));
    const int wave[] = {9, 8, 7, 7, 8, 9, 10, 11, 11, 10, 9, 8, 8, 9};
    for (int x = 0; x < 13; ++x)
        c.Line(x + 1, wave[x], x + 2, wave[x + 1], kWhite);
}

// A stream: packets flowing along an arrow, into the host (left) or out of it (right).
void StreamIcon(Canvas& c, bool in, Colour colour) {
    for (int i = 0; i < 3; ++i) {
        const int x = in ? 9 + i * 2 : 1 + i * 2;
        c.Fill(x, 7, 1, 3, colour);
    }
    const int tip = in ? 0 : 15;
    const int dir = in ? 1 : -1;
    for (int i = 0; i < 7; ++i)
        c.Line(tip + dir * i, 8 - i, tip + dir * i, 8 + i, colour);
    c.Line(tip, 8, tip + dir * 6, 2, kInk);
    c.Line(tip, 8, tip + dir * 6, 14, kInk);
    c.Line(tip + dir * 6, 2, tip + dir * 6, 14, kInk);
}

// A port, channel or group: a jack socket; grey with a red stroke when not connected.
void JackIcon(Canvas& c, bool connected) {
    const Colour body = connected ? kBlue : kGrey;
    c.Disc(16, 16, 14, body);
    c.Ring(16, 16, 14, kInk);
    c.Disc(16, 16, 6, kInk);
    c.Disc(16, 16, 3, connected ? kYellow : kLine);
    if (!connected) {
        c.Line(1, 14, 14, 1, kRed);
        c.Line(2, 14, 14, 2, kRed);
    }
}

// The driver information: an "i" on a blue disc.
void InfoIcon(Canvas& c) {
    c.Disc(16, 16, 15, kBlue);
    c.Ring(16, 16, 15, kInk);
    c.Fill(7, 3, 2, 2, kWhite);
    c.Fill(7, 6, 2, 6, kWhite);
    c.Fill(6, 6, 1, 1, kWhite);
    c.Fill(6, 11, 4, 1, kWhite);
}

// The toolbar's images, each 16 x 15 at `x`.
void Page(Canvas& c, int x, int y, int w, int h) {
    c.Fill(x, y, w, h, kPaper);
    c.Frame(x, y, w, h, kInk);
}

void Toolbar(Canvas& c) {
    // New: a page with a folded corner.
    Page(c, 3, 1, 10, 13);
    c.Fill(10, 1, 3, 3, kToolbarGrey);
    c.Line(10, 1, 10, 3, kInk);
    c.Line(10, 3, 12, 3, kInk);
    c.Line(10, 1, 12, 3, kInk);
    // Open: a folder.
    c.SetScale(1, 16, 0);
    c.Fill(1, 3, 6, 2, kYellow);
    c.Frame(1, 3, 6, 2, kInk);
    c.Fill(1, 5, 13, 8, kYellow);
    c.Frame(1, 5, 13, 8, kInk);
    c.Fill(2, 7, 11, 1, Rgb(255, 236, 160));
    // Save: a disk.
    c.SetScale(1, 32, 0);
    c.Fill(1, 1, 13, 13, kBlue);
    c.Frame(1, 1, 13, 13, kInk);
    c.Fill(4, 2, 7, 5, kPaper);
    c.Fill(4, 9, 7, 5, Rgb(40, 50, 70));
    c.Fill(8, 10, 2, 3, kWhite);
    // Cut: scissors.
    c.SetScale(1, 48, 0);
    c.Line(4, 1, 9, 9, kInk);
    c.Line(11, 1, 6, 9, kInk);
    c.Ring(10, 24, 6, kInk);
    c.Ring(20, 24, 6, kInk);
    // Copy: two pages.
    c.SetScale(1, 64, 0);
    Page(c, 1, 1, 8, 10);
    Page(c, 6, 4, 8, 10);
    for (int y = 6; y < 13; y += 2)
        c.Fill(8, y, 4, 1, kLine);
    // Paste: a clipboard with a page.
    c.SetScale(1, 80, 0);
    c.Fill(1, 2, 10, 12, Rgb(168, 120, 70));
    c.Frame(1, 2, 10, 12, kInk);
    c.Fill(4, 1, 4, 3, kGrey);
    c.Frame(4, 1, 4, 3, kInk);
    Page(c, 6, 6, 8, 8);
    // Print: a printer with a sheet.
    c.SetScale(1, 96, 0);
    Page(c, 4, 1, 8, 5);
    c.Fill(1, 6, 14, 6, kGrey);
    c.Frame(1, 6, 14, 6, kInk);
    Page(c, 4, 10, 8, 4);
    c.Fill(12, 8, 2, 1, kGreen);
    // About: a blue question mark.
    c.SetScale(1, 112, 0);
    c.Fill(5, 2, 6, 2, kBlue);
    c.Fill(4, 3, 2, 3, kBlue);
    c.Fill(10, 3, 2, 4, kBlue);
    c.Fill(8, 7, 3, 2, kBlue);
    c.Fill(7, 8, 2, 3, kBlue);
    c.Fill(7, 12, 2, 2, kBlue);
    c.SetScale(1, 0, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quintara-spyart FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    bool ok = true;

    Canvas app16(16, 16), app32(32, 32);
    AppIcon(app16);
    app32.SetScale(2);
    AppIcon(app32);
    ok &= spyart::WriteFile(folder + "zentorspy.ico", spyart::IconFile({&app16, &app32}));

    struct Tree {
        const char* file;
        void (*draw)(Canvas&);
    };
    const Tree trees[] = {
        {"tree_device.ico", DeviceIcon},
        {"tree_trace.ico", TraceIcon},
        {"tree_asio_host.ico", AsioHostIcon},
        {"tree_in_stream.ico", [](Canvas& c) { StreamIcon(c, true, kGreen); }},
        {"tree_out_stream.ico", [](Canvas& c) { StreamIcon(c, false, kOrange); }},
        {"tree_port.ico", [](Canvas& c) { JackIcon(c, true); }},
        {"tree_unconnected.ico", [](Canvas& c) { JackIcon(c, false); }},
        {"tree_driver_info.ico", InfoIcon},
    };
    for (const Tree& tree : trees) {
        Canvas c(16, 16);
        tree.draw(c);
        ok &= spyart::WriteFile(folder + tree.file, spyart::IconFile({&c}));
    }

    Canvas bar(128, 15, kToolbarGrey);
    Toolbar(bar);
    ok &= spyart::WriteFile(folder + "toolbar.bmp", spyart::BitmapFile(bar));

    if (!ok) {
        std::fprintf(stderr, "quintara-spyart: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
