/*
 * Builds an emulated machine, plugs an interface into it and runs the driver's isochronous streams
 * against that interface without a function driver. Open makes the machine, locks, work device,
 * streams and clock; Plug then configures the interface and links the ports; StartAndWait starts
 * the clock and polls until CompleteRun has stored a status; Close takes it all down in reverse
 * dependency order. Isochronous packets pass through LineTap, which can fail, blank or cut them,
 * and end in CountingPort, which checks or produces a rising count. Test switches are atomics,
 * while the error counters are read under the spin lock.
 */
#include "driver/stream/tests/stream_rig.h"

#include "driver/boot/rate_summary.h"
#include "platform/kernel/faults.h"
#include "platform/usb/usbbusif.h"

namespace stream_test {
namespace {

// Needs a `failure` pointer in scope and a function returning bool. The text is a string literal,
// so it outlives the rig. Returning early leaves everything built so far in place for Close to
// take down.
#define RIG_CHECK(condition)                                                                       \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            *failure = #condition;                                                                 \
            return false;                                                                          \
        }                                                                                          \
    } while (0)
// Reports the comparison as text, without the two values. The arguments are macro-expanded on the
// way, so STATUS_SUCCESS appears as its definition.
#define RIG_CHECK_EQ(a, b) RIG_CHECK((a) == (b))

constexpr char16_t kWorkDriverName[] = u"QxStreamTest";
VOID Unload(PDRIVER_OBJECT) {}
// Does the least a driver needs so that IoCreateDevice has an owner for the work device.
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

constexpr bool Family48k(ULONG rate) {
    return rate == 48000 || rate == 96000 || rate == 192000 || rate == 384000;
}

// One bit per port from bit 0: 2 ports give 3, none gives 0. The count must stay below 32 for the
// shift to be defined.
ULONG Mask(ULONG ports) {
    return (1u << ports) - 1;
}

// Stands in for QueryBusTime in the IN stream's copy of the bus interface, where Plug made the rig
// the context. A forced failure returns before the bus is asked and leaves *frame untouched. After
// StaleFrameReads(5, 2), a bus that stays at frame 100 reads as 95, 95, then 100.
NTSTATUS QueryStaleBusTime(PVOID context, PULONG frame) {
    StreamRig& rig = *static_cast<StreamRig*>(context);
    if (!NT_SUCCESS(rig.frameReadStatus_.load()))
        return rig.frameReadStatus_.load();
    const NTSTATUS status = rig.bus_.QueryBusTime(rig.bus_.BusContext, frame);
    int reads = rig.staleReads_.load();
    while (NT_SUCCESS(status) && reads > 0) {
        // A failed exchange reloads `reads`, so concurrent callers together use up no more stale
        // reads than were armed.
        if (rig.staleReads_.compare_exchange_weak(reads, reads - 1)) {
            *frame -= rig.staleFrames_.load();
            break;
        }
    }
    return status;
}

} // namespace

// Uses up one unit of a switch: 2 answers true, true, then false. A negative value answers true
// without counting down, so it lasts until the switch is set again.
bool LineTap::Take(std::atomic<int>& counter) {
    int value = counter.load();
    while (value != 0) {
        if (value < 0)
            return true;
        if (counter.compare_exchange_weak(value, value - 1))
            return true;
    }
    return false;
}

