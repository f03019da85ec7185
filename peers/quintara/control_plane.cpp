#include "peers/quintara/control_plane.h"

#include <algorithm>

namespace peers::quintara {

using platform::usb::ControlAnswer;
using platform::usb::Response;
using platform::usb::SetupPacket;

namespace {

namespace std_request {
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kSetFeature = 3;
constexpr std::uint8_t kSetAddress = 5;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kGetInterface = 10;
constexpr std::uint8_t kSetInterface = 11;
} // namespace std_request

constexpr std::uint16_t kFeatureEndpointHalt = 0;
constexpr std::uint16_t kFeatureRemoteWakeup = 1;
constexpr std::uint8_t kRecipientDevice = 0;
constexpr std::uint8_t kRecipientInterface = 1;
constexpr std::uint8_t kRecipientEndpoint = 2;

constexpr ControlAnswer kStall{Response::Stall, 0, 0};

ControlAnswer Ack(std::size_t length = 0) {
    return {Response::Ack, length, 0};
}

// Copies an IN answer into the request's data stage (cut to wLength).
ControlAnswer Send(std::span<std::uint8_t> data, std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(data.size(), bytes.size());
    std::copy_n(bytes.begin(), n, data.begin());
    return Ack(n);
}

bool IsIn(const SetupPacket& s) {
    return (s.bmRequestType & 0x80) != 0;
}

} // namespace

ControlPlane::ControlPlane(const QuintaraConfig& config)
    : config_(config), boot_(config_, events_), vanish_(config.faults.vanish) {
    for (const auto& f : config.faults.descriptors)
        descriptorFaults_.Set(f.kind, f.value);
    controlFaults_ = config.faults.control;
}

void ControlPlane::PowerOn(Effects& effects) {
    boot_.PowerOn();
    scratch_.Clear();
    Deconfigure();
    gone_ = false;
    effects.resetDataPlane = true;
    effects.fpgaId = boot_.FpgaId();
}

void ControlPlane::Deconfigure() {
    configuration_ = 0;
    alternate_ = 0;
    halted_.clear();
}

void ControlPlane::SetVanishTrigger(const VanishTrigger& trigger) {
    vanish_ = trigger;
    vanishCount_ = 0;
}

void ControlPlane::ClearFaults() {
    controlFaults_.clear();
    descriptorFaults_.ClearAll();
    boot_.SetFaults({});
    SetVanishTrigger({});
}

bool ControlPlane::VanishNow(VanishPoint point, std::uint32_t value) {
    if (vanish_.point != point)
        return false;
    if ((point == VanishPoint::VendorRequest || point == VanishPoint::Descriptor ||
         point == VanishPoint::SetInterface) &&
        vanish_.value != value)
        return false;
    if (++vanishCount_ < std::max<std::uint32_t>(vanish_.nth, 1))
        return false;
    SetVanishTrigger({});
    return true;
}

void ControlPlane::Vanish(Effects& effects) {
    if (gone_)
        return;
    gone_ = true;
    Deconfigure();
    events_.Add({DeviceEventKind::Vanished, boot_.Stage(), boot_.Version(), {}});
    effects.vanish = true;
}

void ControlPlane::Restarted(Effects& effects) {
    if (VanishNow(VanishPoint::Release, 0)) {
        Vanish(effects);
        return;
    }
    Deconfigure();
    ++reEnumerations_;
    effects.resetDataPlane = true;
    effects.fpgaId = boot_.FpgaId();
    effects.reEnumerateMs = config_.reEnumerationDelayMs;
    events_.Add({DeviceEventKind::ReEnumerating, boot_.Stage(), boot_.Version(), {}});
}

std::optional<ControlFault> ControlPlane::TakeControlFault(RequestType type, std::uint8_t request) {
    for (auto it = controlFaults_.begin(); it != controlFaults_.end(); ++it) {
        if (it->type != type || it->request != request)
            continue;
        if (it->skip != 0) {
            --it->skip;
            return std::nullopt;
        }
        const ControlFault fault = *it;
        if (it->times != 0 && --it->times == 0)
            controlFaults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

ControlAnswer ControlPlane::Control(const SetupPacket& setup, std::span<std::uint8_t> data,
                                    Effects& effects) {
    if (gone_)
        return {Response::NoResponse, 0, 0};
    const auto type = static_cast<RequestType>((setup.bmRequestType >> 5) & 3);
    const auto fault = TakeControlFault(type, setup.bRequest);
    if (fault && fault->kind == ControlFaultKind::NoAnswer)
        return {Response::NoResponse, 0, 0};
    if (fault && fault->kind == ControlFaultKind::Stall)
        return kStall;

    std::span<std::uint8_t> stage = data.first(std::min<std::size_t>(data.size(), setup.wLength));
    const bool shortOut = fault && fault->kind == ControlFaultKind::Short && !IsIn(setup);
    if (shortOut && fault->value < stage.size()) {
        // The device takes only the first bytes; with none it acts on nothing.
        if (fault->value == 0)
            return Ack(0);
        stage = stage.first(fault->value);
    }

    ControlAnswer answer = kStall;
    if (type == RequestType::Standard)
        answer = Standard(setup, stage, effects);
    else if (type == RequestType::Vendor)
        answer = Vendor(setup, stage, effects);

    if (fault && answer.response == Response::Ack) {
        if (fault->kind == ControlFaultKind::Short && IsIn(setup))
            answer.length = std::min<std::size_t>(answer.length, fault->value);
        if (fault->kind == ControlFaultKind::Late)
            answer.delayMs = fault->value;
    }
    return answer;
}

bool ControlPlane::EndpointExists(std::uint8_t endpoint) const {
    if (!Configured())
        return false;
    switch (Layout()) {
    case FirmwareLayout::BootLoader:
        return endpoint == kFpgaEndpoint;
    case FirmwareLayout::Application:
        if (endpoint == kMessageOutEndpoint || endpoint == kMessageInEndpoint)
            return true;
        return config_.speed == platform::usb::Speed::High && alternate_ != 0 &&
               (endpoint == kAudioOutEndpoint || endpoint == kAudioInEndpoint);
    case FirmwareLayout::Rom:
        return false;
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> ControlPlane::Descriptor(std::uint8_t type,
                                                                  std::uint8_t index) const {
    const DeviceIdentity identity{config_.vendorId, config_.productId, config_.bcdDevice,
                                  config_.serial};
    const auto other = config_.speed == platform::usb::Speed::High ? platform::usb::Speed::Full
                                                                   : platform::usb::Speed::High;
    std::optional<std::vector<std::uint8_t>> bytes;
    switch (type) {
    case usb_desc::kDevice:
        bytes = BuildDeviceDescriptor(identity);
        break;
    case usb_desc::kConfiguration:
        if (index == 0)
            bytes = BuildConfiguration(Layout(), config_.speed, boot_.Endpoints());
        break;
    case usb_desc::kOtherSpeedConfiguration:
        if (index == 0)
            bytes = BuildConfiguration(Layout(), other, boot_.Endpoints(), type);
        break;
    case usb_desc::kDeviceQualifier:
        bytes = BuildDeviceQualifier();
        break;
    case usb_desc::kString:
        bytes = BuildStringDescriptor(index, identity);
        break;
    default:
        break;
    }
    if (!bytes)
        return std::nullopt;
    return descriptorFaults_.Apply(type, index, std::move(*bytes));
}

ControlAnswer ControlPlane::Standard(const SetupPacket& setup, std::span<std::uint8_t> data,
                                     Effects& effects) {
    const std::uint8_t recipient = setup.bmRequestType & 0x1F;
    const bool in = IsIn(setup);
    const auto endpoint = static_cast<std::uint8_t>(setup.wIndex & 0x8F);
    const bool isoEndpoint =
        endpoint == kAudioInEndpoint ||
        (endpoint == kAudioOutEndpoint && Layout() == FirmwareLayout::Application);
    auto interfaceExists = [&](std::uint16_t number) {
        return Configured() && (number == 0 || (number == kStreamingInterface &&
                                                Layout() == FirmwareLayout::Application &&
                                                config_.speed == platform::usb::Speed::High));
    };

    switch (setup.bRequest) {
    case std_request::kGetStatus: {
        if (!in)
            return kStall;
        std::uint8_t status[2] = {0, 0};
        if (recipient == kRecipientInterface && !interfaceExists(setup.wIndex))
            return kStall;
        if (recipient == kRecipientEndpoint) {
            if (endpoint != 0 && !EndpointExists(endpoint))
                return kStall;
            status[0] = Halted(endpoint) ? 1 : 0;
        } else if (recipient > kRecipientEndpoint) {
            return kStall;
        }
        return Send(data, status);
    }
    case std_request::kClearFeature:
    case std_request::kSetFeature: {
        if (in)
            return kStall;
        const bool set = setup.bRequest == std_request::kSetFeature;
        if (recipient == kRecipientEndpoint && setup.wValue == kFeatureEndpointHalt) {
            if (endpoint == 0)
                return Ack();
            if (!EndpointExists(endpoint))
                return kStall;
            if (set && !isoEndpoint)
                halted_.insert(endpoint);
            else if (!set)
                halted_.erase(endpoint);
            return Ack();
        }
        if (recipient == kRecipientDevice && setup.wValue == kFeatureRemoteWakeup)
            return Ack();
        return kStall;
    }
    case std_request::kSetAddress:
        return in ? kStall : Ack();
    case std_request::kGetDescriptor: {
        if (!in)
            return kStall;
        if (VanishNow(VanishPoint::Descriptor, setup.wValue)) {
            Vanish(effects);
            return {Response::NoResponse, 0, 0};
        }
        const auto bytes = Descriptor(static_cast<std::uint8_t>(setup.wValue >> 8),
                                      static_cast<std::uint8_t>(setup.wValue));
        return bytes ? Send(data, *bytes) : kStall;
    }
    case std_request::kGetConfiguration: {
        if (!in)
            return kStall;
        const std::uint8_t value[1] = {configuration_};
        return Send(data, value);
    }
    case std_request::kSetConfiguration:
        if (in || (setup.wValue != 0 && setup.wValue != kConfigurationValue))
            return kStall;
        Deconfigure();
        configuration_ = static_cast<std::uint8_t>(setup.wValue);
        effects.alternateSetting = 0;
        return Ack();
    case std_request::kGetInterface: {
        if (!in || !interfaceExists(setup.wIndex))
            return kStall;
        const std::uint8_t value[1] = {setup.wIndex == kStreamingInterface ? alternate_
                                                                           : std::uint8_t{0}};
        return Send(data, value);
    }
    case std_request::kSetInterface: {
        if (in || !interfaceExists(setup.wIndex))
            return kStall;
        const std::uint16_t highest =
            setup.wIndex == kStreamingInterface ? kStreamingAlternateSettings : 0;
        if (setup.wValue > highest)
            return kStall;
        if (setup.wIndex != kStreamingInterface)
            return Ack();
        if (VanishNow(VanishPoint::SetInterface, setup.wValue)) {
            Vanish(effects);
            return {Response::NoResponse, 0, 0};
        }
        alternate_ = static_cast<std::uint8_t>(setup.wValue);
        halted_.clear();
        effects.alternateSetting = alternate_;
        return Ack();
    }
    default:
        return kStall;
    }
}

ControlAnswer ControlPlane::BootOutcome(BootController::Outcome outcome, std::size_t length,
                                        Effects& effects) {
    switch (outcome) {
    case BootController::Outcome::Refused:
        return kStall;
    case BootController::Outcome::Restarted:
        Restarted(effects);
        if (effects.vanish)
            return {Response::NoResponse, 0, 0};
        break;
    case BootController::Outcome::Done:
        break;
    }
    return Ack(length);
}

ControlAnswer ControlPlane::Vendor(const SetupPacket& setup, std::span<std::uint8_t> data,
                                   Effects& effects) {
    namespace vr = vendor_request;
    if (VanishNow(VanishPoint::VendorRequest, setup.bRequest)) {
        Vanish(effects);
        return {Response::NoResponse, 0, 0};
    }
    const bool in = IsIn(setup);
    const std::uint8_t stage = boot_.Stage();
    const bool app = boot_.ApplicationRunning();
    const bool cpuControlByte = setup.wValue == CodeMemory::kCpuControl && data.size() == 1;
    const bool scratchLength =
        setup.wLength >= 1 && setup.wLength <= ScratchStore::kMaxRequestBytes;

    switch (setup.bRequest) {
    case vr::kBootStatus:
        if (!in)
            return kStall;
        return Send(data, boot_.BootStatus());
    case vr::kReady: {
        if (!in || !app)
            return kStall;
        const std::uint8_t ready[1] = {boot_.Ready() ? std::uint8_t{0} : std::uint8_t{1}};
        return Send(data, ready);
    }
    case vr::kDeviceInfo:
        if (!in)
            return kStall;
        return Send(data, boot_.DeviceInfoRecord());
    case vr::kCommand:
        if (in || !app)
            return kStall;
        ++vendorCommands_;
        return Ack();
    case vr::kFpgaStart:
        if (in || stage != boot_stage::kBootLoader)
            return kStall;
        boot_.FpgaBegin();
        effects.fpgaId = boot_.FpgaId();
        return Ack();
    case vr::kFpgaEnd:
        if (in || stage != boot_stage::kBootLoader || !boot_.Fpga().Receiving())
            return kStall;
        if (!boot_.FpgaEnd())
            return kStall;
        effects.fpgaId = boot_.FpgaId();
        return Ack();
    case vr::kScratchRead:
        if (!in || !app || !scratchLength)
            return kStall;
        return Ack(scratch_.Read(setup.wIndex, data));
    case vr::kScratchWrite:
        if (in || !app || !scratchLength)
            return kStall;
        return Ack(scratch_.Write(setup.wIndex, data));
    case vr::kRamWrite:
        if (in)
            return kStall;
        if (setup.wValue != CodeMemory::kCpuControl && VanishNow(VanishPoint::RamWrite, 0)) {
            Vanish(effects);
            return {Response::NoResponse, 0, 0};
        }
        return BootOutcome(boot_.RamWrite(setup.wValue, data), data.size(), effects);
    case vr::kCpuControl:
        if (in || !app || !cpuControlByte)
            return kStall;
        return BootOutcome(boot_.CpuControl((data[0] & 1) != 0), 1, effects);
    case vr::kParkedRestart:
        if (in || stage != boot_stage::kParked || !cpuControlByte)
            return kStall;
        return BootOutcome(boot_.ParkedRestart(data[0]), 1, effects);
    default:
        return kStall;
    }
}

platform::usb::Response
ControlPlane::FpgaOut(std::uint8_t endpoint, std::span<const std::uint8_t> data, Effects& effects) {
    if (gone_)
        return Response::NoResponse;
    if (Layout() != FirmwareLayout::BootLoader || endpoint != kFpgaEndpoint ||
        !EndpointExists(endpoint) || Halted(endpoint))
        return Response::Stall;
    if (!boot_.Fpga().Receiving()) {
        // Data outside a download: the endpoint halts until the host clears it.
        halted_.insert(endpoint);
        return Response::Stall;
    }
    if (VanishNow(VanishPoint::FpgaChunk, 0)) {
        Vanish(effects);
        return Response::NoResponse;
    }
    boot_.FpgaChunk(data);
    return Response::Ack;
}

bool ControlPlane::CountIsoIn(Effects& effects) {
    if (!VanishNow(VanishPoint::IsoInPacket, 0))
        return false;
    Vanish(effects);
    return true;
}

QuintaraState ControlPlane::Snapshot() const {
    QuintaraState s;
    s.gone = gone_;
    s.stage = boot_.Stage();
    s.version = boot_.Version();
    s.protocol = boot_.Protocol();
    s.cpuHeld = boot_.Memory().CpuHeld();
    s.fpgaConfigured = boot_.FpgaConfigured();
    s.fpgaId = boot_.FpgaId();
    s.configuration = configuration_;
    s.alternateSetting = alternate_;
    s.endpointConfig = boot_.Endpoints();
    s.reEnumerations = reEnumerations_;
    s.vendorCommands = vendorCommands_;
    s.fpgaChunkSizes = boot_.Fpga().ChunkSizes();
    s.fpgaBytesReceived = boot_.Fpga().BytesReceived();
    return s;
}

} // namespace peers::quintara
