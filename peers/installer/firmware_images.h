// Test firmware for the emulated interface: a boot loader and application firmware as Intel
// HEX files and an FPGA bitstream, each beginning with the marker block the interface
// recognises (peers/quintara/firmware_image.h) followed by deterministic filler. A corrupt
// image has one filler byte changed after its marker was sealed: the file itself is well
// formed, but the interface refuses it. A HEX file can also be damaged as text (HexFault):
// the image inside is intact, the file is not one a loader may send.
#pragma once

#include <cstdint>
#include <vector>

#include "peers/quintara/firmware_image.h"

namespace peers::installer {

// Where the code images are loaded in the interface's RAM: the application lies above the
// endpoint configuration the host writes at 0x0003, the boot loader above the application.
inline constexpr std::uint16_t kApplicationAddress = 0x0100;
inline constexpr std::uint16_t kBootLoaderAddress = 0x2000;

// Damage to a HEX file's text, in the middle of the file unless said otherwise; the file's
// CRC-32 is that of the damaged text.
enum class HexFault {
    None,
    UnknownRecordType,    // an extended linear address record (type 04) before a data record
    BadDigit,             // a data digit is 'G'
    NoEndRecord,          // the end-of-file record is missing
    BadChecksum,          // a data record's checksum is off by one
    AddressOutsideMemory, // a well-formed data record for 0xE600, the CPU control register,
                          // before the end record
};

struct ImageSpec {
    quintara::ImageKind kind = quintara::ImageKind::BootLoader;
    quintara::FirmwareVersion version;
    std::uint8_t stage = 0; // the stage the code reports (ignored for bitstreams)
    std::uint8_t protocol = 1;
    std::uint16_t fpgaId = 0;
    std::uint32_t bytes = 1024; // image size, marker included (at least the marker's)
    bool corrupt = false;
    HexFault hexFault = HexFault::None; // code images only
};

struct FirmwareImage {
    ImageSpec spec;
    std::vector<std::uint8_t> image; // the bytes as loaded into RAM or the FPGA
    std::uint16_t address = 0;       // RAM address of code images
    std::vector<std::uint8_t> file;  // the file: Intel HEX text, or the bitstream itself
    std::uint32_t fileCrc = 0;       // CRC-32 of the whole file
};

FirmwareImage MakeImage(const ImageSpec& spec);

} // namespace peers::installer
