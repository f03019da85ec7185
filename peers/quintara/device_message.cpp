#include "peers/quintara/device_message.h"

#include <algorithm>

namespace peers::quintara {

DeviceMessage MakeMessage(std::uint8_t code, std::span<const std::uint8_t> payload) {
    DeviceMessage m;
    const std::size_t n = std::min(payload.size(), kMaxMessagePayload);
    m.bytes[0] = code;
    m.bytes[1] = static_cast<std::uint8_t>(n);
    std::copy_n(payload.begin(), n, m.bytes.begin() + 2);
    m.length = n + 2;
    return m;
}

DeviceMessage MakeMessage(std::uint8_t code, std::initializer_list<std::uint8_t> payload) {
    return MakeMessage(code, std::span<const std::uint8_t>(payload.begin(), payload.size()));
}

DeviceMessage RawMessage(std::span<const std::uint8_t> bytes) {
    DeviceMessage m;
    m.length = std::min(bytes.size(), kMaxMessageBytes);
    std::copy_n(bytes.begin(), m.length, m.bytes.begin());
    return m;
}

DeviceMessage MakeErrorResponse(std::uint8_t sequence, DeviceError error,
                                std::uint8_t refusedCode) {
    return MakeMessage(kMsgCommand,
                       {kCmdError, sequence, static_cast<std::uint8_t>(error), refusedCode, 0, 0});
}

bool IsWellFramed(std::span<const std::uint8_t> transfer) {
    if (transfer.size() < 2 || transfer.size() > kMaxMessageBytes)
        return false;
    const std::size_t n = transfer[1];
    return n <= kMaxMessagePayload && n + 2 == transfer.size();
}

} // namespace peers::quintara
