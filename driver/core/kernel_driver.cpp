#include "driver/core/kernel_driver.h"

#include "driver/core/log_event.h"
#include "driver/core/usb_function_device.h"
#include "zentor_guid.h"

KernelDriver* KernelDriver::instance_ = nullptr;

KernelDriver::KernelDriver() : control_(this), clock_(this) {
    KeInitializeMutex(&mutex_, 0);
    KeInitializeSpinLock(&spinLock_);
    InitializeListHead(&devices_);
    ApplyBufferRule(bufferIndex_, asioMode_);
    for (ULONG i = 0; i < 256; ++i) {
        ULONG value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        crc32_[i] = value;
    }
}

KernelDriver::~KernelDriver() {
    registryPath_.Free();
    idleTimer_.Cancel();
}

NTSTATUS KernelDriver::Init(PCUNICODE_STRING registryPath) {
    if (!registryPath_.AssignCounted(registryPath)) {
        LogEvent(driverObject_, LogError, log_text::kInsufficientMemory,
                 STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS KernelDriver::AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
    LockMutex();
    if (DeviceListEmpty())
        ReadSettings(); // a changed installation takes effect with the first device
    UnlockMutex();
    auto* device = new (kTagObject) UsbFunctionDevice(this);
    if (device == nullptr) {
        LogEvent(driver, LogError, log_text::kInsufficientMemory, STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = device->Attach(physicalDevice);
    if (!NT_SUCCESS(status))
        delete device;
    return status;
}

void KernelDriver::LockMutex() {
    KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);
    ++mutexDepth_;
}

void KernelDriver::UnlockMutex() {
    --mutexDepth_;
    KeReleaseMutex(&mutex_, FALSE);
}

ULONG KernelDriver::ReleaseMutexFully() {
    const ULONG depth = mutexDepth_;
    for (ULONG i = 0; i < depth; ++i)
        UnlockMutex();
    return depth;
}

void KernelDriver::ReacquireMutex(ULONG depth) {
    for (ULONG i = 0; i < depth; ++i)
        LockMutex();
}

KIRQL KernelDriver::LockSpin() {
    KIRQL irql;
    KeAcquireSpinLock(&spinLock_, &irql);
    return irql;
}

void KernelDriver::UnlockSpin(KIRQL irql) {
    KeReleaseSpinLock(&spinLock_, irql);
}

ULONGLONG KernelDriver::NextDeviceId() {
    return static_cast<ULONGLONG>(InterlockedIncrement64(&lastDeviceId_));
}

LONG KernelDriver::ConfigurationGeneration() const {
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&configurationGeneration_), 0, 0);
}

void KernelDriver::CountConfigurationChange() {
    InterlockedIncrement(&configurationGeneration_);
}

PCWSTR KernelDriver::ControlGuidString() const {
    return customGuidValid_ ? customGuidString_ : ZENTOR_INTERFACE_GUID_STRING;
}
