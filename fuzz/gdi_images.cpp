// Image files as the GDI reads them from disk or resources: BMP files, packed DIBs, single
// icon images and ICO/CUR files. The first byte picks the reader and the icon size asked for.
#include <cstdint>

#include "fuzz/support/fuzz_input.h"
#include "platform/gui/gdi/image_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::gui::gdi;
    fuzz::Input input(data, size);
    const std::uint8_t pick = input.U8();
    const auto bytes = input.Rest();
    switch (pick % 4) {
    case 0: {
        DecodedImage image;
        DecodeBmp(bytes.data(), bytes.size(), image);
        break;
    }
    case 1: {
        DecodedImage image;
        DecodeDib(bytes.data(), bytes.size(), image);
        break;
    }
    case 2: {
        IconImage image;
        DecodeIconImage(bytes.data(), bytes.size(), image);
        break;
    }
    default: {
        static constexpr int kSizes[] = {0, 16, 32, 48};
        IconImage image;
        const int cx = kSizes[(pick >> 2) & 3];
        DecodeIco(bytes.data(), bytes.size(), cx, cx, image);
        break;
    }
    }
    return 0;
}
