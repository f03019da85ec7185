#include "peers/quintara/quintara_device.h"

namespace peers::quintara {

using platform::usb::BusPort;
using platform::usb::ControlAnswer;
using platform::usb::InAnswer;
using platform::usb::IsoAnswer;
using platform::usb::Response;

QuintaraConfig QuintaraDevice::Normalised(QuintaraConfig config) {
    config.dataPlane.messageInEndpoint = kMessageInEndpoint;
    return config;
}

QuintaraDevice::QuintaraDevice(const QuintaraConfig& config)
    : speed_(config.speed), vendorId_(config.vendorId), productId_(config.productId),
      serial_(SerialText(config.serial)), plane_(Normalised(config).dataPlane),
      control_(Normalised(config)) {
    ControlPlane::Effects effects;
    control_.PowerOn(effects);
    Apply(effects, nullptr);

    // Sources and captures for ports the device does not have are left out.
    const QuintaraSignals& signals = config.signals;
    auto parts = plane_.Lock();
    for (const auto& i : signals.inputs)
        if (i.channel < 2 * kPortsPerDirection)
            parts->audio.SetInputSource(i.channel, i.source);
    for (const auto& i : signals.dsdInputs)
        if (i.port < kPortsPerDirection)
            parts->audio.SetDsdInputSource(i.port, i.source);
    for (const auto& o : signals.outputs)
        if (o.port < kPortsPerDirection)
            parts->audio.SetOutputCapture(o.port, o.sink);
    for (const auto& o : signals.dsdOutputs)
        if (o.port < kPortsPerDirection)
            parts->audio.SetDsdOutputCapture(o.port, o.sink);
    if (signals.spdifOut)
        parts->audio.AttachSpdifOutput(signals.spdifOut);
    // The S/PDIF source's clock starts with bus time, at the first attach.
    pendingSpdifIn_ = signals.spdifIn;
}

void QuintaraDevice::Apply(const ControlPlane::Effects& effects, BusPort* port) {
    if (effects.resetDataPlane)
        plane_.Reset();
    if (effects.fpgaId)
        plane_.SetFpgaId(*effects.fpgaId);
    if (effects.alternateSetting)
        plane_.SetAlternateSetting(*effects.alternateSetting);
    if (port == nullptr)
        return;
    if (effects.vanish)
        port->Vanish();
    else if (effects.reEnumerateMs)
        port->ReEnumerate(*effects.reEnumerateMs);
}

void QuintaraDevice::Attached(BusPort& port) {
    ControlPlane::Effects effects;
    std::shared_ptr<SpdifTransmitter> spdifIn;
    {
        std::lock_guard lock(mutex_);
        spdifIn = std::move(pendingSpdifIn_);
        port_ = &port;
        control_.SetFrame(port.CurrentFrame());
        if (powerLost_ || control_.Gone())
            control_.PowerOn(effects);
        powerLost_ = false;
        reEnumerating_ = false;
    }
    plane_.Attached(port);
    Apply(effects, nullptr);
    if (spdifIn) {
        auto parts = plane_.Lock();
        parts->audio.AttachSpdifInput(parts.Now(), std::move(spdifIn));
    }
}

void QuintaraDevice::Detached() {
    plane_.Detached();
    std::lock_guard lock(mutex_);
    port_ = nullptr;
    if (!reEnumerating_)
        powerLost_ = true;
}

ControlAnswer QuintaraDevice::Control(const platform::usb::SetupPacket& setup,
                                      std::span<std::uint8_t> data) {
    ControlPlane::Effects effects;
    ControlAnswer answer;
    BusPort* port = nullptr;
    {
        std::lock_guard lock(mutex_);
        StampLocked();
        answer = control_.Control(setup, data, effects);
        port = port_;
        if (effects.reEnumerateMs && !effects.vanish)
            reEnumerating_ = true;
    }
    Apply(effects, port);
    return answer;
}

QuintaraDevice::Route QuintaraDevice::RouteOf(std::uint8_t endpoint, bool iso) const {
    if (control_.Gone())
        return Route::Gone;
    if (!control_.EndpointExists(endpoint) || control_.Halted(endpoint))
        return Route::None;
    switch (control_.Layout()) {
    case FirmwareLayout::BootLoader:
        return !iso && endpoint == kFpgaEndpoint ? Route::Fpga : Route::None;
    case FirmwareLayout::Application:
        if (!iso && (endpoint == kMessageOutEndpoint || endpoint == kMessageInEndpoint))
            return Route::Messages;
        if (iso && (endpoint == kAudioOutEndpoint || endpoint == kAudioInEndpoint))
            return Route::Audio;
        return Route::None;
    case FirmwareLayout::Rom:
        return Route::None;
    }
    return Route::None;
}

Response QuintaraDevice::BulkOrInterruptOut(std::uint8_t endpoint,
                                            std::span<const std::uint8_t> data) {
    ControlPlane::Effects effects;
    Response response = Response::Stall;
    BusPort* port = nullptr;
    bool toPlane = false;
    {
        std::lock_guard lock(mutex_);
        if (control_.Layout() == FirmwareLayout::BootLoader) {
            StampLocked();
            response = control_.FpgaOut(endpoint, data, effects);
            port = port_;
        } else {
            const Route route = RouteOf(endpoint, false);
            if (route == Route::Gone)
                return Response::NoResponse;
            toPlane = route == Route::Messages && endpoint == kMessageOutEndpoint;
        }
    }
    if (toPlane)
        return plane_.MessageOut(data);
    Apply(effects, port);
    return response;
}

InAnswer QuintaraDevice::BulkOrInterruptIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer) {
    {
        std::lock_guard lock(mutex_);
        switch (RouteOf(endpoint, false)) {
        case Route::Gone:
            return {false, Response::NoResponse, 0};
        case Route::Messages:
            if (endpoint == kMessageInEndpoint)
                break;
            [[fallthrough]];
        default:
            return {true, Response::Stall, 0};
        }
    }
    return plane_.MessageIn(buffer);
}