platform::usb::IsoAnswer LineTap::IsoIn(std::uint8_t ep, std::uint32_t frame, std::uint32_t micro,
                                        std::span<std::uint8_t> packet) {
    // Counts from 1, so a blank index of 0 matches no packet. With 10 packets seen, BlankTwo(3)
    // blanks packets 11 and 14. The device is not asked for a blanked packet.
    const std::uint64_t index = ++inPackets_;
    if (index == blankFirst_ || index == blankSecond_)
        return {platform::usb::Response::Ack, 0};
    const platform::usb::IsoAnswer answer = ForwardingDeviceModel::IsoIn(ep, frame, micro, packet);
    // Taken after the device has answered, so the device has already given up this packet's data
    // and the host loses it.
    if (Take(inErrors))
        return {platform::usb::Response::Error, 0};
    const std::size_t keep = shortKeep_.load();
    // Take comes last, so a cut is used up only by a packet long enough to be cut. The test for a
    // positive value keeps out Take's endless negative case.
    if (answer.response == platform::usb::Response::Ack && answer.length > keep &&
        shortIn_.load() > 0 && Take(shortIn_)) {
        // Cut: what lies behind the kept bytes is not the device's (blanked here).
        std::fill(packet.begin() + keep, packet.begin() + answer.length, 0);
        // Forgets the counter, so the next packet cannot form a watched pair with a cut one.
        lastCounter_ = -1;
        return {answer.response, keep};
    }
    if (answer.response == platform::usb::Response::Ack && answer.length >= 4) {
        // The counter is 0 to 255, so the initial watchTo_ of -1 matches nothing until
        // WatchCounters is called.
        const int counter = packet[2];
        if (lastCounter_ == watchFrom_ && counter == watchTo_) {
            // The length is stored before the count goes up, so a test that sees the new pair also
            // finds its length.
            watchedLength = lastLength_;
            ++watchedPairs;
        }
        lastCounter_ = counter;
        lastLength_ = answer.length;
    } else {
        lastCounter_ = -1;
    }
    return answer;
}

platform::usb::IsoAnswer LineTap::IsoOut(std::uint8_t ep, std::uint32_t frame, std::uint32_t micro,
                                         std::span<const std::uint8_t> packet) {
    // Checked before forwarding: the device never sees a failed OUT packet, so its samples are
    // missing from what it plays.
    if (Take(outErrors))
        return {platform::usb::Response::Error, 0};
    return ForwardingDeviceModel::IsoOut(ep, frame, micro, packet);
}

void CountingPort::Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets,
                           const KernelForms& forms) {
    ++(forms.Avx2() ? avx2Captures : baselineCaptures);
    for (ULONG b = 0; b < blocks; ++b, data += blockQuadlets) {
        // The shift drops the top byte and leaves the 24-bit sample left-aligned in 32 bits:
        // 0x40000001 becomes 0x00000100.
        const LONG left = static_cast<LONG>(data[DataBlockOffset()] << 8);
        const LONG right = static_cast<LONG>(data[DataBlockOffset() + 1] << 8);
        const ULONG sample = data[DataBlockOffset()] & 0xFFFFFF;
        // The difference is taken modulo 2^24, so going from 0xFFFFFF to 0 is a rise of 1.
        const ULONG rise = (sample - lastLeft) & 0xFFFFFF;
        // A rise of 0 wraps to the largest ULONG when 1 is subtracted, so one comparison catches
        // both repeats and steps back (rises of 0x800000 and up). Rises from 2 to 0x7FFFFF count
        // as skips. The first frame has no predecessor and is not judged.
        if (frames > 0 && rise - 1 >= 0x7FFFFF)
            ++notRising;
        else if (frames > 0 && rise > 1)
            ++skipped;
        lastLeft = sample;
        CaptureFrame(left, right, blocks);
        ++frames;
    }
}

void CountingPort::Playback(ULONG* data, ULONG blocks, ULONG blockQuadlets) {
    for (ULONG b = 0; b < blocks; ++b, data += blockQuadlets) {
        // The count wraps at 24 bits beneath a fixed top byte: 1 is sent as 0x40000001. nextSample
        // lives across calls, so the count runs on from packet to packet.
        const ULONG quadlet = (nextSample++ & 0xFFFFFF) | 0x40000000;
        data[DataBlockOffset()] = quadlet;
        data[DataBlockOffset() + 1] = quadlet;
        ++frames;
    }
}

// The machine comes first because the kernel calls need it. The locks are initialised before the
// clock receives the rig as its host, since the host's lock calls use them. After a failure Close
// can still be called; it checks the streams, clock and work device before using them.
bool StreamRig::Open(const char** failure) {
    machine_ = machine::Machine::Create();
    KeInitializeSpinLock(&spin_);
    KeInitializeMutex(&mutex_, 0);
    RIG_CHECK_EQ(K().Io().CreateBuiltinDriver(kWorkDriverName, Entry, &workDriver_),
                 STATUS_SUCCESS);
    RIG_CHECK_EQ(
        IoCreateDevice(workDriver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &workDevice_),
        STATUS_SUCCESS);
    in_ = std::make_unique<IsoInStream>();
    out_ = std::make_unique<IsoOutStream>();
    clock_ = std::make_unique<StreamClock>(this);
    return true;
}

