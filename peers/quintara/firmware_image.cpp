#include "peers/quintara/firmware_image.h"

#include <algorithm>
#include <array>

#include "peers/quintara/byte_order.h"
#include "peers/quintara/crc32.h"

namespace peers::quintara {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {'Q', 'X', 'I', 'M', 'A', 'G', 'E', 0x1A};
constexpr std::size_t kCrcOffset = 20;

} // namespace

void WriteImageMarker(const ImageMarker& marker, std::span<std::uint8_t, kImageMarkerSize> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy(kSignature.begin(), kSignature.end(), out.begin());
    out[8] = static_cast<std::uint8_t>(marker.kind);
    out[9] = marker.stage;
    out[10] = marker.protocol;
    out[11] = marker.version.major;
    out[12] = marker.version.minor;
    out[13] = marker.version.build;
    PutLe16(&out[14], marker.fpgaId);
    PutLe32(&out[16], marker.length);
    PutLe32(&out[kCrcOffset], marker.crc);
}

std::optional<ImageMarker> ReadImageMarker(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kImageMarkerSize ||
        !std::equal(kSignature.begin(), kSignature.end(), bytes.begin()))
        return std::nullopt;
    ImageMarker m;
    m.kind = static_cast<ImageKind>(bytes[8]);
    m.stage = bytes[9];
    m.protocol = bytes[10];
    m.version = {bytes[11], bytes[12], bytes[13]};
    m.fpgaId = Le16(&bytes[14]);
    m.length = Le32(&bytes[16]);
    m.crc = Le32(&bytes[kCrcOffset]);
    return m;
}

std::uint32_t ImageCrc(std::span<const std::uint8_t> image) {
    if (image.size() < kImageMarkerSize)
        return Crc32(image);
    static constexpr std::uint8_t kZero[4] = {};
    std::uint32_t crc = Crc32(image.first(kCrcOffset));
    crc = Crc32(kZero, crc);
    return Crc32(image.subspan(kCrcOffset + 4), crc);
}

void SealImage(std::span<std::uint8_t> image) {
    if (image.size() < kImageMarkerSize)
        return;
    PutLe32(&image[16], static_cast<std::uint32_t>(image.size()));
    PutLe32(&image[kCrcOffset], ImageCrc(image));
}

ImageCheck CheckImage(std::span<const std::uint8_t> bytes, ImageMarker* marker) {
    const auto m = ReadImageMarker(bytes);
    if (!m)
        return ImageCheck::NoMarker;
    if (m->length < kImageMarkerSize || m->length > bytes.size())
        return ImageCheck::Truncated;
    if (marker != nullptr)
        *marker = *m;
    return ImageCrc(bytes.first(m->length)) == m->crc ? ImageCheck::Ok : ImageCheck::CrcMismatch;
}

const char* ImageKindName(ImageKind kind) {
    switch (kind) {
    case ImageKind::BootLoader:
        return "boot loader";
    case ImageKind::Application:
        return "application firmware";
    case ImageKind::FpgaBitstream:
        return "FPGA bitstream";
    }
    return "unknown image";
}

const char* ImageCheckName(ImageCheck check) {
    switch (check) {
    case ImageCheck::Ok:
        return "ok";
    case ImageCheck::NoMarker:
        return "no image marker";
    case ImageCheck::Truncated:
        return "truncated";
    case ImageCheck::CrcMismatch:
        return "CRC mismatch";
    }
    return "?";
}

} // namespace peers::quintara
