// Verifier stops: where Windows would crash or a driver verifier would stop the machine, the
// stand-in prints a message naming the rule and the details, then aborts.
#pragma once

namespace platform::kernel {

[[noreturn]] void VerifierStop(const char* rule, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Stops with the rule unless the condition holds.
#define QX_VERIFY(condition, rule, ...)                                                            \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::platform::kernel::VerifierStop(rule, __VA_ARGS__);                                   \
    } while (0)

} // namespace platform::kernel
