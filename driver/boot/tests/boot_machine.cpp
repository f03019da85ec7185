/*
 * Records the URBs sent to the bus driver and gives boot tests their fixture. UrbLog puts its own
 * routine in the bus driver's dispatch table, notes each submitted URB and passes every request on
 * to the routine it replaced. BootTest creates the log once the machine exists, has it watch the
 * interface before plugging it in, and derives the registry key from which the boot counter is
 * read. The log must be destroyed before the machine. Entries are guarded by a mutex, and readers
 * work on copies.
 */
#include "driver/boot/tests/boot_machine.h"

#include "platform/base/wide_format.h"
#include "platform/kernel/driver_scope.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/usb/usb.h"
#include "platform/usb/usbioctl.h"

namespace boot_test {

UrbLog::UrbLog(machine::Machine& machine) : machine_(machine), driver_(machine.Usb().Driver()) {
    machine_.RunFor(0);
    // Dispatch uses both original_ and active_, so they must be set before the table entry points
    // to it.
    original_ = driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL];
    active_ = this;
    driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch;
}

UrbLog::~UrbLog() {
    machine_.RunFor(0);
    // The table entry is restored before active_ is cleared, since a request arriving in between
    // would otherwise go through a null pointer.
    driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = original_;
    active_ = nullptr;
}

NTSTATUS UrbLog::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The URB is copied before the request is passed on, because afterwards it may be completed
    // and its memory reused.
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB)
        active_->Record(*static_cast<const URB*>(stack->Parameters.Others.Argument1));
    return active_->original_(device, irp);
}

void UrbLog::Record(const URB& urb) {
    Entry e{urb.UrbHeader.Function, 0, 0, 0, {}, false, machine_.NowMs()};
    const UCHAR* data = nullptr;
    switch (urb.UrbHeader.Function) {
    case URB_FUNCTION_VENDOR_DEVICE: {
        const auto& r = urb.UrbControlVendorClassRequest;
        e.request = r.Request;
        e.value = r.Value;
        e.length = r.TransferBufferLength;
        // Only outgoing data is copied. The buffer of a read has not been filled yet at this
        // point.
        if ((r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) == 0)
            data = static_cast<const UCHAR*>(r.TransferBuffer);
        break;
    }
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        const auto& r = urb.UrbControlDescriptorRequest;
        // Type 3 with index 2 is stored as 0x0302, the layout of wValue in the USB request.
        e.value = static_cast<USHORT>(r.DescriptorType << 8 | r.Index);
        e.length = r.TransferBufferLength;
        break;
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        const auto& r = urb.UrbBulkOrInterruptTransfer;
        e.length = r.TransferBufferLength;
        if ((r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) == 0)
            data = static_cast<const UCHAR*>(r.TransferBuffer);
        break;
    }
    default:
        break;
    }
    if (data != nullptr)
        e.out.assign(data, data + e.length);
    e.afterVanish = watched_ != nullptr && watched_->State().gone;
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(e));
}

std::vector<UrbLog::Entry> UrbLog::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<UrbLog::Entry> UrbLog::VendorRequests(UCHAR request) const {
    std::vector<Entry> matching;
    // Entries returns a copy, so moving elements out of it leaves the log intact.
    for (Entry& e : Entries())
        if (e.function == URB_FUNCTION_VENDOR_DEVICE && e.request == request)
            matching.push_back(std::move(e));
    return matching;
}

std::size_t UrbLog::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t UrbLog::SentAfterVanish() const {
    std::size_t count = 0;
    for (const Entry& e : Entries())
        count += e.afterVanish ? 1 : 0;
    return count;
}

void BootTest::SetUp() {
    DriverMachineTest::SetUp();
    log_ = std::make_unique<UrbLog>(*machine_);
}

void BootTest::TearDown() {
    // The log's destructor runs the machine and writes to its driver object, so it has to go
    // before the base class takes the machine down.
    log_.reset();
    DriverMachineTest::TearDown();
}

unsigned BootTest::PlugWatched(const QuintaraConfig& config) {
    interface_ = std::make_unique<machine::PluggedInterface>(config);
    // Watching starts before the plug-in so that the first requests are already judged against
    // this interface.
    log_->Watch(&interface_->Device());
    EXPECT_TRUE(machine_->Plug(*interface_));
    const unsigned port = interface_->Port();
    EXPECT_TRUE(RunUntil([&] { return Settled(port); })) << "the device was not settled";
    K().Pnp().WaitIdle();
    // The instance keeps its path (and key) across re-enumerations: one identity.
    deviceKey_ =
        std::u16string(platform::kernel::kEnumKey) + u"\\USB\\VID_" +
        platform::base::WideStringFormat(u"%04X&PID_%04X\\", config.vendorId, config.productId) +
        interface_->Device().Serial() + u"\\Device Parameters";
    return port;
}

std::optional<ULONG> BootTest::BootCounter() {
    platform::kernel::RegistryValue value;
    if (machine_->Registry().QueryValue(platform::kernel::RegistryRoot::LocalMachine, DeviceKey(),
                                        u"BootCounter", &value) != STATUS_SUCCESS ||
        value.type != REG_DWORD || value.data.size() != 4)
        return std::nullopt;
    // The value is stored with its lowest byte first: 0A 00 00 00 reads as 10. A value of another
    // type or size counts as none.
    return ULONG(value.data[0]) | ULONG(value.data[1]) << 8 | ULONG(value.data[2]) << 16 |
           ULONG(value.data[3]) << 24;
}

void BootTest::SetBootCounter(ULONG value) {
    ASSERT_EQ(machine_->Registry().SetDword(platform::kernel::RegistryRoot::LocalMachine,
                                            DeviceKey(), u"BootCounter", value),
              STATUS_SUCCESS);
}

bool BootTest::Booted() {
    // The port is read anew on each call, and 0 is taken as having no function device to look up.
    const unsigned port = interface_->Port();
    UsbFunctionDevice* function = port != 0 ? FunctionDevice(port) : nullptr;
    return function != nullptr && StateOf(port) == DeviceState::Started && function->Booted() &&
           DeviceList().Count == 1;
}

bool BootTest::AwaitBooted(LONGLONG timeoutMs) {
    return RunUntil([&] { return Booted(); }, timeoutMs);
}

std::vector<std::string> BootTest::DeviceEvents() {
    std::vector<std::string> lines;
    for (const auto& event : Watched().Events())
        lines.push_back(peers::quintara::Describe(event));
    return lines;
}

} // namespace boot_test
