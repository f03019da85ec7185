#include "peers/installer/hex_faults.h"

#include <cstdio>
#include <vector>

#include "peers/installer/intel_hex.h"

namespace peers::installer {
namespace {

constexpr std::size_t kTypeAt = 7; // ":" count(2) address(4) type(2)
constexpr std::size_t kDataAt = 9;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

bool IsRecordOfType(const std::string& line, const char* type) {
    return line.size() > kDataAt && line.compare(kTypeAt, 2, type) == 0;
}

} // namespace

std::string DamageHex(const std::string& hex, HexFault fault) {
    if (fault == HexFault::None)
        return hex;
    std::vector<std::string> lines = Lines(hex);
    std::vector<std::size_t> data;
    std::size_t end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (IsRecordOfType(lines[i], "00"))
            data.push_back(i);
        else if (IsRecordOfType(lines[i], "01") && end == lines.size())
            end = i;
    }
    if (data.empty())
        return hex;
    const std::size_t middle = data[data.size() / 2];
    std::string& line = lines[middle];
    switch (fault) {
    case HexFault::None:
        break;
    case HexFault::UnknownRecordType: {
        static constexpr std::uint8_t kUpper[2] = {0, 0};
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(middle),
                     HexRecordLine(0x04, 0, kUpper));
        break;
    }
    case HexFault::BadDigit:
        line[kDataAt] = 'G';
        break;
    case HexFault::NoEndRecord:
        if (end < lines.size())
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(end));
        break;
    case HexFault::BadChecksum: {
        const std::size_t at = line.find('\r') - 2;
        const unsigned sum = static_cast<unsigned>(std::stoul(line.substr(at, 2), nullptr, 16));
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", (sum + 1) & 0xFF);
        line.replace(at, 2, digits);
        break;
    }
    case HexFault::AddressOutsideMemory: {
        static constexpr std::uint8_t kRelease[1] = {0};
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end),
                     HexRecordLine(0x00, 0xE600, kRelease));
        break;
    }
    }
    std::string out;
    for (const std::string& l : lines)
        out += l;
    return out;
}

} // namespace peers::installer