void StreamRig::Close() {
    if (!machine_)
        return;
    StopStreams();
    // The engine lets go of the streams before their transfers are freed and the streams are
    // destroyed.
    if (clock_)
        clock_->Engine().RemoveStreams(in_.get(), out_.get());
    if (in_) {
        in_->FreeTransfers();
        in_->Close();
    }
    if (out_) {
        out_->FreeTransfers();
        out_->Close();
    }
    clock_.reset();
    inPorts_.clear();
    outPorts_.clear();
    in_.reset();
    out_.reset();
    // Returns the one reference Plug obtained, through bus_ with its original context. inBus_ is a
    // plain copy and holds no reference of its own.
    if (busHeld_ && bus_.InterfaceDereference != nullptr)
        bus_.InterfaceDereference(bus_.BusContext);
    configuration_.Clear();
    if (workDevice_ != nullptr)
        IoDeleteDevice(workDevice_);
    // The PnP manager removes the devices before the bus goes (the interface with it).
    K().Pnp().Shutdown();
    machine_->Shutdown();
    machine_.reset();
    // The machine was given a reference to the tap, and the tap refers to the device, so they go
    // in that order.
    tap_.reset();
    device_.reset();
    platform::kernel::DisarmAllFaults();
}

// Raises to DISPATCH_LEVEL: the caller must not wait until UnlockSpin, which needs the IRQL
// returned here.
KIRQL StreamRig::LockSpin() {
    KIRQL irql;
    KeAcquireSpinLock(&spin_, &irql);
    return irql;
}
void StreamRig::UnlockSpin(KIRQL irql) {
    KeReleaseSpinLock(&spin_, irql);
}
void StreamRig::LockMutex() {
    KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);
}
void StreamRig::UnlockMutex() {
    KeReleaseMutex(&mutex_, FALSE);
}

// A test can force a failure through setRunBitsStatus_, which leaves the register alone. Otherwise
// the bit is added under the plane lock by read and write back, which keeps the compact S/PDIF bit
// Plug may have set.
NTSTATUS StreamRig::SetRunBits() {
    if (!NT_SUCCESS(setRunBitsStatus_))
        return setRunBitsStatus_;
    auto access = device_->Plane().Lock();
    access->registers.Write(peers::quintara::reg::kControl,
                            access->registers.Read(peers::quintara::reg::kControl) |
                                peers::quintara::reg::kControlStreaming);
    return STATUS_SUCCESS;
}

void StreamRig::CompleteRun(NTSTATUS status) {
    // The time goes first: StartAndWait polls the status, so whoever sees the run reported also
    // finds its time.
    runAtMs_ = NowMs();
    runStatus_ = status;
}

