#include "peers/installer/intel_hex.h"

#include <algorithm>

namespace peers::installer {
namespace {

constexpr std::uint32_t kRecordBytes = 16;
constexpr std::uint32_t kSegmentLimit = 0x100000;

void Record(std::string& out, std::uint8_t type, std::uint16_t address,
            std::span<const std::uint8_t> data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::uint8_t sum = 0;
    auto put = [&](std::uint8_t b) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
        sum = static_cast<std::uint8_t>(sum + b);
    };
    out.push_back(':');
    put(static_cast<std::uint8_t>(data.size()));
    put(static_cast<std::uint8_t>(address >> 8));
    put(static_cast<std::uint8_t>(address));
    put(type);
    for (const std::uint8_t b : data)
        put(b);
    const auto checksum = static_cast<std::uint8_t>(-sum);
    out.push_back(kDigits[checksum >> 4]);
    out.push_back(kDigits[checksum & 15]);
    out += "\r\n";
}

void Extended(std::string& out, std::uint8_t type, std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value)};
    Record(out, type, 0, bytes);
}

int Digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string HexRecordLine(std::uint8_t type, std::uint16_t address,
                          std::span<const std::uint8_t> data) {
    std::string line;
    Record(line, type, address, data);
    return line;
}

std::string WriteIntelHex(std::span<const std::uint8_t> bytes, std::uint32_t address) {
    std::string out;
    std::uint32_t segment = 0; // the upper bits the last extended record set
    bool linear = false;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(pos);
        const std::uint32_t upper = at & 0xFFFF0000u;
        if (upper != segment) {
            if (at < kSegmentLimit) {
                Extended(out, 0x02, static_cast<std::uint16_t>(upper >> 4));
            } else {
                if (!linear && segment != 0)
                    Extended(out, 0x02, 0);
                Extended(out, 0x04, static_cast<std::uint16_t>(upper >> 16));
                linear = true;
            }
            segment = upper;
        }
        const std::size_t n =
            std::min<std::size_t>({kRecordBytes, bytes.size() - pos, 0x10000u - (at & 0xFFFFu)});
        Record(out, 0x00, static_cast<std::uint16_t>(at), bytes.subspan(pos, n));
        pos += n;
    }
    Record(out, 0x01, 0, {});
    return out;
}

std::optional<std::vector<HexRecord>> ReadIntelHex(std::string_view text) {
    std::vector<HexRecord> records;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0)
            return std::nullopt;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i < line.size(); i += 2) {
            const int hi = Digit(line[i]), lo = Digit(line[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
        std::uint8_t sum = 0;
        for (const std::uint8_t b : bytes)
            sum = static_cast<std::uint8_t>(sum + b);
        if (sum != 0 || bytes.size() != std::size_t(bytes[0]) + 5)
            return std::nullopt;
        HexRecord r;
        r.type = bytes[3];
        r.address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
        r.data.assign(bytes.begin() + 4, bytes.end() - 1);
        records.push_back(std::move(r));
        if (records.back().type == 0x01)
            return records;
    }
    return std::nullopt;
}

} // namespace peers::installer
