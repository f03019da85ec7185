// quintara-skinz: writes the control panel's skin folder ("Skinz") with its bitmaps, drawn
// with the machine's GDI, so that they are reproducible at build time.
// Usage: quintara-skinz <output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/skinz/skinz_art.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quintara-skinz <output folder>\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const skinz::Art& art : skinz::SkinArt()) {
        HBITMAP bitmap = skinz::Render(art);
        const auto bytes = skinz::EncodeBmp(bitmap);
        DeleteObject(bitmap);
        std::ofstream file(folder / art.fileName, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (bytes.empty() || !file) {
            std::fprintf(stderr, "quintara-skinz: cannot write %s\n",
                         (folder / art.fileName).string().c_str());
            return 1;
        }
    }
    return 0;
}
