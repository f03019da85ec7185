#include "platform/usb/tests/scripted_device.h"

#include <algorithm>
#include <cstring>

namespace usbtest {

using platform::usb::BusTime;
using platform::usb::ControlAnswer;
using platform::usb::InAnswer;
using platform::usb::InSchedule;
using platform::usb::IsoAnswer;
using platform::usb::Response;
using platform::usb::SetupPacket;

namespace {

void Put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

void Endpoint(std::vector<std::uint8_t>& v, std::uint8_t address, std::uint8_t type,
              std::uint16_t size, std::uint8_t interval) {
    v.insert(v.end(), {7, 5, address, type});
    Put16(v, size);
    v.push_back(interval);
}

void Interface(std::vector<std::uint8_t>& v, std::uint8_t number, std::uint8_t alternate,
               std::uint8_t endpoints) {
    v.insert(v.end(), {9, 4, number, alternate, endpoints, 0xFF, 0x01, 0x02, 0});
}

ControlAnswer Send(std::span<std::uint8_t> data, const std::vector<std::uint8_t>& bytes) {
    const std::size_t n = std::min(data.size(), bytes.size());
    std::memcpy(data.data(), bytes.data(), n);
    return {Response::Ack, n, 0};
}

bool Later(const BusTime& a, const BusTime& b) {
    const auto frames = static_cast<std::int32_t>(a.frame - b.frame);
    return frames > 0 || (frames == 0 && a.microframe > b.microframe);
}

} // namespace

ScriptedDevice::ScriptedDevice(Options options) : options_(std::move(options)) {}

void ScriptedDevice::Attached(platform::usb::BusPort& port) {
    std::lock_guard lock(mutex_);
    port_ = &port;
    ++attaches_;
    configuration_ = 0;
    alternate_ = 0;
}

void ScriptedDevice::Detached() {
    std::lock_guard lock(mutex_);
    port_ = nullptr;
}

std::vector<std::uint8_t> ScriptedDevice::ConfigurationDescriptor() const {
    const bool high = options_.speed == platform::usb::Speed::High;
    std::vector<std::uint8_t> body;
    Interface(body, 0, 0, 3);
    Endpoint(body, 0x01, 3, 64, high ? 4 : 1);
    Endpoint(body, 0x81, 3, 64, high ? 4 : 1);
    Endpoint(body, 0x02, 2, high ? 512 : 64, 0);
    Interface(body, 1, 0, 0);
    for (std::uint8_t alt = 1; alt <= 2; ++alt) {
        Interface(body, 1, alt, 2);
        Endpoint(body, 0x03, 5, static_cast<std::uint16_t>(options_.isoOutSize * alt), 1);
        Endpoint(body, 0x83, 5, static_cast<std::uint16_t>(options_.isoInSize * alt), 1);
    }
    std::vector<std::uint8_t> v{9, 2};
    Put16(v, static_cast<std::uint16_t>(9 + body.size()));
    v.insert(v.end(), {2, 1, 0, 0x80, 50});
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::optional<std::vector<std::uint8_t>>
ScriptedDevice::StringDescriptor(std::uint8_t index) const {
    std::u16string text;
    switch (index) {
    case 0:
        return std::vector<std::uint8_t>{4, 3, 0x09, 0x04};
    case 2:
        text = options_.product;
        break;
    case 3:
        text = options_.serial;
        break;
    default:
        return std::nullopt;
    }
    std::vector<std::uint8_t> v{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char16_t c : text)
        Put16(v, c);
    return v;
}

ControlAnswer ScriptedDevice::Control(const SetupPacket& setup, std::span<std::uint8_t> data) {
    VendorHook hook;
    {
        std::lock_guard lock(mutex_);
        setups_.push_back(setup);
        const std::uint8_t type = (setup.bmRequestType >> 5) & 3;
        if (type == 2) {
            hook = vendor_;
        } else if (type == 0) {
            switch (setup.bRequest) {
            case 6: { // GET_DESCRIPTOR
                const std::uint8_t kind = setup.wValue >> 8;
                if (kind == 1) {
                    std::vector<std::uint8_t> v{18, 1};
                    Put16(v, 0x0200);
                    v.insert(v.end(), {0, 0, 0, 64});
                    Put16(v, options_.vendorId);
                    Put16(v, options_.productId);
                    Put16(v, options_.bcdDevice);
                    v.insert(v.end(),
                             {1, 2, static_cast<std::uint8_t>(options_.serial.empty() ? 0 : 3), 1});
                    return Send(data, v);
                }
                if (kind == 2)
                    return Send(data, ConfigurationDescriptor());
                if (kind == 3)
                    if (auto s = StringDescriptor(static_cast<std::uint8_t>(setup.wValue)))
                        return Send(data, *s);
                return {Response::Stall, 0, 0};
            }
            case 5: // SET_ADDRESS
            case 1: // CLEAR_FEATURE
                return {Response::Ack, 0, 0};
            case 9: // SET_CONFIGURATION
                configuration_ = static_cast<std::uint8_t>(setup.wValue);
                alternate_ = 0;
                return {Response::Ack, 0, 0};
            case 11: // SET_INTERFACE
                if (setup.wIndex != 1 || setup.wValue > 2)
                    return {Response::Stall, 0, 0};
                alternate_ = static_cast<std::uint8_t>(setup.wValue);
                return {Response::Ack, 0, 0};
            default:
                return {Response::Stall, 0, 0};
            }
        } else {
            return {Response::Stall, 0, 0};
        }
    }
    if (hook)
        return hook(setup, data);
    if (setup.bmRequestType & 0x80)
        std::fill(data.begin(), data.end(), std::uint8_t{0xA5});
    return {Response::Ack, data.size(), 0};
}

Response ScriptedDevice::BulkOrInterruptOut(std::uint8_t endpoint,
                                            std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (outResponse_ == Response::Ack)
        outs_.emplace_back(endpoint, std::vector<std::uint8_t>(data.begin(), data.end()));
    return outResponse_;
}

InAnswer ScriptedDevice::BulkOrInterruptIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    ++inPolls_;
    if (endpoint != 0x81 || messages_.empty() || port_ == nullptr)
        return {false, Response::Ack, 0};
    const BusTime now{port_->CurrentFrame(), port_->CurrentMicroframe()};
    if (messages_.front().at && Later(*messages_.front().at, now))
        return {false, Response::Ack, 0};
    const auto& m = messages_.front().bytes;
    const std::size_t n = std::min(buffer.size(), m.size());
    std::memcpy(buffer.data(), m.data(), n);
    messages_.pop_front();
    return {true, Response::Ack, n};
}

IsoAnswer ScriptedDevice::IsoIn(std::uint8_t endpoint, std::uint32_t frame,
                                std::uint32_t microframe, std::span<std::uint8_t> packet) {
    std::lock_guard lock(mutex_);
    iso_.push_back({endpoint, frame, microframe, packet.size()});
    if (VanishingLocked())
        return {Response::NoResponse, 0};
    if (isoInResponse_ != Response::Ack)
        return {isoInResponse_, 0};
    const std::size_t n = std::min(options_.isoInAnswer, packet.size());
    std::fill(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0x11});
    if (n >= 8) {
        std::memcpy(packet.data(), &frame, 4);
        std::memcpy(packet.data() + 4, &microframe, 4);
    }
    return {Response::Ack, n};
}

