// Faults on demand: tests arm a fault at a site, optionally for one key (a pool tag, a
// registry path, ...), and the stand-in makes the chosen calls fail so that the system's
// failure paths run. Faults are machine-wide and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace platform::kernel {

enum class FaultSite {
    PoolAllocation,     // key: the four-character pool tag
    WorkItemAllocation, // key: empty
    RegistryOpen,       // key: the key path as given
    RegistryCreate,
    RegistryQuery, // key: the value name
    RegistrySet,
    RegistryDelete,
    FileOpen, // key: the file path as given
    FileRead,
    UserBufferLock,  // key: empty
    HandleReference, // key: empty
    IrpAllocation,
    MdlAllocation,
    ObjectCreation, // key: the object type's name ("Event", "Mutant", "Semaphore")
};

struct FaultSpec {
    FaultSite site;
    std::string key;    // empty: any call at the site matches
    unsigned skip = 0;  // matching calls that still succeed before the first failure
    unsigned count = 1; // failures to produce (0 = every matching call from then on)
};

// Arms a fault; returns an id for DisarmFault.
int ArmFault(const FaultSpec& spec);
void DisarmFault(int id);
// Every fault, and the processor knobs of xstate.h and the verifier's audits (verifier.h)
// back to their defaults.
void DisarmAllFaults();

// Called by the stand-in at each site: true when this call must fail. Counts the call.
bool ShouldFail(FaultSite site, std::string_view key = {});

// How many failures a fault has produced so far.
unsigned FaultsProduced(int id);

// Disarms every fault it armed when it goes out of scope.
class ScopedFault {
public:
    explicit ScopedFault(const FaultSpec& spec) : id_(ArmFault(spec)) {}
    ~ScopedFault() { DisarmFault(id_); }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;
    unsigned Produced() const { return FaultsProduced(id_); }

private:
    int id_;
};

} // namespace platform::kernel
