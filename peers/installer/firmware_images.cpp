#include "peers/installer/firmware_images.h"

#include <algorithm>

#include "peers/installer/hex_faults.h"
#include "peers/installer/intel_hex.h"
#include "peers/quintara/crc32.h"

namespace peers::installer {

using quintara::ImageKind;

FirmwareImage MakeImage(const ImageSpec& spec) {
    FirmwareImage out;
    out.spec = spec;
    const std::size_t size = std::max<std::size_t>(spec.bytes, quintara::kImageMarkerSize);
    out.image.resize(size);

    // Filler from a generator seeded by what the image is, so that every kind and version
    // has its own bytes and the same ImageSpec always gives the same file.
    std::uint32_t state = 0x9E3779B9u ^ (static_cast<std::uint32_t>(spec.kind) << 24) ^
                          (spec.version.major << 16) ^ (spec.version.minor << 8) ^
                          spec.version.build;
    for (std::size_t i = quintara::kImageMarkerSize; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out.image[i] = static_cast<std::uint8_t>(state);
    }
    quintara::ImageMarker marker;
    marker.kind = spec.kind;
    marker.stage = spec.kind == ImageKind::FpgaBitstream ? 0 : spec.stage;
    marker.protocol = spec.protocol;
    marker.version = spec.version;
    marker.fpgaId = spec.kind == ImageKind::FpgaBitstream ? spec.fpgaId : 0;
    quintara::WriteImageMarker(
        marker, std::span<std::uint8_t>(out.image).first<quintara::kImageMarkerSize>());
    quintara::SealImage(out.image);
    if (spec.corrupt)
        out.image[size > quintara::kImageMarkerSize ? size - 1 : 0] ^= 0x5A;

    switch (spec.kind) {
    case ImageKind::BootLoader:
    case ImageKind::Application: {
        out.address = spec.kind == ImageKind::BootLoader ? kBootLoaderAddress : kApplicationAddress;
        const std::string hex = DamageHex(WriteIntelHex(out.image, out.address), spec.hexFault);
        out.file.assign(hex.begin(), hex.end());
        break;
    }
    case ImageKind::FpgaBitstream:
        out.file = out.image;
        break;
    }
    out.fileCrc = quintara::Crc32(out.file);
    return out;
}

} // namespace peers::installer
