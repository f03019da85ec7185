// How the interface recognises the code and bitstreams it is given. Every image begins with
// a 32-byte marker block (little-endian):
//
//   0   8  signature "QXIMAGE" followed by 0x1A
//   8   1  kind: 1 boot loader, 2 application firmware, 3 FPGA bitstream
//   9   1  the boot stage the code reports while it runs (2 for a boot loader, 3, 4 or 5 for
//          application firmware, 0 for a bitstream)
//   10  1  firmware protocol version
//   11  3  version: major, minor, build
//   14  2  FPGA id (bitstreams: what register 7 reports once the FPGA runs; else 0)
//   16  4  image length in bytes, marker included
//   20  4  CRC-32 of the image's bytes with these four bytes taken as zero
//   24  8  reserved, zero
//
// Code images are loaded into the controller's RAM with the marker at the image's first
// address; a bitstream carries the marker in its first bytes.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace peers::quintara {

enum class ImageKind : std::uint8_t { BootLoader = 1, Application = 2, FpgaBitstream = 3 };

struct FirmwareVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t build = 0;
    auto operator<=>(const FirmwareVersion&) const = default;
};

struct ImageMarker {
    ImageKind kind = ImageKind::BootLoader;
    std::uint8_t stage = 0;
    std::uint8_t protocol = 0;
    FirmwareVersion version;
    std::uint16_t fpgaId = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
    bool operator==(const ImageMarker&) const = default;
};

inline constexpr std::size_t kImageMarkerSize = 32;

// Writes the marker into the first kImageMarkerSize bytes of `out`.
void WriteImageMarker(const ImageMarker& marker, std::span<std::uint8_t, kImageMarkerSize> out);
// The marker at the start of `bytes`, or nullopt when the signature is not there.
std::optional<ImageMarker> ReadImageMarker(std::span<const std::uint8_t> bytes);

// The CRC-32 an image's marker must carry: over the image with the CRC field as zero.
std::uint32_t ImageCrc(std::span<const std::uint8_t> image);
// Fills the marker's length (the whole span) and CRC of an image that begins with a marker.
void SealImage(std::span<std::uint8_t> image);

enum class ImageCheck {
    Ok,
    NoMarker,    // no signature at the start
    Truncated,   // fewer bytes than the marker's length (or a length below the marker's size)
    CrcMismatch, // the bytes differ from what the marker's CRC describes
};

// Checks the image at the start of `bytes` (bytes beyond the marker's length are not part of
// it); on success, and for a CRC mismatch, `marker` receives the marker read.
ImageCheck CheckImage(std::span<const std::uint8_t> bytes, ImageMarker* marker);

const char* ImageKindName(ImageKind kind);
const char* ImageCheckName(ImageCheck check);

} // namespace peers::quintara