IsoAnswer QuintaraDevice::IsoIn(std::uint8_t endpoint, std::uint32_t frame,
                                std::uint32_t microframe, std::span<std::uint8_t> packet) {
    ControlPlane::Effects effects;
    BusPort* port = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (endpoint != kAudioInEndpoint || RouteOf(endpoint, true) != Route::Audio)
            return {Response::NoResponse, 0};
        control_.SetFrame(frame);
        if (control_.CountIsoIn(effects))
            port = port_;
    }
    if (effects.vanish) {
        Apply(effects, port);
        return {Response::NoResponse, 0};
    }
    return plane_.AudioIn(frame, microframe, packet);
}

IsoAnswer QuintaraDevice::IsoOut(std::uint8_t endpoint, std::uint32_t frame,
                                 std::uint32_t microframe, std::span<const std::uint8_t> packet) {
    {
        std::lock_guard lock(mutex_);
        if (endpoint != kAudioOutEndpoint || RouteOf(endpoint, true) != Route::Audio)
            return {Response::NoResponse, 0};
    }
    return plane_.AudioOut(frame, microframe, packet);
}

void QuintaraDevice::EndpointReset(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    control_.EndpointReset(endpoint);
}

QuintaraState QuintaraDevice::State() const {
    std::lock_guard lock(mutex_);
    QuintaraState s = control_.Snapshot();
    s.attached = port_ != nullptr;
    return s;
}

std::vector<DeviceEvent> QuintaraDevice::Events() const {
    std::lock_guard lock(mutex_);
    return control_.Events();
}

void QuintaraDevice::AddControlFault(const ControlFault& fault) {
    std::lock_guard lock(mutex_);
    control_.AddControlFault(fault);
}

void QuintaraDevice::ClearControlFaults() {
    std::lock_guard lock(mutex_);
    control_.ClearControlFaults();
}

void QuintaraDevice::SetDescriptorFault(DescriptorFaultKind kind, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    control_.Descriptors().Set(kind, value);
}

void QuintaraDevice::ClearDescriptorFault(DescriptorFaultKind kind) {
    std::lock_guard lock(mutex_);
    control_.Descriptors().Clear(kind);
}

void QuintaraDevice::SetBootFaults(const BootFaults& faults) {
    std::lock_guard lock(mutex_);
    control_.SetBootFaults(faults);
}

void QuintaraDevice::SetVanishTrigger(const VanishTrigger& trigger) {
    std::lock_guard lock(mutex_);
    control_.SetVanishTrigger(trigger);
}

void QuintaraDevice::SetReEnumerationDelay(std::uint32_t ms) {
    std::lock_guard lock(mutex_);
    control_.SetReEnumerationDelay(ms);
}

void QuintaraDevice::ClearFaults() {
    std::lock_guard lock(mutex_);
    control_.ClearFaults();
}

void QuintaraDevice::Vanish() {
    ControlPlane::Effects effects;
    BusPort* port = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (port_ == nullptr)
            return;
        StampLocked();
        control_.Vanish(effects);
        port = port_;
    }
    Apply(effects, port);
}

void QuintaraDevice::StampLocked() {
    if (port_ != nullptr)
        control_.SetFrame(port_->CurrentFrame());
}

} // namespace peers::quintara
