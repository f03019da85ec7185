#include "platform/kernel/kernel.h"

#include <atomic>

#include "platform/kernel/verifier.h"

namespace platform::kernel {
namespace {
std::atomic<Kernel*> gCurrent{nullptr};

// The source of a kernel event-log entry: the service name of the driver the entry was
// written for (directly or through one of its device objects).
std::u16string ErrorLogSource(PVOID ioObject) {
    ObjectHeader* header = Objects().Find(ioObject);
    if (header == nullptr)
        return {};
    PDRIVER_OBJECT driver = nullptr;
    if (header->type == &DriverObjectType)
        driver = static_cast<PDRIVER_OBJECT>(ioObject);
    else if (header->type == &DeviceObjectType)
        driver = static_cast<PDEVICE_OBJECT>(ioObject)->DriverObject;
    if (driver == nullptr || driver->DriverExtension == nullptr)
        return {};
    const UNICODE_STRING& name = driver->DriverExtension->ServiceKeyName;
    return std::u16string(name.Buffer, name.Length / sizeof(WCHAR));
}
} // namespace

Kernel::Kernel(sched::Scheduler& scheduler, KernelOptions options)
    : scheduler_(scheduler), dpcs_(scheduler), work_(scheduler, options.workerThreads),
      files_(options.root), pnp_(scheduler, io_) {
    Kernel* expected = nullptr;
    if (!gCurrent.compare_exchange_strong(expected, this))
        VerifierStop("KERNEL_ALREADY_ACTIVE", "a second kernel was created while one is active");
    registry_.SetClock([&scheduler] { return scheduler.SystemTimeEpoch() + scheduler.Now(); });
    if (!options.root.empty()) {
        const auto registryFile = options.root / "registry.reg";
        registry_.SetFile(registryFile);
        if (std::filesystem::exists(registryFile)) {
            const RegistryLoadResult loaded = registry_.LoadFile(registryFile);
            if (!NT_SUCCESS(loaded.status))
                VerifierStop("REGISTRY_FILE_CORRUPT", "%s, line %zu: %s", registryFile.c_str(),
                             loaded.line, loaded.message.c_str());
            registry_.Flush(); // what was loaded is what the file holds
        }
        events_.SetFile(options.root / "eventlog.txt");
    }
    SetCurrentRegistry(&registry_);
    SetCurrentFileSystem(&files_);
    SetCurrentEventLog(&events_);
    SetCurrentNamespace(&names_);
    ProcessManager::System(); // exists from the start
    processes_.SetThreadExitHook([this](PKTHREAD thread) { io_.CancelThreadIo(thread); });
    SetErrorLogSourceResolver(ErrorLogSource);
}

Kernel::~Kernel() {
    // User processes end first: their handles' cleanup reaches drivers.
    processes_.TerminateAll();
    pnp_.Shutdown();
    io_.UnloadAll();
    // Workers next: their routines may queue DPCs.
    work_.Stop();
    dpcs_.Stop();
    Objects().RunDeferredDeletes();
    SetCurrentNamespace(nullptr);
    SetCurrentEventLog(nullptr);
    SetCurrentFileSystem(nullptr);
    SetCurrentRegistry(nullptr);
    gCurrent.store(nullptr);
    SetVerifierAudits(true); // the next machine starts audited
}

Kernel& Kernel::Current() {
    Kernel* kernel = gCurrent.load(std::memory_order_acquire);
    if (kernel == nullptr)
        VerifierStop("NO_KERNEL", "a kernel routine was called while no kernel exists");
    return *kernel;
}

Kernel* Kernel::TryCurrent() {
    return gCurrent.load(std::memory_order_acquire);
}

void Kernel::CheckFreedBlock(const void* block, SIZE_T size) {
    auto guard = scheduler_.Lock();
    const std::string live = scheduler_.DescribeLiveObjectsLocked(block, size) +
                             dpcs_.DescribeQueuedLocked(block, size) +
                             work_.DescribeQueuedLocked(block, size);
    if (!live.empty())
        VerifierStop("FREED_POOL_HOLDS_LIVE_OBJECT",
                     "pool block %p (%zu bytes) is freed while it holds %s", block, size,
                     live.c_str());
}

sched::Scheduler& CurrentScheduler() {
    sched::Scheduler* scheduler = sched::Scheduler::Current();
    if (scheduler == nullptr)
        VerifierStop("NO_SCHEDULER", "a kernel routine was called while no scheduler exists");
    return *scheduler;
}

} // namespace platform::kernel
