// One machine's kernel: created on a scheduler, it owns the DPC thread, the system worker
// threads and the pool, and is the current kernel that the kernel routines use until it is
// destroyed (its destructor stops its threads, and turns the verifier's audits back on).
#pragma once

#include <filesystem>

#include "platform/kernel/dpc_queue.h"
#include "platform/kernel/eventlog.h"
#include "platform/kernel/files_root.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/object_namespace.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool_tracker.h"
#include "platform/kernel/process.h"
#include "platform/kernel/registry_store.h"
#include "platform/kernel/work_queue.h"
#include "platform/sched/scheduler.h"

namespace platform::kernel {

struct KernelOptions {
    unsigned workerThreads = 3;
    // The machine's root folder: \SystemRoot and the drive letters map to folders below it,
    // and the registry ("registry.reg", loaded at start when present) and the event log
    // ("eventlog.txt") are kept in it. Empty: no files; registry and event log in memory.
    std::filesystem::path root;
};

class Kernel {
public:
    explicit Kernel(sched::Scheduler& scheduler, KernelOptions options = {});
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // The current kernel; stops the machine when there is none.
    static Kernel& Current();
    static Kernel* TryCurrent();

    sched::Scheduler& Sched() { return scheduler_; }
    PoolTracker& Pool() { return pool_; }
    DpcQueue& Dpcs() { return dpcs_; }
    WorkQueue& Work() { return work_; }
    // The machine's registry, file system and event log, current while the kernel exists.
    // Saving the registry is the machine's (at shutdown, or through its flush setting).
    RegistryStore& Registry() { return registry_; }
    FileSystem& Files() { return files_; }
    EventLog& Events() { return events_; }
    // The object name space and the processes of the machine.
    ObjectNamespace& Names() { return names_; }
    ProcessManager& Processes() { return processes_; }
    // Driver images, loaded drivers and the requests the kernel owns.
    IoManager& Io() { return io_; }
    // The device tree, driver packages, device interfaces and system power.
    PnpManager& Pnp() { return pnp_; }

    // A pool block about to be freed must hold nothing still in use: an armed timer, a
    // queued DPC or work item, an object a thread waits on.
    void CheckFreedBlock(const void* block, SIZE_T size);

private:
    sched::Scheduler& scheduler_;
    PoolTracker pool_;
    DpcQueue dpcs_;
    WorkQueue work_;
    RegistryStore registry_;
    FileSystem files_;
    EventLog events_;
    ObjectNamespace names_;
    ProcessManager processes_;
    IoManager io_;
    PnpManager pnp_;
};

// The current scheduler; stops the machine when there is none.
sched::Scheduler& CurrentScheduler();

} // namespace platform::kernel
