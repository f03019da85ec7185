// quintara-cursors: writes the machine's cursor files, drawn here from character pictures, for
// the resource scripts of the machine's own images.
//
//   quintara-cursors hand <file.cur>     the pointing hand (hot spot at the fingertip)
//
// A cursor is 32 x 32 pixels in two colours and a mask: '#' black, '.' white, ' ' clear.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;

struct Picture {
    const char* name;
    int hotX, hotY;
    std::array<const char*, kSize> rows;
};

// clang-format off
constexpr Picture kHand = {"hand", 5, 0, {
    "     ##                         ",
    "    #..#                        ",
    "    #..#                        ",
    "    #..#                        ",
    "    #..#                        ",
    "    #..###                      ",
    "    #..#..###                   ",
    "    #..#..#..##                 ",
    "    #..#..#..#.#                ",
    " ## #..#..#..#..#               ",
    "#..##........#..#               ",
    "#...#...........#               ",
    " #..............#               ",
    "  #.............#               ",
    "  #............#                ",
    "   #...........#                ",
    "   #..........#                 ",
    "    #.........#                 ",
    "    #........#                  ",
    "     #.......#                  ",
    "     #.......#                  ",
    "     #########                  ",
    "", "", "", "", "", "", "", "", "", ""}};
// clang-format on

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

char At(const Picture& picture, int x, int y) {
    const char* row = picture.rows[static_cast<std::size_t>(y)];
    return x < static_cast<int>(std::strlen(row)) ? row[x] : ' ';
}

// The CUR file: one 1-bit image with its palette, colour rows and mask rows, bottom row first.
std::vector<std::uint8_t> CursorFile(const Picture& picture) {
    constexpr unsigned kRowBytes = kSize / 8;
    constexpr unsigned kImageBytes = 40 + 8 + 2 * kRowBytes * kSize;
    std::vector<std::uint8_t> file;
    Put16(file, 0);
    Put16(file, 2);
    Put16(file, 1);
    file.push_back(kSize);
    file.push_back(kSize);
    file.push_back(2);
    file.push_back(0);
    Put16(file, static_cast<unsigned>(picture.hotX));
    Put16(file, static_cast<unsigned>(picture.hotY));
    Put32(file, kImageBytes);
    Put32(file, 22);
    Put32(file, 40);
    Put32(file, kSize);
    Put32(file, 2 * kSize);
    Put16(file, 1);
    Put16(file, 1);
    for (int i = 0; i < 6; ++i)
        Put32(file, 0);
    Put32(file, 0x000000); // palette: black, white
    Put32(file, 0xFFFFFF);
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = kSize - 1; y >= 0; --y) {
            for (unsigned b = 0; b < kRowBytes; ++b) {
                std::uint8_t bits = 0;
                for (int x = 0; x < 8; ++x) {
                    const char c = At(picture, static_cast<int>(b * 8) + x, y);
                    const bool set = pass == 0 ? c == '.' : c == ' ';
                    if (set)
                        bits |= static_cast<std::uint8_t>(0x80 >> x);
                }
                file.push_back(bits);
            }
        }
    }
    return file;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != kHand.name) {
        std::fprintf(stderr, "usage: quintara-cursors hand <file.cur>\n");
        return 2;
    }
    const std::vector<std::uint8_t> bytes = CursorFile(kHand);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::fprintf(stderr, "quintara-cursors: cannot write %s\n", argv[2]);
        if (out != nullptr)
            std::fclose(out);
        return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
