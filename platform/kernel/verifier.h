// Verifier stops: where Windows would crash or a driver verifier would stop the machine, the
// stand-in prints a message naming the rule and the details, then aborts.
#pragma once

#include <atomic>

namespace platform::kernel {

[[noreturn]] void VerifierStop(const char* rule, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Stops with the rule unless the condition holds.
#define QX_VERIFY(condition, rule, ...)                                                            \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::platform::kernel::VerifierStop(rule, __VA_ARGS__);                                   \
    } while (0)

// The audits only a verifier makes, machine-wide: on by default, and every test runs with them
// on. A product machine runs its driver without a verifier, so measurements of the driver's
// own cost turn them off. Off, these are skipped: paged memory touched or pageable code run at
// DISPATCH_LEVEL, the device object IoCallDriver is given, an IRP touched by a driver after a
// completion routine of another took it back, the pending rule of each dispatch, and the KS
// stand-in's comparisons of the buffers the driver does not hold. What Windows itself checks
// (IRQL rules, spin lock ownership, an IRP completed twice or sent without a stack location,
// pool frees, the extended state's save, leaks at unload) stays. DisarmAllFaults and the end
// of a kernel turn them on again.
void SetVerifierAudits(bool on);

namespace detail {
extern std::atomic<bool> gVerifierAudits;
} // namespace detail

inline bool VerifierAudits() {
    return detail::gVerifierAudits.load(std::memory_order_relaxed);
}

} // namespace platform::kernel
