#include "device_host.h"

#include <algorithm>

#include "peers/installer/intel_hex.h"
#include "peers/quintara/control_plane.h"
#include "peers/quintara/fpga_loader.h"

namespace peers::quintara::test {

using platform::usb::Response;

DeviceHost::DeviceHost(QuintaraDevice& device, bool attach) : device_(device) {
    if (attach)
        Attach();
}

DeviceHost::~DeviceHost() {
    if (attached_)
        Detach();
}

void DeviceHost::Attach() {
    attached_ = true;
    attachAt_.reset();
    device_.Attached(*this);
}

void DeviceHost::Detach() {
    attached_ = false;
    device_.Detached();
}

void DeviceHost::ReEnumerate(std::uint32_t delayMs) {
    reEnumerations_.push_back(delayMs);
    Detach();
    attachAt_ = frame_ + delayMs;
}

void DeviceHost::Vanish() {
    ++vanishes_;
    Detach();
}

void DeviceHost::Advance(std::uint32_t ms) {
    frame_ += ms;
    if (attachAt_ && static_cast<std::int32_t>(frame_ - *attachAt_) >= 0)
        Attach();
}

void DeviceHost::Reconnect() {
    if (attachAt_)
        Advance(*attachAt_ - frame_);
    SetConfiguration(kConfigurationValue);
}

Answer DeviceHost::Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                           std::uint16_t index, std::uint16_t length,
                           std::span<const std::uint8_t> out) {
    std::vector<std::uint8_t> data(length, 0xCC);
    if ((requestType & 0x80) == 0)
        std::copy_n(out.begin(), std::min<std::size_t>(out.size(), length), data.begin());
    const platform::usb::SetupPacket setup{requestType, request, value, index, length};
    const auto a = device_.Control(setup, data);
    Answer answer{a.response, {}, a.length, a.delayMs};
    if ((requestType & 0x80) != 0 && a.response == Response::Ack)
        answer.data.assign(data.begin(), data.begin() + std::min<std::size_t>(a.length, length));
    return answer;
}

Answer DeviceHost::VendorIn(std::uint8_t request, std::uint16_t length, std::uint16_t value,
                            std::uint16_t index) {
    return Control(0xC0, request, value, index, length);
}

Answer DeviceHost::VendorOut(std::uint8_t request, std::span<const std::uint8_t> data,
                             std::uint16_t value, std::uint16_t index) {
    return Control(0x40, request, value, index, static_cast<std::uint16_t>(data.size()), data);
}

Answer DeviceHost::RamWrite(std::uint16_t address, std::span<const std::uint8_t> data) {
    return VendorOut(vendor_request::kRamWrite, data, address);
}

Answer DeviceHost::CpuHold(bool hold) {
    const std::uint8_t value[1] = {hold ? std::uint8_t{1} : std::uint8_t{0}};
    return RamWrite(CodeMemory::kCpuControl, value);
}

Answer DeviceHost::GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length) {
    return Control(0x80, 6, static_cast<std::uint16_t>(type << 8 | index),
                   type == usb_desc::kString ? kLanguageEnglishUs : 0, length);
}

Answer DeviceHost::SetConfiguration(std::uint8_t value) {
    return Control(0x00, 9, value, 0, 0);
}

Answer DeviceHost::SetInterface(std::uint8_t interface, std::uint8_t alternate) {
    return Control(0x01, 11, alternate, interface, 0);
}

std::optional<std::uint8_t> DeviceHost::Stage() {
    const Answer a = VendorIn(vendor_request::kBootStatus, kBootStatusBytes);
    if (!a.Ack() || a.length != kBootStatusBytes)
        return std::nullopt;
    return a.data[3];
}

bool DeviceHost::DownloadHex(std::string_view hex, const EndpointConfig* endpoints) {
    const auto records = installer::ReadIntelHex(hex);
    if (!records)
        return false;
    auto whole = [](const Answer& a, std::size_t n) { return a.Ack() && a.length == n; };
    if (!whole(CpuHold(true), 1))
        return false;
    for (const auto& r : *records) {
        if (r.type == 0x01)
            break;
        if (r.type != 0x00 || !whole(RamWrite(r.address, r.data), r.data.size()))
            return false;
    }
    if (endpoints != nullptr) {
        std::uint8_t bytes[kEndpointConfigBytes];
        EncodeEndpointConfig(*endpoints, bytes);
        if (!whole(RamWrite(CodeMemory::kEndpointConfigAddress, bytes), sizeof bytes))
            return false;
    }
    return whole(CpuHold(false), 1);
}

Answer DeviceHost::DownloadFpga(std::span<const std::uint8_t> bitstream, bool reverseBits) {
    constexpr std::size_t kChunk = 8192;
    const Answer start = VendorOut(vendor_request::kFpgaStart);
    if (!start.Ack())
        return start;
    for (std::size_t pos = 0; pos < bitstream.size(); pos += kChunk) {
        const auto part = bitstream.subspan(pos, std::min(kChunk, bitstream.size() - pos));
        std::vector<std::uint8_t> chunk;
        for (const std::uint8_t b : part)
            chunk.push_back(reverseBits ? FpgaLoader::ReverseBits(b) : b);
        if (chunk.size() < kChunk)
            chunk.insert(chunk.end(), 16, 0xFF);
        if (device_.BulkOrInterruptOut(kFpgaEndpoint, chunk) != Response::Ack)
            return {Response::Error, {}, 0, 0};
    }
    return VendorOut(vendor_request::kFpgaEnd);
}

} // namespace peers::quintara::test
