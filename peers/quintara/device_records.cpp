#include "peers/quintara/device_records.h"

#include <algorithm>

#include "peers/quintara/byte_order.h"

namespace peers::quintara {

std::array<std::uint8_t, kDeviceInfoBytes>
BuildDeviceInfoRecord(const DeviceInfo& info, std::uint8_t stage, const FirmwareVersion& running) {
    std::array<std::uint8_t, kDeviceInfoBytes> r{};
    PutLe16(&r[0], static_cast<std::uint16_t>(kDeviceInfoBytes));
    PutLe16(&r[2], 1);
    for (std::size_t i = 0; i < info.identityWords.size(); ++i)
        PutLe16(&r[8 + 2 * i], info.identityWords[i]);
    std::copy(info.serial.begin(), info.serial.end(), r.begin() + 16);
    r[24] = stage;
    r[25] = running.major;
    r[26] = running.minor;
    r[27] = running.build;
    PutLe32(&r[88], info.boardId);
    return r;
}

std::array<std::uint8_t, kBootStatusBytes> BuildBootStatusRecord(std::uint8_t stage,
                                                                 std::uint8_t protocol,
                                                                 const FirmwareVersion& running,
                                                                 bool wrongMagic) {
    std::array<std::uint8_t, kBootStatusBytes> r{kBootMagic[0], kBootMagic[1], kBootMagic[2],
                                                 stage,         protocol,      running.major,
                                                 running.minor, running.build};
    if (wrongMagic)
        r[2] ^= 0xFF;
    return r;
}

} // namespace peers::quintara
