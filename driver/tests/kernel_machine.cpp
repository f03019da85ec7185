/*
 * Sets up a kernel on a virtual clock with a built-in driver and one device object for tests to
 * work with, and supplies a PnP request that waits for its completion and a sleep in virtual time.
 */
#include "driver/tests/kernel_machine.h"

namespace driver_test {

NTSTATUS SendPnpToStack(PDEVICE_OBJECT pdo, UCHAR minor) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &done, &iosb);
    IoGetNextIrpStackLocation(irp)->MinorFunction = minor;
    NTSTATUS status = IoCallDriver(top, irp);
    // A pended request leaves its final status in iosb, valid once the event is set; one completed
    // at once gives it as the return value.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    ObDereferenceObject(top);
    return status;
}
namespace {

constexpr char16_t kDriverName[] = u"QxSupportTest";

VOID Unload(PDRIVER_OBJECT) {}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

} // namespace

KernelMachineTest::KernelMachineTest() : kernel_(scheduler_, {3, folder_.Path()}) {
    EXPECT_EQ(kernel_.Io().CreateBuiltinDriver(kDriverName, Entry, &driver_), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
              STATUS_SUCCESS);
}

KernelMachineTest::~KernelMachineTest() {
    if (device_ != nullptr)
        IoDeleteDevice(device_);
}

void KernelMachineTest::TearDown() {
    platform::kernel::DisarmAllFaults();
}

void KernelMachineTest::SleepMs(LONGLONG ms) {
    LARGE_INTEGER interval;
    // A negative interval is relative to now; a positive one would be an absolute time.
    interval.QuadPart = -ms * kTicksPerMs;
    ASSERT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
}

} // namespace driver_test