bool StreamRig::Plug(const StreamSetup& setup, const char** failure) {
    setup_ = setup;
    QuintaraConfig config;
    config.stage = peers::quintara::boot_stage::kApplication;
    config.dataPlane.audio.clockPpm = setup.ppm;
    // The host delivers a frame's packets once the frame has passed: a start level of two
    // frames keeps the output playing when a test looks at the device at a frame boundary.
    if (const ZENTOR_RATE_ENTRY* entry = ZentorFindRate(setup.rate))
        config.dataPlane.audio.outputPrefillFrames = 16 * entry->MaxFramesPerMicroframe;
    const bool pcm = !ZentorIsDsdRate(setup.rate);
    if (setup.signals && pcm && setup.i2sIn > 0)
        config.signals.inputs.push_back({0, std::make_shared<peers::quintara::RampSource>(0, 1)});
    // Runs after the defaults and before the device is built, so a test can override any of them.
    if (setup.configure)
        setup.configure(config);
    device_ = std::make_unique<QuintaraDevice>(config);
    tap_ = std::make_unique<LineTap>(*device_);
    if (setup.signals && pcm && setup.i2sOut > 0) {
        output_ = std::make_shared<peers::quintara::MemoryCapture>();
        device_->Plane().Lock()->audio.SetOutputCapture(0, output_);
    }
    port_ = machine_->Usb().Plug(*tap_);
    RIG_CHECK(port_ != 0);
    // The device object appears only after enumeration. The NoDriver state shows that the PnP
    // manager found no driver for it, which leaves it to the rig.
    RIG_CHECK(RunUntil([&] {
        const PDEVICE_OBJECT pdo = machine_->Usb().Status(port_).pdo;
        if (pdo == nullptr)
            return false;
        const auto info = K().Pnp().Find(K().Pnp().InstancePathOf(pdo));
        return info && info->state == platform::kernel::DeviceState::NoDriver;
    }));
    usb_.SetLowerDevice(machine_->Usb().Status(port_).pdo);
    const ZENTOR_RATE_ENTRY* row = ZentorFindRate(setup.rate);
    RIG_CHECK(row != nullptr);
    RIG_CHECK_EQ(configuration_.Load(usb_), STATUS_SUCCESS);
    RIG_CHECK_EQ(configuration_.Select(usb_), STATUS_SUCCESS);
    RIG_CHECK_EQ(configuration_.PrepareAlternateSetting(usb_, row->AlternateSetting),
                 STATUS_SUCCESS);
    RIG_CHECK_EQ(configuration_.SelectAlternateSetting(usb_), STATUS_SUCCESS);
    bus_.Size = sizeof bus_;
    RIG_CHECK_EQ(usb_.QueryInterface(USB_BUS_INTERFACE_USBDI_GUID,
                                     reinterpret_cast<PINTERFACE>(&bus_), USB_BUSIF_USBDI_VERSION_3,
                                     sizeof bus_),
                 STATUS_SUCCESS);
    busHeld_ = true;
    // Only QueryBusTime may be called through this copy: its other functions still expect the
    // bus's own context, not the rig.
    inBus_ = bus_;
    inBus_.BusContext = this;
    inBus_.QueryBusTime = QueryStaleBusTime;

    const ULONG fpm = row->MaxFramesPerMicroframe;
    RateSummary summary{};
    summary.rateEntry = row;
    summary.i2sInputs = setup.i2sIn;
    summary.spdifInputs = setup.spdifIn;
    // Decided once and used for both the control register and the IN layout, so device and host
    // agree on the packet format.
    const bool compact = CompactSpdifInput(summary);
    {
        namespace reg = peers::quintara::reg;
        auto access = device_->Plane().Lock();
        access->registers.Write(reg::kClocks, Family48k(setup.rate) ? reg::kClocks48kFamily : 0);
        // Inputs take the low byte and outputs the high byte: two of each give 0x0303.
        access->registers.Write(reg::kPortEnables,
                                USHORT(Mask(setup.i2sIn) | Mask(setup.i2sOut) << 8));
        access->registers.Write(reg::kSpdifEnables,
                                USHORT((setup.spdifIn ? reg::kSpdifInput0 : 0) |
                                       (setup.spdifOut ? reg::kSpdifOutput0 : 0)));
        access->registers.Write(reg::kDsdPorts,
                                ZentorIsDsdRate(setup.rate) ? USHORT(Mask(setup.i2sIn)) : 0);
        // Writes the whole register, so streaming stays off until SetRunBits.
        access->registers.Write(reg::kControl, compact ? reg::kControlCompactSpdifIn : 0);
    }

    IsoLayout inLayout{};
    IsoLayout outLayout{};
    RIG_CHECK_EQ(IsoInLayout(setup.i2sIn, setup.spdifIn, compact, fpm, &inLayout), STATUS_SUCCESS);
    RIG_CHECK_EQ(IsoOutLayout(setup.i2sOut, setup.spdifOut, fpm, &outLayout), STATUS_SUCCESS);
    const bool outputs = setup.i2sOut + setup.spdifOut > 0;
    in_->Configure(row, inLayout, !outputs);
    // Without outputs the OUT stream gets no rate row and is neither opened nor given transfers.
    out_->Configure(outputs ? row : nullptr, outLayout, false);
    // The IN stream alone gets inBus_, so stale or failing frame reads do not touch the OUT
    // stream.
    RIG_CHECK_EQ(in_->Open(usb_, configuration_, inBus_), STATUS_SUCCESS);
    RIG_CHECK_EQ(in_->AllocateTransfers(2, setup.packetsPerTransfer, kIsoInSlotBytes),
                 STATUS_SUCCESS);
    if (outputs) {
        RIG_CHECK_EQ(out_->Open(usb_, configuration_, bus_), STATUS_SUCCESS);
        RIG_CHECK_EQ(
            out_->AllocateTransfers(2, setup.packetsPerTransfer, 4 * outLayout.maxPacketQuadlets),
            STATUS_SUCCESS);
    }
    clock_->Engine().AddStreams(in_.get(), out_.get());
    if (setup.linkPorts) {
        RIG_CHECK(setup.linkPorts(*this, fpm));
        return true;
    }

    std::vector<HwPort*> ins;
    for (ULONG i = 0; i < setup.i2sIn; ++i) {
        // Each port takes two neighbouring quadlets of a data block, hence the offset 2 * i: port
        // 1 starts at 2.
        inPorts_.emplace_back(new (kTagObject) CountingPort(i, 2 * i, true));
        ins.push_back(inPorts_.back().get());
    }
    std::vector<HwPort*> outs;
    for (ULONG i = 0; i < setup.i2sOut; ++i) {
        outPorts_.emplace_back(new (kTagObject) CountingPort(i, 2 * i, false));
        if (i < setup.linkedOut)
            outs.push_back(outPorts_.back().get());
    }
    const PortBufferOptions none{};
    for (auto& port : inPorts_)
        RIG_CHECK_EQ(port->AllocateBuffers(8 * fpm, none), STATUS_SUCCESS);
    for (auto& port : outPorts_)
        RIG_CHECK_EQ(port->AllocateBuffers(8 * fpm, none), STATUS_SUCCESS);
    RIG_CHECK_EQ(in_->LinkPorts(ins.data(), ULONG(ins.size()), nullptr, 0), STATUS_SUCCESS);
    RIG_CHECK_EQ(out_->LinkPorts(outs.data(), ULONG(outs.size()), nullptr, 0), STATUS_SUCCESS);
    return true;
}