IsoAnswer ScriptedDevice::IsoOut(std::uint8_t endpoint, std::uint32_t frame,
                                 std::uint32_t microframe, std::span<const std::uint8_t> packet) {
    std::lock_guard lock(mutex_);
    iso_.push_back({endpoint, frame, microframe, packet.size()});
    if (VanishingLocked())
        return {Response::NoResponse, 0};
    return {Response::Ack, packet.size()};
}

void ScriptedDevice::EndpointReset(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    resets_.push_back(endpoint);
}

InSchedule ScriptedDevice::NextIn(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    if (schedule_)
        return *schedule_;
    if (endpoint != 0x81 || messages_.empty())
        return {InSchedule::Kind::Nothing, {}};
    if (!messages_.front().at)
        return {InSchedule::Kind::At, {port_->CurrentFrame(), port_->CurrentMicroframe()}};
    return {InSchedule::Kind::At, *messages_.front().at};
}

void ScriptedDevice::SetVendorHook(VendorHook hook) {
    std::lock_guard lock(mutex_);
    vendor_ = std::move(hook);
}

void ScriptedDevice::QueueMessage(std::vector<std::uint8_t> message, std::optional<BusTime> at) {
    platform::usb::BusPort* port = nullptr;
    {
        std::lock_guard lock(mutex_);
        messages_.push_back({std::move(message), at});
        port = port_;
    }
    if (port != nullptr)
        port->InterruptInReady(0x81);
}

void ScriptedDevice::ForceSchedule(std::optional<InSchedule> schedule) {
    std::lock_guard lock(mutex_);
    schedule_ = schedule;
}

void ScriptedDevice::SetOutResponse(Response response) {
    std::lock_guard lock(mutex_);
    outResponse_ = response;
}

void ScriptedDevice::VanishAtIsoPacket(unsigned n) {
    std::lock_guard lock(mutex_);
    vanishAtIso_ = n;
}

bool ScriptedDevice::VanishingLocked() {
    if (vanishAtIso_ == 0 || iso_.size() != vanishAtIso_ || port_ == nullptr)
        return false;
    port_->Vanish();
    return true;
}

void ScriptedDevice::SetIsoInResponse(Response response) {
    std::lock_guard lock(mutex_);
    isoInResponse_ = response;
}

platform::usb::BusPort* ScriptedDevice::Port() {
    std::lock_guard lock(mutex_);
    return port_;
}

std::vector<SetupPacket> ScriptedDevice::Setups() {
    std::lock_guard lock(mutex_);
    return setups_;
}

std::vector<std::vector<std::uint8_t>> ScriptedDevice::OutTransfers(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::uint8_t>> v;
    for (const auto& [ep, bytes] : outs_)
        if (ep == endpoint)
            v.push_back(bytes);
    return v;
}

std::vector<IsoRecord> ScriptedDevice::Iso(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    std::vector<IsoRecord> v;
    for (const IsoRecord& r : iso_)
        if (r.endpoint == endpoint)
            v.push_back(r);
    return v;
}

std::vector<std::uint8_t> ScriptedDevice::Resets() {
    std::lock_guard lock(mutex_);
    return resets_;
}

unsigned ScriptedDevice::InPolls() {
    std::lock_guard lock(mutex_);
    return inPolls_;
}

unsigned ScriptedDevice::Attaches() {
    std::lock_guard lock(mutex_);
    return attaches_;
}

std::uint8_t ScriptedDevice::Configuration() {
    std::lock_guard lock(mutex_);
    return configuration_;
}

std::uint8_t ScriptedDevice::Alternate() {
    std::lock_guard lock(mutex_);
    return alternate_;
}

} // namespace usbtest
