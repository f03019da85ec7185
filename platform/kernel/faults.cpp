#include "platform/kernel/faults.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/kernel/verifier.h"
#include "platform/kernel/xstate.h"

namespace platform::kernel {
namespace {

struct ArmedFault {
    int id;
    FaultSpec spec;
    unsigned seen = 0;
    unsigned produced = 0;
    bool active = true;
};

std::mutex gMutex;
std::vector<ArmedFault> gFaults;
std::atomic<int> gActiveCount{0};
int gNextId = 1;

} // namespace

int ArmFault(const FaultSpec& spec) {
    std::lock_guard lock(gMutex);
    gFaults.push_back({gNextId, spec});
    gActiveCount.fetch_add(1);
    return gNextId++;
}

void DisarmFault(int id) {
    std::lock_guard lock(gMutex);
    for (auto& f : gFaults)
        if (f.id == id && f.active) {
            f.active = false;
            gActiveCount.fetch_sub(1);
        }
}

void DisarmAllFaults() {
    std::lock_guard lock(gMutex);
    gFaults.clear();
    gActiveCount.store(0);
    ResetExtendedStateKnobs();
    SetVerifierAudits(true);
}

bool ShouldFail(FaultSite site, std::string_view key) {
    if (gActiveCount.load(std::memory_order_relaxed) == 0)
        return false;
    std::lock_guard lock(gMutex);
    for (auto& f : gFaults) {
        if (!f.active || f.spec.site != site)
            continue;
        if (!f.spec.key.empty() && f.spec.key != key)
            continue;
        if (f.seen++ < f.spec.skip)
            continue;
        if (f.spec.count != 0 && f.produced >= f.spec.count)
            continue;
        ++f.produced;
        return true;
    }
    return false;
}

unsigned FaultsProduced(int id) {
    std::lock_guard lock(gMutex);
    for (const auto& f : gFaults)
        if (f.id == id)
            return f.produced;
    return 0;
}

} // namespace platform::kernel
