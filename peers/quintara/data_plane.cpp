#include "peers/quintara/data_plane.h"

namespace peers::quintara {

using platform::usb::InAnswer;
using platform::usb::IsoAnswer;
using platform::usb::Response;

DataPlaneParts::DataPlaneParts(const DataPlaneOptions& options)
    : messages(options.messages, registers, spi, i2c, gpio), audio(options.audio) {
    registers.SetFpgaId(options.fpgaId);
}

DataPlane::DataPlane(const DataPlaneOptions& options) : options_(options), parts_(options) {}

BusMicroframe DataPlane::NowLocked() {
    if (port_ != nullptr)
        lastNow_ = busClock_.Extend(port_->CurrentFrame(), port_->CurrentMicroframe());
    return lastNow_;
}

BusMicroframe DataPlane::AtLocked(std::uint32_t frame, std::uint32_t microframe) {
    lastNow_ = busClock_.Extend(frame, microframe);
    return lastNow_;
}

bool DataPlane::SettleLocked(BusMicroframe now) {
    parts_.audio.Configure(AudioSettledAt(now), parts_.alternateSetting, parts_.registers);
    const auto due = parts_.messages.NextDue(now);
    return due.has_value();
}

void DataPlane::Notify(bool ready) {
    platform::usb::BusPort* port = nullptr;
    {
        std::lock_guard lock(mutex_);
        port = port_;
    }
    if (ready && port != nullptr)
        port->InterruptInReady(options_.messageInEndpoint);
}

void DataPlane::Attached(platform::usb::BusPort& port) {
    std::lock_guard lock(mutex_);
    port_ = &port;
}

void DataPlane::Detached() {
    std::lock_guard lock(mutex_);
    port_ = nullptr;
}

void DataPlane::Reset() {
    std::lock_guard lock(mutex_);
    parts_.registers.Reset();
    parts_.spi.Reset();
    parts_.i2c.ClearLog();
    parts_.gpio.Reset();
    parts_.messages.Reset();
    parts_.audio.Reset();
    parts_.alternateSetting = 0;
}

void DataPlane::SetAlternateSetting(std::uint8_t alternateSetting) {
    std::lock_guard lock(mutex_);
    parts_.alternateSetting = alternateSetting;
    parts_.audio.Configure(AudioSettledAt(NowLocked()), alternateSetting, parts_.registers);
}

void DataPlane::SetFpgaId(std::uint16_t id) {
    std::lock_guard lock(mutex_);
    parts_.registers.SetFpgaId(id);
}

Response DataPlane::MessageOut(std::span<const std::uint8_t> transfer) {
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        if (parts_.messages.TakeOutTransferFault())
            return Response::Error;
        const BusMicroframe now = NowLocked();
        parts_.messages.Receive(now, transfer);
        ready = SettleLocked(now);
    }
    Notify(ready);
    return Response::Ack;
}

InAnswer DataPlane::MessageIn(std::span<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    return parts_.messages.Deliver(NowLocked(), buffer);
}

IsoAnswer DataPlane::AudioIn(std::uint32_t frame, std::uint32_t microframe,
                             std::span<std::uint8_t> packet) {
    std::lock_guard lock(mutex_);
    return parts_.audio.InPacket(AtLocked(frame, microframe), packet);
}

IsoAnswer DataPlane::AudioOut(std::uint32_t frame, std::uint32_t microframe,
                              std::span<const std::uint8_t> packet) {
    std::lock_guard lock(mutex_);
    return parts_.audio.OutPacket(AtLocked(frame, microframe), packet);
}

std::optional<BusMicroframe> DataPlane::NextMessageDue() {
    std::lock_guard lock(mutex_);
    return parts_.messages.NextDue(NowLocked());
}

void DataPlane::Sync() {
    std::lock_guard lock(mutex_);
    const BusMicroframe now = NowLocked();
    parts_.audio.AdvanceTo(AudioSettledAt(now));
    parts_.messages.NextDue(now);
}

DataPlane::Access::Access(DataPlane& plane)
    : plane_(plane), lock_(plane.mutex_), now_(plane.NowLocked()) {
    plane_.parts_.audio.AdvanceTo(AudioSettledAt(now_));
}

DataPlane::Access::~Access() {
    const bool ready = plane_.SettleLocked(now_);
    lock_.unlock();
    plane_.Notify(ready);
}

} // namespace peers::quintara