NTSTATUS StreamRig::StartAndWait(LONGLONG timeoutMs) {
    // Reset before the start, because a report arriving straight away would otherwise be
    // overwritten.
    runStatus_ = STATUS_PENDING;
    startMs_ = NowMs();
    LockMutex();
    const NTSTATUS status = clock_->Start();
    UnlockMutex();
    if (!NT_SUCCESS(status))
        return status;
    // On a timeout the status is still STATUS_PENDING, which NT_SUCCESS accepts, so callers should
    // compare with STATUS_SUCCESS.
    RunUntil([&] { return runStatus_.load() != STATUS_PENDING; }, timeoutMs);
    return runStatus_;
}

void StreamRig::StopStreams() {
    if (!clock_)
        return;
    // No new work is wanted once the clock stops; its work item is waited for before the streams
    // are expected to fall idle. A clock implies both streams, since Open makes them first.
    clock_->Stop();
    clock_->WaitForWorkItem();
    in_->WaitIdle();
    out_->WaitIdle();
}

ZENTOR_STREAM_ERROR_COUNTERS StreamRig::Errors() {
    const KIRQL irql = LockSpin();
    const ZENTOR_STREAM_ERROR_COUNTERS copy = errors_;
    UnlockSpin(irql);
    return copy;
}

peers::quintara::AudioStats StreamRig::DeviceStats() {
    return device_->Plane().Lock()->audio.Stats();
}

// Captured counts 0, 0, 5, 6, 8, 9, 0, 0 give 1: the trailing zeros are cut, counting starts at 5,
// and only 6 to 8 breaks. The wrap from 0xFFFFFF to 0 is no break, but silence in the middle is.
// Without a capture the result is 0.
ULONG StreamRig::OutputBreaks() {
    if (!output_)
        return 0;
    auto access = device_->Plane().Lock();
    ULONG breaks = 0;
    bool started = false;
    std::int32_t last = 0;
    // Silence at the end is what was being played while the next packets were on their way.
    std::size_t end = output_->Frames();
    while (end > 0 && output_->Left(end - 1) == 0)
        --end;
    for (std::size_t f = 0; f < end; ++f) {
        const std::int32_t sample = output_->Left(f) & 0xFFFFFF;
        if (!started) {
            started = sample != 0;
        } else if (((sample - last) & 0xFFFFFF) != 1) {
            ++breaks;
        }
        last = sample;
    }
    return breaks;
}

} // namespace stream_test
