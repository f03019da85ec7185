#include "platform/kernel/verifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace platform::kernel {

namespace detail {
std::atomic<bool> gVerifierAudits{true};
} // namespace detail

void SetVerifierAudits(bool on) {
    detail::gVerifierAudits.store(on, std::memory_order_relaxed);
}

void VerifierStop(const char* rule, const char* format, ...) {
    std::fprintf(stderr, "\n*** VERIFIER STOP: %s\n*** ", rule);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::abort();
}

} // namespace platform::kernel
